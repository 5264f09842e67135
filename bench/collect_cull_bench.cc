// Culling benchmarks, each run of vlcullall timed as a whole process:
//  1. one data file of 1 GiB whose first half is older than the limit, beside `cp` of a
//     file the size of the kept half made in the same run (the cull reads the old half,
//     copies the rest, flushes it to disk and renames it over the original);
//  2. a directory of 10,000 small data files with companions, each with old and recent
//     records, in files per second.
// Usage: collect_cull_bench [WORK_DIR] [big|small]   (WORK_DIR "" or absent: a fresh
// directory under /tmp, removed afterwards)
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "collect/collected.h"
#include "collect/collected_gen.h"
#include "common/testkit.h"

namespace {

double seconds_now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs a program to completion (its output is kept apart and dropped); returns the wall
// time in seconds, or a negative number when it failed.
double timed_run(const std::vector<std::string>& argv, const std::string& ov_path) {
  testkit::run_options options;
  if (!ov_path.empty()) options.env = {"OV_PATH=" + ov_path};
  options.timeout_ms = 3600 * 1000;  // a bound for a stuck run, far above any real one
  double start = seconds_now();
  testkit::run_result run = testkit::run_program(argv, options);
  double elapsed = seconds_now() - start;
  return run.exit_code == 0 ? elapsed : -1;
}

// Runs a program as timed_run does, after the same preparation every time: everything
// written so far is flushed, and two copies of `sample` are made and removed, so that the
// program finds recently freed memory for its page cache. In a virtual machine, memory
// touched for the first time costs far more than memory reused, which otherwise favours
// whichever command happens to run after a large file was released.
double settled_run(const std::vector<std::string>& argv, const std::string& ov_path, const std::string& sample,
                   const std::string& work) {
  const std::string scratch = work + "/scratch";
  for (int i = 0; i < 2; ++i) {
    if (timed_run({"cp", sample, scratch}, "") < 0) return -1;
    unlink(scratch.c_str());
  }
  sync();
  return timed_run(argv, ov_path);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double minimum(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// An installation directory whose collector data directory is `data_dir`.
bool make_install(const std::string& root, const std::string& data_dir) {
  mkdir((root + "/bin").c_str(), 0755);
  mkdir((root + "/conf").c_str(), 0755);
  mkdir(data_dir.c_str(), 0755);
  return testkit::write_file(root + "/conf/collect.conf", "") &&
         testkit::write_file(root + "/bin/vantrell.cfg",
                    "ov_dbs " + data_dir + "/\ndebugprt 0\novconf " + root + "/conf/collect.conf\n");
}

collected_series series_of(int32_t first_end, long samples, int nodes, int32_t step) {
  collected_series series;
  series.step = step;
  series.first_end = first_end;
  series.last_end = static_cast<int32_t>(first_end + (samples - 1) * static_cast<long>(step));
  for (int i = 0; i < nodes; ++i) series.nodes.push_back({0x0100000Au + (static_cast<uint32_t>(i) << 16), 1.0, 0.5});
  return series;
}

const std::string vlcullall = testkit::program_path("vlcullall");

int bench_big(const std::string& work) {
  const std::string data_dir = work + "/big";
  if (!make_install(work, data_dir)) return 1;
  const int32_t now = static_cast<int32_t>(time(nullptr));
  // 1 GiB of records from 64 nodes sampled every 10 seconds: the first half (about 40
  // days) ends long before the limit of 30 days, the second half starts after it.
  const int nodes = 64;
  const long records = (1L << 30) / collected_record_size;
  const long samples = records / nodes;
  const long half = samples / 2;
  const collected_series old_part = series_of(now - 400 * 86400, half, nodes, 10);
  const collected_series new_part = series_of(now - 20 * 86400, samples - half, nodes, 10);
  const std::string data = data_dir + "/ifInOctets.1";
  const std::string kept_source = work + "/kept.src";
  const std::string kept_copy = work + "/kept.dst";
  if (write_collected_series(kept_source.c_str(), new_part, {false, false, 0}) != 0) return 1;

  const std::string victim = work + "/victim";
  std::vector<double> cull_times, cp_times, cp_sync_times, reference_times;
  const int runs = 5;
  for (int run = 0; run < runs; ++run) {
    collected_write_options append;
    append.append = true;
    if (write_collected_series(data.c_str(), old_part, {}) != 0 ||
        write_collected_series(data.c_str(), new_part, append) != 0)
      return 1;
    // A file the size of the original, for the reference that does the cull's own work
    // by other means.
    if (timed_run({"cp", data, victim}, "") < 0) return 1;
    double cp = settled_run({"cp", kept_source, kept_copy}, "", kept_source, work);
    unlink(kept_copy.c_str());
    double cull = settled_run({vlcullall, "30", "--all"}, work, kept_source, work);
    struct stat info;
    if (cull < 0 || stat(data.c_str(), &info) != 0 ||
        info.st_size != static_cast<off_t>((samples - half) * nodes * collected_record_size)) {
      fprintf(stderr, "cull run %d failed\n", run);
      return 1;
    }
    unlink(data.c_str());
    double cp_sync =
        settled_run({"sh", "-c", "cp \"$0\" \"$1\" && sync \"$1\"", kept_source, kept_copy}, "", kept_source, work);
    unlink(kept_copy.c_str());
    // The same work as the cull without its scan: copy the kept half, flush it, and
    // replace a 1 GiB file with it.
    double reference = settled_run(
        {"sh", "-c", "cp \"$0\" \"$1\" && sync \"$1\" && mv \"$1\" \"$2\"", kept_source, kept_copy, victim}, "",
        kept_source, work);
    unlink(victim.c_str());
    if (cp < 0 || cp_sync < 0 || reference < 0) return 1;
    cull_times.push_back(cull);
    cp_times.push_back(cp);
    cp_sync_times.push_back(cp_sync);
    reference_times.push_back(reference);
    printf("run %d: cull %.3f s, cp %.3f s, cp+sync %.3f s, cp+sync+replace %.3f s\n", run + 1, cull, cp, cp_sync,
           reference);
  }
  unlink(data.c_str());
  unlink((data + "!").c_str());
  unlink(kept_source.c_str());
  const double file_mib = static_cast<double>(samples * nodes * collected_record_size) / (1 << 20);
  const double kept_mib = static_cast<double>((samples - half) * nodes * collected_record_size) / (1 << 20);
  // Medians, and the best of the runs: page-cache allocation in a virtual machine makes
  // single runs vary widely.
  for (int best = 0; best < 2; ++best) {
    auto pick = [&](const std::vector<double>& v) { return best ? minimum(v) : median(v); };
    printf("%s of %d runs:\n", best ? "best" : "median", runs);
    printf("  cull of a %.0f MiB file, first half old: %.3f s\n", file_mib, pick(cull_times));
    printf("  cp of the kept %.0f MiB: %.3f s; cp and sync of it: %.3f s; cp, sync and replace of a %.0f MiB file "
           "with it: %.3f s\n",
           kept_mib, pick(cp_times), pick(cp_sync_times), file_mib, pick(reference_times));
    printf("  ratio cull / cp: %.2f (limit 1.30); cull / (cp + sync): %.2f; cull / (cp + sync + replace): %.2f\n",
           pick(cull_times) / pick(cp_times), pick(cull_times) / pick(cp_sync_times),
           pick(cull_times) / pick(reference_times));
  }
  return 0;
}

int bench_small(const std::string& work) {
  const std::string data_dir = work + "/small";
  if (!make_install(work, data_dir)) return 1;
  const int32_t now = static_cast<int32_t>(time(nullptr));
  const int files = 10000;
  // Each file: 2 nodes, 24 samples old and 24 recent (2304 bytes): every file is rewritten.
  const collected_series old_part = series_of(now - 60 * 86400, 24, 2, 300);
  const collected_series new_part = series_of(now - 86400, 24, 2, 300);
  collected_write_options append;
  append.append = true;
  for (int i = 0; i < files; ++i) {
    char name[64];
    snprintf(name, sizeof name, "/ifInOctets.%d", i);
    std::string path = data_dir + name;
    if (write_collected_series(path.c_str(), old_part, {}) != 0 ||
        write_collected_series(path.c_str(), new_part, append) != 0)
      return 1;
  }
  sync();
  double elapsed = timed_run({vlcullall, "30", "--all"}, work);
  if (elapsed < 0) return 1;
  printf("cull of %d small files with companions, each trimmed: %.3f s, %.0f files/s\n", files, elapsed,
         files / elapsed);
  // A second pass finds nothing old in any file: only the scan.
  elapsed = timed_run({vlcullall, "30", "--all"}, work);
  if (elapsed < 0) return 1;
  printf("second pass over the same %d files, nothing old: %.3f s, %.0f files/s\n", files, elapsed, files / elapsed);
  testkit::remove_tree(data_dir);
  return testkit::file_exists(data_dir) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string work;
  const bool own_work_dir = argc <= 1 || argv[1][0] == '\0';
  if (!own_work_dir) {
    work = argv[1];
  } else {
    work = testkit::make_temp_dir("vantrell_cull_bench");
    if (work.empty()) return 1;
  }
  const std::string which = argc > 2 ? argv[2] : "";
  int status = 0;
  if (which.empty() || which == "big") status |= bench_big(work);
  if (which.empty() || which == "small") status |= bench_small(work);
  if (own_work_dir) {
    testkit::remove_tree(work);
    if (testkit::file_exists(work)) status = 1;
  }
  return status;
}
