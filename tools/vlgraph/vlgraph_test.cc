// Runs the vlgraph program as an operator would and checks its output and exit status.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/testkit.h"
#include "graph/test_dir.h"
#include "graph/test_rrd_file.h"

namespace {

// exit_code is -1 when the program did not exit normally in time.
using program_run = testkit::run_result;

// Runs bin/NAME with args, for at most 60 seconds.
program_run run_program(const char* name, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {testkit::program_path(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  testkit::run_options options;
  // A run that outlasts this limit comes back with exit_code -1, so a hung program fails the
  // status checks instead of stalling the suite.
  options.timeout_ms = 60000;
  return testkit::run_program(argv, options);
}

program_run run_vlgraph(const std::vector<std::string>& args) { return run_program("vlgraph", args); }

TEST(VlgraphTest, DrawPrintsThePrintResultsOneALine) {
  test_dir dir;
  std::string rrd = dir.file("r1.2.rrd");
  const int32_t last = 1765497600;
  // The file has a step of 300 and ends at last; source 0 ("in") cycles through (t / 300) % 4, and
  // source 1 ("out") is always 7.
  ASSERT_EQ(write_test_rrd(rrd, 300, last, {"in", "out"}, {{"AVERAGE", 1, 20, 0}},
                           [](int ds, long t) { return ds == 0 ? (t / 300) % 4 : 7.0; }),
            0);
  std::string image = dir.file("r1.2-day.png");
  program_run run = run_vlgraph(
      {"draw", image, "-a", "PNG", "--start", std::to_string(last - 1200), "--end",
            std::to_string(last), "DEF:in=" + rrd + ":in:AVERAGE", "DEF:out=" + rrd + ":out:AVERAGE",
            "AREA:in#00FF00:In Octets", "PRINT:in:MAX:%lf", "PRINT:in:AVERAGE:%lf",
            "PRINT:out:LAST:%.0lf"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Worked: the window from last - 1200 to last spans four 300-second steps, whose "in" values are
  // 0, 1, 2 and 3 in some order, so MAX is 3 and AVERAGE is 6 / 4 = 1.5; "out" LAST is 7, which
  // %.0lf prints as "7".
  EXPECT_EQ(run.out, "3.000000\n1.500000\n7\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(access(image.c_str(), R_OK), 0);
}

TEST(VlgraphTest, ReportsFailuresOnTheErrorStream) {
  test_dir dir;
  std::string missing = dir.file("none.rrd");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"draw", dir.file("x.png"), "DEF:in=" + missing + ":in:AVERAGE", "PRINT:in:MAX:%lf"},
       "ERROR: rrdopen can't open '" + missing + "'\n"},
      {{"draw", dir.file("x.png"), "TICK:in#FF0000"}, "ERROR: unknown graph element 'TICK:in#FF0000'\n"},
      {{"draw"}, "ERROR: no image file name given\n"},
  };
  for (const auto& c : cases) {
    program_run run = run_vlgraph(c.args);
    // Every failure gives status 1 with nothing on the standard output, and the message must match
    // exactly.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               std::vector<std::string>{"paint", "x.png"}}) {
    program_run run = run_vlgraph(args);
    EXPECT_EQ(run.exit_code, 1);
    // Neither no arguments nor the unknown "paint" picks a subcommand. The check needs the usage
    // text to open the stream, with the draw line first because draw heads the subcommand table.
    EXPECT_EQ(run.err.rfind("usage:\n  vlgraph draw IMAGE", 0), 0u) << run.err;
  }
}

TEST(VlgraphTest, DrawsFilesRecordedByVlrrd) {
  test_dir dir;
  std::string rrd = dir.file("r2.1.rrd");
  const long t0 = 1765497600;
  program_run create = run_program(
      "vlrrd",
      {"create", rrd, "--step", "300", "--start", std::to_string(t0), "--source",
       "in,GAUGE,600,U,U", "--archive", "AVERAGE,1,100,0.5", "--archive", "MAX,12,10,0.5"});
  ASSERT_EQ(create.exit_code, 0) << create.err;
  std::vector<std::string> update = {"update", rrd};
  // Ten updates at t0 + 300 * k carry the value k, so the source holds 1 to 10.
  for (int k = 1; k <= 10; ++k) update.push_back(std::to_string(t0 + 300 * k) + ":" + std::to_string(k));
  program_run updated = run_program("vlrrd", update);
  ASSERT_EQ(updated.exit_code, 0) << updated.err;
  program_run run = run_vlgraph(
      {"draw", dir.file("r2.1-day.png"), "-s", std::to_string(t0), "-e", "start+50min",
            "DEF:in=" + rrd + ":in:AVERAGE", "LINE2:in#0000FF:in", "PRINT:in:MAX:%.1lf",
            "PRINT:in:AVERAGE:%.2lf", "PRINT:in:LAST:%.0lf", "PRINT:in:MIN:%.0lf"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // From t0 to start+50min is 3000 seconds, or ten steps: MAX is 10, AVERAGE is 55 / 10 = 5.5,
  // LAST is 10 and MIN is 1.
  EXPECT_EQ(run.out, "10.0\n5.50\n10\n1\n");
}

}  // namespace
