// Update throughput: a batch of update strings in calls of 540, and single-string calls
// against the bare system calls that such a call cannot avoid.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rrd/rrd.h"

// From rrd_bench_file.cc: the benchmark file's creation time, and a function that creates
// it in a fresh temporary directory (exits on failure).
extern const long bench_start;
std::string make_bench_file(std::string* dir_out);

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// One update call on copies of the given strings (the engine may change its vector).
int update_call(const std::string& file, const std::vector<std::string>& strings, size_t first, size_t count) {
  static std::vector<char> text;
  static std::vector<char*> argv;
  text.clear();
  auto add = [&](const std::string& s) { text.insert(text.end(), s.c_str(), s.c_str() + s.size() + 1); };
  add("update");
  add(file);
  for (size_t i = first; i < first + count; i++) add(strings[i]);
  argv.clear();
  for (size_t at = 0; at < text.size(); at += strlen(text.data() + at) + 1) argv.push_back(text.data() + at);
  argv.push_back(nullptr);
  opterr = 0;
  optind = 0;
  int result = update_rrd(int(argv.size()) - 1, argv.data());
  if (result != 0) {
    fprintf(stderr, "update failed: %s\n", error_text_get());
    exit(1);
  }
  return result;
}

std::vector<std::string> readings(long first_time, size_t count) {
  std::vector<std::string> out;
  out.reserve(count);
  char text[96];
  for (size_t i = 0; i < count; i++) {
    snprintf(text, sizeof text, "%ld:%zu.25:%zu.5:%zu.75", first_time + 300 * long(i), i % 97, i % 89 + 3, i % 83 + 7);
    out.push_back(text);
  }
  return out;
}

// What a one-string update must do at the least: open, read the header sections, lock the
// rows, write one row and the changed header sections, close.
void bare_update(const std::string& file, size_t header, size_t live_head, size_t row_offset) {
  static std::vector<unsigned char> buffer(header);
  int fd = open(file.c_str(), O_RDWR);
  if (fd < 0 || pread(fd, buffer.data(), header, 0) != ssize_t(header)) exit(1);
  struct stat st;
  fstat(fd, &st);
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = off_t(header);
  lock.l_len = st.st_size;
  if (fcntl(fd, F_SETLK, &lock) != 0) exit(1);
  if (pwrite(fd, buffer.data() + live_head, 24, off_t(row_offset)) != 24) exit(1);
  if (pwrite(fd, buffer.data() + live_head, header - live_head, off_t(live_head)) != ssize_t(header - live_head)) exit(1);
  close(fd);
}

}  // namespace

int main() {
  std::string dir;
  std::string file = make_bench_file(&dir);

  // Batch: 100,000 strings, 540 per call.
  const size_t total = 100000;
  const size_t per_call = 540;
  std::vector<std::string> batch = readings(bench_start + 300, total);
  double best_batch = 1e9;
  for (int round = 0; round < 3; round++) {
    unlink(file.c_str());
    std::string unused;
    rmdir(dir.c_str());
    file = make_bench_file(&dir);
    auto start = clock_type::now();
    for (size_t first = 0; first < total; first += per_call) {
      update_call(file, batch, first, std::min(per_call, total - first));
    }
    best_batch = std::min(best_batch, seconds_since(start));
  }
  double per_second = double(total) / best_batch;
  printf("batch update: %zu strings in calls of %zu: %.0f update strings per second (%.1f ms; goal >= 1000000/s: %s)\n",
         total, per_call, per_second, best_batch * 1e3, per_second >= 1e6 ? "met" : "MISSED");

  // Single-string calls against the bare system calls, interleaved in rounds.
  const int calls = 2000;
  long next_time = bench_start + 300 * long(total) + 300;
  const size_t header = size_t(header_size(3, 4));
  const size_t live_head = size_t(live_head_offset(3, 4));
  std::vector<double> engine_us;
  std::vector<double> bare_us;
  for (int round = 0; round < 9; round++) {
    std::vector<std::string> one = readings(next_time, calls);
    next_time += 300L * calls;
    auto start = clock_type::now();
    for (int i = 0; i < calls; i++) update_call(file, one, size_t(i), 1);
    engine_us.push_back(seconds_since(start) * 1e6 / calls);
    start = clock_type::now();
    for (int i = 0; i < calls; i++) bare_update(file, header, live_head, header + 24 * size_t(i % 600));
    bare_us.push_back(seconds_since(start) * 1e6 / calls);
  }
  std::sort(engine_us.begin(), engine_us.end());
  std::sort(bare_us.begin(), bare_us.end());
  double engine = engine_us[engine_us.size() / 2];
  double bare = bare_us[bare_us.size() / 2];
  printf("single update: %.2f us per call; bare system calls %.2f us; ratio %.2f (goal <= 1.5: %s)\n", engine, bare,
         engine / bare, engine / bare <= 1.5 ? "met" : "MISSED");

  unlink(file.c_str());
  rmdir(dir.c_str());
  return 0;
}
