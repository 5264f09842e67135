// vlrrd's command line: outputs, exit statuses and refusals.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/testkit.h"
#include "rrd/test_util.h"

namespace {

// exit_code is -1 when vlrrd did not exit normally in time.
using testkit::run_result;

// Runs vlrrd with the arguments, bounded to 30 seconds.
run_result vlrrd(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {testkit::program_path("vlrrd")};
  argv.insert(argv.end(), args.begin(), args.end());
  testkit::run_options options;
  options.timeout_ms = 30000;
  return testkit::run_program(argv, options);
}

TEST(Vlrrd, CreateUpdateLastFetchWorkedExample) {
  temp_dir dir;
  std::string file = dir.path("ping.rrd");
  run_result r = vlrrd({"create", file, "--step", "300", "--start", "1700000100", "--source", "min,GAUGE,600,U,U",
                             "--source", "avg,GAUGE,600,U,U", "--source", "max,GAUGE,600,U,U", "--archive",
                             "AVERAGE,1,600,0.5", "--archive", "MAX,12,10,0.5"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");

  r = vlrrd({"update", file, "--avalue", "77:0:0", "1700000400:1:2.5:4", "1700000700:2:3:6"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");

  r = vlrrd({"last", "--avalue", "--confacs", file});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "1700000700 77 0 0\n3 600\n5\n");
  r = vlrrd({"last", file});
  EXPECT_EQ(r.out, "1700000700\n3 600\n");

  r = vlrrd({"fetch", "-s", "1700000100", "-e", "1700000700", file, "AVERAGE"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "1700000100 1700000700 300 3\n"
            "min avg max\n"
            "1700000100: nan nan nan\n"
            "1700000400: 1 2.5 4\n"
            "1700000700: 2 3 6\n");

  r = vlrrd({"show", file});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("step_secs: 300"), std::string::npos);
  EXPECT_NE(r.out.find("last_update: 1700000700"), std::string::npos);
  EXPECT_NE(r.out.find("source 0: name min, type GAUGE, max_gap 600, min_rate U, max_rate U"), std::string::npos);
  EXPECT_NE(r.out.find("archive 1: cf MAX, pdps_per_row 12, row_count 10"), std::string::npos);
  // Rows in time order: the two known rows are the newest of archive 0.
  size_t first = r.out.find("  1700000400: 1 2.5 4\n");
  size_t second = r.out.find("  1700000700: 2 3 6\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(second, first + strlen("  1700000400: 1 2.5 4\n"));
}

TEST(Vlrrd, FailuresPrintTheErrorAndExitWithTheirStatus) {
  temp_dir dir;
  std::string file = dir.path("a.rrd");
  std::string missing = dir.path("missing.rrd");
  ASSERT_EQ(vlrrd({"create", file, "--step", "300", "--start", "1700000000", "--source", "x,COUNTER,600,U,U",
                        "--archive", "LAST,1,5,0.5"})
                .exit_code,
            0);
  struct failure_case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const failure_case cases[] = {
      {{"update", file, "1700000000:1"}, 1,
       "ERROR: illegal attempt to update using time 1700000000 when last update time is 1700000000 (minimum one second "
       "step)\n"},
      {{"update", file}, 1, "ERROR: not enough arguments\n"},
      {{"update", missing, "N:1"}, 1, "ERROR: rrdopen can't open '" + missing + "'\n"},
      {{"last", missing}, 2, "ERROR: rrdopen can't open '" + missing + "'\n"},
      {{"last"}, 1, "ERROR: please specify an rrd\n"},
      {{"last", "--bogus", file}, 1, "ERROR: unknown option '--bogus'\n"},
      {{"fetch", file}, 1, "ERROR: not enough arguments\n"},
      {{"fetch", file, "MEDIAN"}, 1, "ERROR: unknown consolidation function 'MEDIAN'\n"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.err);
    run_result r = vlrrd(c.args);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{}, {"bogus"}, {"show"}}) {
    run_result r = vlrrd(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("usage: vlrrd create FILE --step SECS", 0), 0u) << r.err;
  }
}

TEST(Vlrrd, CreateRefusesBadDefinitionsAndExistingFiles) {
  temp_dir dir;
  std::string file = dir.path("a.rrd");
  const std::vector<std::string> good_source = {"--source", "in,COUNTER,600,U,U"};
  const std::vector<std::string> good_archive = {"--archive", "AVERAGE,1,600,0.5"};
  struct refusal_case {
    std::vector<std::string> definition;  // replaces the good source and archive
    std::string message_part;
  };
  const refusal_case cases[] = {
      {{"--source", "abcdefghijklmnopqrst,GAUGE,600,U,U", "--archive", "AVERAGE,1,600,0.5"}, "1 to 19"},
      {{"--source", "in,gauge,600,U,U", "--archive", "AVERAGE,1,600,0.5"}, "unknown date aquisition function 'gauge'"},
      {{"--source", "in,GAUGE,600,U,U", "--archive", "MEDIAN,1,600,0.5"}, "unknown consolidation function 'MEDIAN'"},
      {{"--source", "in,GAUGE,0,U,U", "--archive", "AVERAGE,1,600,0.5"}, "MAX_GAP"},
      {{"--source", "in,GAUGE,600,U,U", "--archive", "AVERAGE,0,600,0.5"}, "PDPS_PER_ROW and ROW_COUNT"},
      {{"--source", "in,GAUGE,600,U,U", "--archive", "AVERAGE,1,0,0.5"}, "PDPS_PER_ROW and ROW_COUNT"},
      {{"--source", "in,GAUGE,600,U,U", "--archive", "AVERAGE,1,600,1.5"}, "MAX_UNKNOWN_RATIO"},
      {{"--source", "in,GAUGE,600,x,U", "--archive", "AVERAGE,1,600,0.5"}, "MIN_RATE and MAX_RATE"},
      {{"--source", "in,GAUGE,600", "--archive", "AVERAGE,1,600,0.5"}, "NAME,TYPE,MAX_GAP,MIN_RATE,MAX_RATE"},
      {{"--source", "in,GAUGE,600,U,U", "--source", "in,GAUGE,600,U,U", "--archive", "AVERAGE,1,600,0.5"},
       "given twice"},
      {{"--source", "in,GAUGE,600,U,U", "--archive", "AVERAGE,1,4294967295,0.5"}, "larger than"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.message_part);
    std::vector<std::string> args = {"create", file, "--step", "300"};
    args.insert(args.end(), c.definition.begin(), c.definition.end());
    run_result r = vlrrd(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("ERROR: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message_part), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(file).empty());  // nothing left behind
  }
  // Usage errors: no step, no source, no archive, a zero step.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"create", file, "--source", "in,GAUGE,600,U,U", "--archive", "AVERAGE,1,5,0.5"},
           {"create", file, "--step", "300", "--archive", "AVERAGE,1,5,0.5"},
           {"create", file, "--step", "300", "--source", "in,GAUGE,600,U,U"},
           {"create", "--step", "300", "--source", "in,GAUGE,600,U,U", "--archive", "AVERAGE,1,5,0.5"}}) {
    EXPECT_EQ(vlrrd(args).exit_code, 1);
    EXPECT_TRUE(read_file(file).empty());
  }
  run_result r = vlrrd({"create", file, "--step", "0", "--source", "in,GAUGE,600,U,U", "--archive",
                             "AVERAGE,1,5,0.5"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "ERROR: --step '0' must be a whole number of seconds from 1\n");

  std::vector<std::string> args = {"create", file, "--step", "300"};
  args.insert(args.end(), good_source.begin(), good_source.end());
  args.insert(args.end(), good_archive.begin(), good_archive.end());
  ASSERT_EQ(vlrrd(args).exit_code, 0);
  const std::vector<unsigned char> made = read_file(file);
  r = vlrrd(args);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "ERROR: '" + file + "' already exists; it is not overwritten\n");
  EXPECT_EQ(read_file(file), made);
}

TEST(Vlrrd, MakesTheFilesThePackageWrites) {
  temp_dir dir;
  const std::vector<std::vector<std::string>> shapes = {
      {"--source", "min,GAUGE,600,U,U", "--source", "avg,GAUGE,600,U,U", "--source", "max,GAUGE,600,U,U"},
      {"--source", "in,COUNTER,600,U,U", "--source", "out,COUNTER,600,U,U", "--source", "inerr,COUNTER,600,U,U",
       "--source", "outerr,COUNTER,600,U,U"},
      {"--source", "in,GAUGE,600,0,100"},
      {"--source", "x,GAUGE,600,U,U"},
  };
  int n = 0;
  for (const auto& shape : shapes) {
    std::string file = dir.path("f" + std::to_string(n++) + ".rrd");
    std::vector<std::string> args = {"create", file, "--step", "300"};
    args.insert(args.end(), shape.begin(), shape.end());
    for (const char* archive : {"AVERAGE,1,600,0.5", "AVERAGE,6,700,0.5", "MAX,24,775,0.5", "MIN,288,797,0.5"}) {
      args.push_back("--archive");
      args.push_back(archive);
    }
    run_result r = vlrrd(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // A new file reads as holding no data yet and takes an update at once.
    std::string reading = "N";
    for (size_t d = 0; d < shape.size() / 2; d++) reading += ":" + std::to_string(d + 1);
    r = vlrrd({"update", file, reading});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    r = vlrrd({"last", "--confacs", "--step", file});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(" 300\n" + std::to_string(shape.size() / 2) + " 600\n7\n"), std::string::npos) << r.out;
  }
}

}  // namespace
