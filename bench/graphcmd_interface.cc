// Prints milliseconds per `vlgraph interface` run (last_info, then a traffic and an error
// graph with six PRINT results each) for a day and a year of an interface's file, as whole
// processes, the way a scheduler or a web page draws them.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "graph/test_rrd_file.h"

namespace {

constexpr int rounds = 20;

double traffic(int ds, long t) {
  double phase = static_cast<double>(t % 86400) / 86400 * 2 * M_PI;
  switch (ds) {
    case 0: return 5e6 + 3e6 * std::sin(phase);
    case 1: return 2e6 + 1e6 * std::cos(phase);
    default: return (t / 300) % 17 == 0 ? 4.0 : 0.0;
  }
}

// Runs vlgraph with args and OV_PATH; its output is dropped. True on exit status 0.
bool run_vlgraph(const std::string& ov_path, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {testkit::program_path("vlgraph")};
  argv.insert(argv.end(), args.begin(), args.end());
  testkit::run_options options;
  options.env = {"OV_PATH=" + ov_path, "QUERY_STRING"};
  return testkit::run_program(argv, options).exit_code == 0;
}

}  // namespace

int main() {
  test_support::temp_dir dir;
  const std::string root = dir.path() + "/";
  test_support::write_file(dir / "ov/bin/vantrell.cfg",
                           "rrddd " + root + "rrd/\nwebdir " + root + "www/\novconf " + root + "collector\n");
  test_support::write_file(dir / "collector", "");
  test_support::write_file(dir / "www/.keep", "");
  test_support::write_file(dir / "rrd/r1/.keep", "");
  const time_t now = time(nullptr);
  // 288 five-minute rows for the day, 797 daily rows for the year (the file's first
  // archive sets the span: 288 x 300 s is the day).
  if (write_test_rrd(root + "rrd/r1/r1.3.rrd", 300, int32_t(now - now % 300), {"in", "out", "inerr", "outerr"},
                     {{"AVERAGE", 1, 288, 287}, {"AVERAGE", 288, 797, 796}}, traffic) != 0) {
    fprintf(stderr, "cannot write the round-robin file\n");
    return 1;
  }
  for (const char* period : {"day", "year"}) {
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
      if (!run_vlgraph(dir / "ov", {"interface", "r1", "3", "0", period, "6000000"})) {
        fprintf(stderr, "vlgraph interface failed\n");
        return 1;
      }
    }
    std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - begin;
    printf("vlgraph interface r1 3 0 %s (traffic and errors): %.1f ms per run\n", period, spent.count() / rounds);
  }
  return 0;
}
