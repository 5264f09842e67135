// The last-update query.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "rrd/rrd.h"
#include "rrd/test_util.h"

namespace {

// The fixture has three GAUGE sources, step 300 and start 1000, and its first archive has 600
// rows. One update at 1300 sets lists A to D to 1:2:3, 4:5:6, 7:8:9 and 10:11:12, so each block in
// the output can be told apart.
class LastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = dir.path("a.rrd");
    make_rrd(file, 300, 1000, {"min,GAUGE,600,U,U", "avg,GAUGE,600,U,U", "max,GAUGE,600,U,U"},
             {"AVERAGE,1,600,0.5", "MAX,12,775,0.5", "AVERAGE,6,700,0.5"});
    std::string error;
    ASSERT_EQ(run_update({"-a", "1:2:3", "-b", "4:5:6", "-c", "7:8:9", "-d", "10:11:12", file, "1300:1:2:3"}, &error),
              0)
        << error;
  }
  temp_dir dir;
  std::string file;
};

TEST_F(LastTest, OptionsSelectBlocksInAFixedOrder) {
  struct query_case {
    std::vector<std::string> args;  // "@" is the file
    std::vector<int32_t> values;
    int mask;  // -1: not written
  };
  // Mask 5 is bit 0 for the two AVERAGE archives plus bit 2 for MAX. The "-s x" cases show that
  // short options swallow the next argument, "--conf" and "--st" show that abbreviations work, and
  // "ignored" shows that arguments after the file are not read.
  const query_case cases[] = {
      {{"@"}, {1300}, -1},
      {{"--avalue", "--step", "--confacs", "@"}, {1300, 1, 2, 3, 300}, 5},
      {{"--dvalue", "--avalue", "@"}, {1300, 1, 2, 3, 10, 11, 12}, -1},
      {{"@", "--step", "--cvalue", "--bvalue"}, {1300, 4, 5, 6, 7, 8, 9, 300}, -1},
      {{"-s", "x", "-a", "y", "@"}, {1300, 1, 2, 3, 300}, -1},
      {{"--avalue", "--avalue", "--conf", "--st", "@", "ignored"}, {1300, 1, 2, 3, 300}, 5},
      {{"-a", "x", "-b", "x", "-c", "x", "-d", "x", "-s", "x", "-f", "x", "@"},
       {1300, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 300},
       5},
  };
  for (const query_case& c : cases) {
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a == "@" ? file : a);
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<int32_t> values;
    uint32_t ds_count = 0;
    uint32_t rows = 0;
    // The mask starts at -1 so the test can see that a query without --confacs leaves it
    // untouched.
    int mask = -1;
    std::string error;
    ASSERT_EQ(run_last(args, &values, &ds_count, &mask, &rows, &error), int(c.values.size())) << error;
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(ds_count, 3u);
    // 600 is the row count of archive 0, and it is reported whatever options are given.
    EXPECT_EQ(rows, 600u);
    EXPECT_EQ(mask, c.mask);
    EXPECT_EQ(error, "");
  }
}

// -1 comes from argument handling before any file is opened, and -2 from open_rrd, whose text is
// passed on unchanged.
TEST_F(LastTest, FailuresAndTheirResults) {
  struct failure_case {
    std::vector<std::string> args;
    int result;
    std::string text;
  };
  std::string missing = dir.path("missing.rrd");
  std::string junk = dir.path("junk.rrd");
  // The file has a valid signature followed by version 0003, so the refusal comes from the version
  // check.
  write_file(junk, {'R', 'R', 'D', 0, '0', '0', '0', '3', 0});
  const failure_case cases[] = {
      {{}, -1, "please specify an rrd"},
      {{"--avalue"}, -1, "please specify an rrd"},
      {{"--bogus", file}, -1, "unknown option '--bogus'"},
      {{file, "-x"}, -1, "unknown option '-x'"},
      {{file, "-a"}, -1, "unknown option '-a'"},
      {{missing}, -2, "rrdopen can't open '" + missing + "'"},
      {{"--step", junk}, -2, "cant handle RRD file version 0003"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<int32_t> values;
    std::string error;
    EXPECT_EQ(run_last(c.args, &values, nullptr, nullptr, nullptr, &error), c.result);
    EXPECT_EQ(error, c.text);
  }
}

TEST_F(LastTest, UnknownFunctionAddsNoBitAndNoText) {
  std::vector<unsigned char> bytes = read_file(file);
  // Offset 120 skips the static header and 3 * 120 skips the source definitions. A further 112
  // reaches archive 1's definition, whose function name MAX becomes a name outside cf_names.
  memcpy(bytes.data() + 120 + 3 * 120 + 112, "MEDIAN\0", 7);  // archive 1
  write_file(file, bytes);
  std::vector<int32_t> values;
  int mask = -1;
  std::string error;
  EXPECT_EQ(run_last({"--confacs", file}, &values, nullptr, &mask, nullptr, &error), 1);
  // Only the AVERAGE bit of archives 0 and 2 remains, and the unknown name sets no error text. The
  // result is 1 because only the time is stored in values.
  EXPECT_EQ(mask, 1);
  EXPECT_EQ(error, "");
}

}  // namespace
