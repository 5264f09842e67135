// Fuzz target: arbitrary bytes opened as a round-robin file, then updated, queried and
// fetched. Any crash or sanitizer report is a fault; failures with an error text are fine.
#include <getopt.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rrd/rrd.h"

namespace {

char work_dir[] = "/tmp/vlrrd-fuzz-XXXXXX";

void remove_work_dir() { rmdir(work_dir); }

std::string work_file() {
  static std::string file;
  if (file.empty()) {
    if (mkdtemp(work_dir) == nullptr) abort();
    atexit(remove_work_dir);
    file = std::string(work_dir) + "/fuzz.rrd";
  }
  return file;
}

bool write_bytes(const std::string& file, const uint8_t* data, size_t size) {
  FILE* f = fopen(file.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

// Runs an operation on a fresh copy of the vector, as callers must.
template <typename Operation>
int call(std::vector<std::string> args, Operation operation) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  opterr = 0;
  optind = 0;
  int result = operation(int(argv.size()) - 1, argv.data());
  error_text_clear();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = work_file();
  if (!write_bytes(file, data, size)) return 0;

  // Learn the file's shape; a refused file still goes through the other operations.
  std::vector<int32_t> values(2 + 4 * 64);
  uint32_t ds_count = 0;
  uint32_t rows = 0;
  int mask = 0;
  int stored = call({"last", file}, [&](int argc, char** argv) {
    return query_last(argc, argv, values.data(), &ds_count, &mask, &rows);
  });
  long last = stored > 0 ? values[0] : 1000000000;
  if (stored > 0 && ds_count <= 64) {
    call({"last", "-a", "x", "-b", "x", "-c", "x", "-d", "x", "--step", "--confacs", file},
         [&](int argc, char** argv) { return query_last(argc, argv, values.data(), &ds_count, &mask, &rows); });
  }

  // Updates: small and large steps, unknowns, value lists and a template of the first source.
  std::string reading;
  std::string list;
  uint32_t fields = ds_count <= 64 ? ds_count : 1;
  for (uint32_t d = 0; d < fields; d++) {
    reading += d % 3 == 2 ? ":U" : ":" + std::to_string(d * 1000 + 7) + ".5";
    list += (d == 0 ? "" : ":") + std::to_string(d);
  }
  std::vector<std::string> update = {"update", file, "-a", list, "--dvalue", list};
  for (long step : {1L, 299L, 3600L, 86400L * 40}) {
    last += step;
    update.push_back(std::to_string(last) + reading);
  }
  call(update, update_rrd);
  call({"update", "-t", "a:b", file, std::to_string(last + 10000000) + ":1:2"}, update_rrd);
  call({"update", file, "N" + reading}, update_rrd);

  // Fetches around the last update for every function, and through the front end.
  for (int cf = 0; cf < 4; cf++) {
    long start = last - 86400 * 7;
    long end = last;
    unsigned long step = cf == 0 ? 1 : 300 * (unsigned long)cf;
    unsigned long count = 0;
    char** names = nullptr;
    double* out = nullptr;
    if (fetch_rrd_range(file.c_str(), cf, &start, &end, &step, &count, &names, &out) == 0) {
      free_fetch_results(count, names, out);
    }
    error_text_clear();
  }
  call({"fetch", "-s", "end-2d", "-e", std::to_string(last), file, "AVERAGE"}, [](int argc, char** argv) {
    long start = 0;
    long end = 0;
    unsigned long step = 0;
    unsigned long count = 0;
    char** names = nullptr;
    double* out = nullptr;
    int result = fetch_rrd(argc, argv, &start, &end, &step, &count, &names, &out);
    if (result == 0) free_fetch_results(count, names, out);
    return result;
  });
  unlink(file.c_str());
  return 0;
}
