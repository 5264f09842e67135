/*
 * Support for the engine's tests: temp_dir owns a private directory for one test's files, and
 * make_rrd builds a file from definition strings. run_update, run_last, run_fetch and
 * run_fetch_range call the engine on a freshly built, writable argument vector with getopt reset,
 * then move the error text into a std::string and clear it. Fetch outputs are copied into owned
 * vectors and released at once. load_image, stored_row and stored_current_row first check a file
 * with open_rrd, then read its raw bytes and find sections and rows by offsets computed from the
 * layout in rrd/format.h.
 */
#include "rrd/test_util.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "common/testkit.h"

// A fatal assertion cannot be used in a constructor, so a failed mkdtemp is only recorded and the
// test goes on.
temp_dir::temp_dir() : dir_(testkit::make_temp_dir("vlrrd-test")) {
  if (dir_.empty()) ADD_FAILURE() << "mkdtemp failed";
}

temp_dir::~temp_dir() { testkit::remove_tree(dir_); }

// ASSERT_EQ here returns only from make_rrd, not from the calling test, which keeps running unless
// it checks for a fatal failure.
void make_rrd(const std::string& file, uint32_t step, int64_t start, const std::vector<std::string>& sources,
              const std::vector<std::string>& archives) {
  std::vector<rrd_source_def> s(sources.size());
  std::vector<rrd_archive_def> a(archives.size());
  for (size_t i = 0; i < sources.size(); i++) ASSERT_EQ(parse_source_def(sources[i].c_str(), &s[i]), 0) << sources[i];
  for (size_t i = 0; i < archives.size(); i++) ASSERT_EQ(parse_archive_def(archives[i].c_str(), &a[i]), 0) << archives[i];
  // The ternary avoids streaming the null that error_text_get yields when no text is present.
  ASSERT_EQ(create_rrd(file.c_str(), step, start, s.data(), uint32_t(s.size()), a.data(), uint32_t(a.size())), 0)
      << (error_text_present() ? error_text_get() : "");
}

std::vector<unsigned char> read_file(const std::string& file) {
  const std::string bytes = testkit::read_file(file);
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

void write_file(const std::string& file, const std::vector<unsigned char>& bytes) {
  ASSERT_TRUE(testkit::write_file(file, std::string(bytes.begin(), bytes.end()))) << file;
}

namespace {

// A fresh, writable vector {word, args...}; the strings live in `storage`.
std::vector<char*> make_vector(const char* word, const std::vector<std::string>& args,
                               std::vector<std::vector<char>>* storage) {
  // Each string is copied with its terminator into its own buffer, because operations may rewrite
  // strings (update turns colons into NUL bytes) and reorder the vector. The pointers are taken
  // only after every copy is in place.
  storage->clear();
  storage->emplace_back(word, word + strlen(word) + 1);
  for (const std::string& a : args) storage->emplace_back(a.c_str(), a.c_str() + a.size() + 1);
  std::vector<char*> v;
  for (auto& s : *storage) v.push_back(s.data());
  v.push_back(nullptr);
  // opterr 0 keeps getopt from printing. optind 0 makes GNU getopt reinitialize its scan state,
  // which each new vector needs.
  opterr = 0;
  optind = 0;
  return v;
}

// The text is copied before clearing, because the pointer belongs to the error text and is gone
// afterwards. A null error only discards the text.
void take_error(std::string* error) {
  if (error != nullptr) *error = error_text_present() ? error_text_get() : "";
  error_text_clear();
}

}  // namespace

int run_update(const std::vector<std::string>& args, std::string* error) {
  std::vector<std::vector<char>> storage;
  std::vector<char*> v = make_vector("update", args, &storage);
  int result = update_rrd(int(v.size()) - 1, v.data());
  take_error(error);
  return result;
}

int run_last(const std::vector<std::string>& args, std::vector<int32_t>* values, uint32_t* ds_count, int* mask,
             uint32_t* first_row_count, std::string* error) {
  std::vector<std::vector<char>> storage;
  std::vector<char*> v = make_vector("last", args, &storage);
  // The 64 entries are pre-filled with a recognizable pattern so that unwritten entries show. 64
  // holds all blocks (2 + 4 * ds_count) only up to 15 sources: 2 + 4 * 15 = 62.
  values->assign(64, 0x5a5a5a5a);
  uint32_t count = 0;
  uint32_t rows = 0;
  // -1 lets a test see that the mask was left alone, since query_last sets it only with --confacs.
  int m = -1;
  int result = query_last(int(v.size()) - 1, v.data(), values->data(), &count, &m, &rows);
  // Only on success is the vector trimmed to the entries stored; after a negative result it keeps
  // all 64 pattern entries.
  if (result > 0) values->resize(size_t(result));
  if (ds_count != nullptr) *ds_count = count;
  if (mask != nullptr) *mask = m;
  if (first_row_count != nullptr) *first_row_count = rows;
  take_error(error);
  return result;
}

namespace {
// The row count comes from the aligned range. For example, start 0, end 600 and step 300 give 3
// rows, where row k is data[k * ds_count] up to data[(k + 1) * ds_count]. Names are copied into
// strings before free_fetch_results releases them.
void collect(fetch_result* r, unsigned long ds_count, char** names, double* data) {
  for (unsigned long d = 0; d < ds_count; d++) r->names.push_back(names[d]);
  unsigned long rows = (unsigned long)(r->end - r->start) / r->step + 1;
  for (unsigned long i = 0; i < rows; i++) r->rows.emplace_back(data + i * ds_count, data + (i + 1) * ds_count);
  free_fetch_results(ds_count, names, data);
}
}  // namespace

fetch_result run_fetch(const std::vector<std::string>& args) {
  std::vector<std::vector<char>> storage;
  std::vector<char*> v = make_vector("fetch", args, &storage);
  fetch_result r;
  unsigned long ds_count = 0;
  char** names = nullptr;
  double* data = nullptr;
  r.status = fetch_rrd(int(v.size()) - 1, v.data(), &r.start, &r.end, &r.step, &ds_count, &names, &data);
  if (r.status == 0) collect(&r, ds_count, names, data);
  take_error(&r.error);
  return r;
}

// start, end and step go in as the wanted range and resolution; fetch_rrd_range overwrites them
// with the aligned range and the archive's row interval.
fetch_result run_fetch_range(const std::string& file, int cf, long start, long end, unsigned long step) {
  fetch_result r;
  r.start = start;
  r.end = end;
  r.step = step;
  unsigned long ds_count = 0;
  char** names = nullptr;
  double* data = nullptr;
  r.status = fetch_rrd_range(file.c_str(), cf, &r.start, &r.end, &r.step, &ds_count, &names, &data);
  if (r.status == 0) collect(&r, ds_count, names, data);
  take_error(&r.error);
  return r;
}

image_copy load_image(const std::string& file) {
  image_copy c;
  FILE* stream = nullptr;
  rrd_image image;
  if (open_rrd(file.c_str(), &stream, &image, 0) != 0) {
    ADD_FAILURE() << "cannot open " << file << ": " << error_text_get();
    error_text_clear();
    return c;
  }
  c.ds_count = rrd_ds_count(&image);
  c.rra_count = rrd_rra_count(&image);
  // open_rrd leaves the stream at the first byte of the row area, so its position is that offset.
  c.row_area = uint64_t(ftell(stream));
  free_rrd_image(&image);
  fclose(stream);
  c.bytes = read_file(file);
  // The sections follow one another. With 2 sources and 3 archives, cdp_prep is pdp_prep + 2 *
  // pdp_prep_size and rra_ptr is cdp_prep + 6 * cdp_prep_size.
  c.live_head = live_head_offset(c.ds_count, c.rra_count);
  c.pdp_prep = c.live_head + live_head_size;
  c.cdp_prep = c.pdp_prep + pdp_prep_size * c.ds_count;
  c.rra_ptr = c.cdp_prep + cdp_prep_size * c.ds_count * c.rra_count;
  return c;
}

// Archives' rows lie back to back in archive order, and r is the physical slot, not counted from
// current_row. With 2 sources and archive 0 of 10 rows, row 3 of archive 1 starts at row_area +
// (10 * 2 + 3 * 2) * value_size.
std::vector<double> stored_row(const std::string& file, uint32_t a, uint32_t r) {
  image_copy c = load_image(file);
  uint64_t offset = c.row_area;
  // rra_def follows stat_head and the ds_count ds_def records.
  const unsigned char* rra_def = c.bytes.data() + stat_head_size + ds_def_size * c.ds_count;
  for (uint32_t earlier = 0; earlier < a; earlier++) {
    offset += uint64_t(get_u32(rra_def + earlier * rra_def_size + rra_row_count_off)) * c.ds_count * value_size;
  }
  offset += uint64_t(r) * c.ds_count * value_size;
  std::vector<double> row;
  for (uint32_t d = 0; d < c.ds_count; d++) row.push_back(get_f64(c.bytes.data() + offset + d * value_size));
  return row;
}

// The file is reopened and reread on every call, so the value reflects what is on disk at that
// moment.
uint32_t stored_current_row(const std::string& file, uint32_t a) {
  image_copy c = load_image(file);
  return get_u32(c.bytes.data() + c.rra_ptr + a * rra_ptr_size);
}
