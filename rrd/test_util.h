// Helpers for the engine's tests: a private temporary directory, small files, and calls
// of the vector operations with fresh vectors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rrd/create.h"
#include "rrd/rrd.h"

// A directory of its own for one test, removed with everything in it at the end.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// "NAME,TYPE,..." and "CF,..." lists made into a file; fails the test on error.
void make_rrd(const std::string& file, uint32_t step, int64_t start, const std::vector<std::string>& sources,
              const std::vector<std::string>& archives);

std::vector<unsigned char> read_file(const std::string& file);
void write_file(const std::string& file, const std::vector<unsigned char>& bytes);

// Runs the operation on {word, args...} with opterr and optind reset; the error text
// is returned in *error (empty when none) and cleared.
int run_update(const std::vector<std::string>& args, std::string* error = nullptr);
int run_last(const std::vector<std::string>& args, std::vector<int32_t>* values, uint32_t* ds_count = nullptr,
             int* mask = nullptr, uint32_t* first_row_count = nullptr, std::string* error = nullptr);

struct fetch_result {
  int status = 0;
  std::string error;
  long start = 0;
  long end = 0;
  unsigned long step = 0;
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;
};
fetch_result run_fetch(const std::vector<std::string>& args);
fetch_result run_fetch_range(const std::string& file, int cf, long start, long end, unsigned long step);

// The values of row r of archive a as stored in the file, and the archive's current_row.
std::vector<double> stored_row(const std::string& file, uint32_t a, uint32_t r);
uint32_t stored_current_row(const std::string& file, uint32_t a);

// The header sections of a file, read with open_rrd (the test fails if it cannot).
struct image_copy {
  std::vector<unsigned char> bytes;  // the whole file
  uint32_t ds_count = 0;
  uint32_t rra_count = 0;
  uint64_t live_head = 0;   // offset of live_head
  uint64_t pdp_prep = 0;    // offset of pdp_prep
  uint64_t cdp_prep = 0;    // offset of cdp_prep
  uint64_t rra_ptr = 0;     // offset of rra_ptr
  uint64_t row_area = 0;    // offset of the first row
  const unsigned char* pdp(uint32_t d) const { return bytes.data() + pdp_prep + d * pdp_prep_size; }
  const unsigned char* cdp(uint32_t a, uint32_t d) const {
    return bytes.data() + cdp_prep + (size_t(a) * ds_count + d) * cdp_prep_size;
  }
  int32_t last_update() const { return get_i32(bytes.data() + live_head); }
};
image_copy load_image(const std::string& file);
