// Conversion benchmarks:
//  1. one interface instance (four variables) with a backlog of 30 days at 300 s a sample,
//     records of 10 nodes interleaved in each data file, converted from scratch in-process:
//     collected records read per second and rows written per second (best of 3);
//  2. the same instance once up to date, with one new sample in each file, converted by
//     vlconvert as a whole process: milliseconds per run (median and minimum of 20).
// Usage: convert_bench [WORK_DIR]   (absent: a fresh directory under /tmp, removed after)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "collect/collected.h"
#include "collect/collected_gen.h"
#include "collect/convert.h"
#include "common/settings.h"
#include "common/testkit.h"
#include "rrd/create.h"
#include "rrd/rrd.h"

namespace {

constexpr int32_t step = 300;
constexpr int nodes = 10;
constexpr int days = 30;
const char* const variables[4] = {"ifInOctets", "ifOutOctets", "ifInErrors", "ifOutErrors"};

double seconds_now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

time_t fixed_now = 0;
time_t bench_clock() { return fixed_now; }

bool make_rrd(const std::string& path, int64_t start) {
  rrd_source_def sources[4] = {};
  const char* names[4] = {"in", "out", "inerr", "outerr"};
  for (int i = 0; i < 4; ++i) {
    snprintf(sources[i].name, sizeof sources[i].name, "%s", names[i]);
    sources[i].type = dst_gauge;
    sources[i].max_gap = 600;
    sources[i].min_rate = sources[i].max_rate = NAN;
  }
  rrd_archive_def archives[3] = {{cf_average, 1, 9000, 0.5}, {cf_average, 12, 800, 0.5}, {cf_max, 12, 800, 0.5}};
  unlink(path.c_str());
  if (create_rrd(path.c_str(), step, start, sources, 4, archives, 3) != 0) {
    fprintf(stderr, "create: %s\n", error_text_get());
    return false;
  }
  return true;
}

// Writes the samples first_end .. last_end of every node into the four data files.
bool write_samples(const std::string& db, int32_t first_end, int32_t last_end, bool append) {
  collected_series series;
  series.first_end = first_end;
  series.last_end = last_end;
  series.step = step;
  for (int n = 0; n < nodes; ++n) {
    uint32_t address = 0;
    char text[32];
    snprintf(text, sizeof text, "192.0.2.%d", n + 1);
    collected_address_from_text(text, &address);
    series.nodes.push_back({address, 1000.0 * (n + 1), 1.0});
  }
  collected_write_options options;
  options.append = append;
  for (const char* v : variables) {
    std::string path = db + v + ".3";
    if (write_collected_series(path.c_str(), series, options) != 0) return false;
  }
  return true;
}

double run_vlconvert(const std::string& ov_path) {
  testkit::run_options options;
  options.env = {"OV_PATH=" + ov_path};
  double start = seconds_now();
  testkit::run_result run = testkit::run_program({testkit::program_path("vlconvert"), "r1|3|"}, options);
  double elapsed = seconds_now() - start;
  return run.exit_code == 0 ? elapsed : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string work;
  bool remove_after = false;
  if (argc > 1 && argv[1][0] != '\0') {
    work = argv[1];
  } else {
    work = testkit::make_temp_dir("vantrell_convert_bench");
    if (work.empty()) return 1;
    remove_after = true;
  }
  const std::string ov = work + "/ov", db = work + "/db/", dev = work + "/dev/", rrddd = work + "/rrd/";
  for (const std::string& d : {ov, ov + "/bin", db, dev, rrddd, rrddd + "r1"}) mkdir(d.c_str(), 0755);
  const std::string rrd = rrddd + "r1/r1.3.rrd";

  // The backlog ends three steps before the present one, so that vlconvert's new sample
  // lies in the past when it runs.
  const int32_t last_end = int32_t(time(nullptr) / step * step - 3 * step);
  const int32_t first_end = last_end - days * 86400 + step;
  if (!write_samples(db, first_end, last_end, false)) {
    fprintf(stderr, "cannot write the data files in %s\n", db.c_str());
    return 1;
  }
  settings.rrddd = rrddd.c_str();
  settings.ov_dbs = db.c_str();
  settings.devcfgdir = dev.c_str();
  settings.debugprt = "0";
  conversion_clock = bench_clock;
  fixed_now = last_end + 100;

  const long expected_rows = (last_end - first_end) / step + 1;
  double best = 1e9;
  long records = 0;
  for (int round = 0; round < 3; ++round) {
    if (!make_rrd(rrd, first_end - step)) return 1;
    long before = conversion_records_read;
    int mask = 0;
    double start = seconds_now();
    int result = convert_variable("r1", "192.0.2.1", "3", 0, 0, &mask);
    double elapsed = seconds_now() - start;
    if (result != 0 || conversion_state.last_update != last_end) {
      fprintf(stderr, "conversion failed (%d), file at %d\n", result, conversion_state.last_update);
      return 1;
    }
    records = conversion_records_read - before;
    best = std::min(best, elapsed);
  }
  printf("backlog of %d days, %d nodes, 4 variables: %ld records read, %ld rows written in %.3f s\n", days, nodes,
         records, expected_rows, best);
  printf("records read per second: %.0f (at least 2000000 wanted: %s)\n", records / best,
         records / best >= 2e6 ? "met" : "NOT MET");
  printf("rows written per second: %.0f\n", expected_rows / best);

  // Whole process: one new sample per node and file since the last run.
  std::string config = "devcfgdir " + dev + "\nrrddd " + rrddd + "\nov_dbs " + db + "\novconf " + ov +
                       "/collector.conf\ndebugprt 0\n";
  if (!testkit::write_file(ov + "/bin/vantrell.cfg", config) || !testkit::write_file(ov + "/collector.conf", "") ||
      !testkit::write_file(dev + "r1.mst", "192.0.2.1\n3 0\n") || !write_samples(db, last_end + step, last_end + step, true)) {
    fprintf(stderr, "cannot write the configuration in %s\n", work.c_str());
    return 1;
  }
  const std::string up_to_date = testkit::read_file(rrd);
  std::vector<double> runs;
  for (int i = 0; i < 20; ++i) {
    if (!testkit::write_file(rrd, up_to_date)) return 1;
    double t = run_vlconvert(ov);
    if (t < 0) {
      fprintf(stderr, "vlconvert failed\n");
      return 1;
    }
    runs.push_back(t * 1000);
  }
  if (testkit::read_file(rrd) == up_to_date) {
    fprintf(stderr, "vlconvert left the file unchanged\n");
    return 1;
  }
  std::sort(runs.begin(), runs.end());
  printf("vlconvert, up-to-date instance with one new sample: median %.2f ms, minimum %.2f ms (20 runs)\n",
         runs[runs.size() / 2], runs.front());

  if (remove_after) testkit::remove_tree(work);
  return 0;
}
