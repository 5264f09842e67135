// Runs vlgraph interface and vlgraph custom as an operator would, with a vantrell.cfg of
// their own, and checks their output, images and exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "graph/test_rrd_file.h"

namespace {

using strings = std::vector<std::string>;

// exit_code is -1 when the program did not exit normally in time.
using program_run = testkit::run_result;

// True whenever stat succeeds, whatever the kind of file.
bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Each test gets its own directory holding ov/bin/vantrell.cfg, with rrddd, webdir, devcfgdir and
// ovconf all pointing inside that directory.
class VlgraphBuildersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trailing '/' lets the settings paths and the test's expected paths be formed by plain
    // concatenation.
    root_ = dir_.path() + "/";
    test_support::write_file(dir_ / "ov/bin/vantrell.cfg",
                             "rrddd " + root_ + "rrd/\nwebdir " + root_ + "www/\ndevcfgdir " + root_ +
                                 "devices/\novconf " + root_ + "collector\ndebugprt 0\n");
    test_support::write_file(dir_ / "collector", "");
    test_support::write_file(dir_ / "www/.keep", "");
    test_support::write_file(dir_ / "rrd/r1/.keep", "");
    const time_t now = time(nullptr);
    // Rounds the current time down to a multiple of 300 so rows fall on five-minute boundaries;
    // for example, 1000123 becomes 999900.
    last_ = int32_t(now - now % 300);
  }

  // rrd/r1/r1.INSTANCE.rrd with constant values per source, five-minute rows.
  void write_instance(const std::string& instance, const strings& sources, const strings& cfs) {
    std::vector<test_archive> archives;
    // Each consolidation function gets one archive of its own.
    for (const std::string& cf : cfs) archives.push_back({cf, 1, 400, 399});
    // Source 0 holds 4000 and source 1 holds 1000; the others hold 4 minus their index, so sources
    // 2 and 3 hold 2 and 1. These are the error values expected below.
    ASSERT_EQ(write_test_rrd(root_ + "rrd/r1/r1." + instance + ".rrd", 300, last_, sources, archives,
                             [](int ds, long) { return ds == 0 ? 4000.0 : ds == 1 ? 1000.0 : 4.0 - ds; }),
              0);
  }

  // Runs vlgraph with args, OV_PATH set to the test's directory, for at most 60 seconds.
  program_run run(const strings& args) {
    strings argv = {testkit::program_path("vlgraph")};
    argv.insert(argv.end(), args.begin(), args.end());
    testkit::run_options options;
    // OV_PATH points the program at the test's vantrell.cfg.
    options.env = {"OV_PATH=" + (dir_ / "ov"), "QUERY_STRING"};
    // A run that exceeds the 60000 ms timeout reports exit_code -1.
    options.timeout_ms = 60000;
    return testkit::run_program(argv, options);
  }

  test_support::temp_dir dir_;
  std::string root_;
  int32_t last_ = 0;
};

TEST_F(VlgraphBuildersTest, InterfaceDrawsEveryConsolidationOfTheFileWithItsResults) {
  // AVERAGE and MAX have mask bits but LAST has none, so the interface command draws two sets: the
  // plain one and the "-max" one.
  write_instance("3", {"in", "out", "inerr", "outerr"}, {"AVERAGE", "MAX", "LAST"});
  const std::string images = root_ + "www/r1-/r1.3-";
  auto block = [](const std::string& image, const char* in, const char* out) {
    std::string text = image + "\n";
    for (const char* series : {"in", "out"}) {
      for (const char* cf : {"MAX", "AVERAGE", "LAST"}) {
        text += std::string("  ") + series + " " + cf + " " + (series[0] == 'i' ? in : out) + "\n";
      }
    }
    return text;
  };
  program_run all = run({"interface", "r1", "3", "0", "day", "5000"});
  EXPECT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(all.err, "");
  // The AVERAGE set comes first, then MAX. Within each set, type 0 draws the traffic image and
  // then the "-err" image, each listing MAX, AVERAGE and LAST for in and out.
  EXPECT_EQ(all.out, block(images + "day.png", "4000.000000", "1000.000000") +
                         block(images + "day-err.png", "2.000000", "1.000000") +
                         block(images + "day-max.png", "4000.000000", "1000.000000") +
                         block(images + "day-max-err.png", "2.000000", "1.000000"));
  for (const char* image : {"day.png", "day-err.png", "day-max.png", "day-max-err.png"}) {
    EXPECT_TRUE(exists(images + image)) << image;
  }

  // Type 1 draws octets only, so --cf MAX yields the single year-max image.
  program_run one = run({"interface", "--cf", "MAX", "r1", "3", "1", "year"});
  EXPECT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(one.out, block(images + "year-max.png", "4000.000000", "1000.000000"));
}

TEST_F(VlgraphBuildersTest, InterfaceFailures) {
  write_instance("3", {"in", "out", "inerr", "outerr"}, {"AVERAGE"});
  // Instance 9 has no file, so last_info fails and its message goes to the standard output before
  // any drawing.
  program_run missing = run({"interface", "r1", "9", "1", "week"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out.rfind("Problem getting last info from " + root_ + "rrd/r1/r1.9.rrd\nERROR: ", 0), 0u)
      << missing.out;
  EXPECT_FALSE(exists(root_ + "www/r1-/r1.9-week.png"));

  // Channels 3 and 4 of the pair at 2: the file of channel 4 is missing.
  program_run pair = run({"interface", "r1", "2", "3", "day"});
  EXPECT_EQ(pair.exit_code, 1);
  EXPECT_EQ(pair.out, "");
  const std::string cause = "ERROR: rrdopen can't open '" + root_ + "rrd/r1/r1.4.rrd'\n";
  EXPECT_EQ(pair.err, "Could not draw " + root_ + "www/r1-/r1.2-day.png\n" + cause + "Could not draw " + root_ +
                          "www/r1-/r1.2-day-err.png\n" + cause);
}

TEST_F(VlgraphBuildersTest, UsageErrorsDrawNothing) {
  // Each case is refused before drawing: a missing operand, an unknown period, a non-numeric type
  // or reference, LAST for --cf, an odd series count, two band legends instead of three, or a
  // double quote in a name or description.
  const strings cases[] = {
      {"interface"},
      {"interface", "r1", "3", "0"},
      {"interface", "r1", "3", "0", "fortnight"},
      {"interface", "r1", "3", "zero", "day"},
      {"interface", "r1", "3", "0", "day", "7k"},
      {"interface", "--cf", "LAST", "r1", "3", "0", "day"},
      {"interface", "r1", "x", "3", "day"},
      {"custom", "r1", "3", "-x", "day", "Bits"},
      {"custom", "r1", "3", "-x", "day", "Bits", "r1|3|in"},
      {"custom", "--bands", "r1", "3", "-x", "day", "ms", "max", "avg"},
      {"custom", "--reference", "high", "r1", "3", "-x", "day", "Bits", "r1|3|in", "In"},
      // A double quote in a name or description would end the command's quoting early.
      {"interface", "r1", "3\" -u 1", "0", "day"},
      {"custom", "r1", "3", "-x\"", "day", "Bits", "r1|3|in", "In"},
      {"custom", "r1", "3", "-x", "day", "Bits", "r1|3|in\"", "In"},
  };
  for (const strings& args : cases) {
    program_run r = run(args);
    EXPECT_EQ(r.exit_code, 1) << args.size();
    EXPECT_EQ(r.out, "");
    // args[0] is the subcommand, so each error must show that subcommand's own usage.
    EXPECT_NE(r.err.find("usage: vlgraph " + args[0]), std::string::npos) << r.err;
  }
  // Usage errors return before the image folder is made.
  EXPECT_FALSE(exists(root_ + "www/r1-"));
}

TEST_F(VlgraphBuildersTest, CustomSeriesAndBands) {
  write_instance("3", {"in", "out", "inerr", "outerr"}, {"AVERAGE"});
  // The quotes in the label and the legend are dropped. The r1|9 series has no file, so the
  // builder leaves it out with a "<br>" message, which gets a line end before the image path.
  program_run series = run({"custom", "r1", "3", "-mix", "day", "\"Bits\"/Second", "r1|3|in", "In: port \"3\"",
                            "r1|9|out", "Out of a missing port", "r1|3|out", "Out"});
  EXPECT_EQ(series.exit_code, 0) << series.err;
  EXPECT_EQ(series.out, "Data File '" + root_ + "rrd/r1/r1.9.rrd' not found. Ignored in graph<br>\n" + root_ +
                            "www/r1-/r1.3-mix-day.png\n");
  EXPECT_TRUE(exists(root_ + "www/r1-/r1.3-mix-day.png"));

  write_instance("Resp2.h", {"min", "avg", "max"}, {"AVERAGE"});
  // With --cf MAX, the "-max" suffix appears in the band image's name.
  program_run bands = run({"custom", "--bands", "--reference", "25", "--cf", "MAX", "r1", "Resp2.h", "-rtt", "week",
                           "ms", "Slowest", "Mean", "Fastest"});
  EXPECT_EQ(bands.exit_code, 0) << bands.err;
  EXPECT_EQ(bands.out, root_ + "www/r1-/r1.Resp2.h-rtt-week-max.png\n");

  // Bands always read their own file, so a missing one ends with exit status 1.
  program_run no_band_file = run({"custom", "--bands", "r1", "Resp2.none", "-rtt", "week", "ms", "a", "b", "c"});
  EXPECT_EQ(no_band_file.exit_code, 1);
  EXPECT_EQ(no_band_file.out.rfind("Problem getting last info from " + root_ + "rrd/r1/r1.Resp2.none.rrd\n", 0), 0u);
}

}  // namespace
