// Fetch throughput: a whole day from the 600-row archive.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "rrd/rrd.h"

// From rrd_bench_file.cc: the benchmark file's creation time, and a function that creates
// it in a fresh temporary directory (exits on failure).
extern const long bench_start;
std::string make_bench_file(std::string* dir_out);

int main() {
  std::string dir;
  std::string file = make_bench_file(&dir);
  // Fill the 600-row archive so the day read comes from real rows (the ring wraps once).
  std::vector<std::string> strings = {"update", file};
  char text[96];
  for (int i = 1; i <= 700; i++) {
    snprintf(text, sizeof text, "%ld:%d:%d:%d", bench_start + 300L * i, i, i + 1, i + 2);
    strings.push_back(text);
  }
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  opterr = 0;
  optind = 0;
  if (update_rrd(int(argv.size()) - 1, argv.data()) != 0) {
    fprintf(stderr, "update failed: %s\n", error_text_get());
    return 1;
  }
  long last = bench_start + 300L * 700;

  const int calls = 20000;
  double best = 1e9;
  unsigned long rows_per_call = 0;
  for (int round = 0; round < 5; round++) {
    auto start_clock = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; i++) {
      long start = last - 86400;
      long end = last;
      unsigned long step = 300;
      unsigned long ds_count = 0;
      char** names = nullptr;
      double* data = nullptr;
      if (fetch_rrd_range(file.c_str(), cf_average, &start, &end, &step, &ds_count, &names, &data) != 0 || step != 300) {
        fprintf(stderr, "fetch failed: %s\n", error_text_present() ? error_text_get() : "wrong archive");
        return 1;
      }
      rows_per_call = (unsigned long)(end - start) / step + 1;
      free_fetch_results(ds_count, names, data);
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start_clock).count());
  }
  printf("fetch of a day from the 600-row archive: %lu rows per call, %.2f us per call, %.0f rows per second\n",
         rows_per_call, best * 1e6 / calls, double(rows_per_call) * calls / best);
  unlink(file.c_str());
  rmdir(dir.c_str());
  return 0;
}
