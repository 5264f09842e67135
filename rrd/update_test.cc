// The update operation: argument vector, template, value lists, update strings, and the
// promise that a failed call leaves the file as it was.
#include <getopt.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "rrd/internal.h"
#include "rrd/rrd.h"
#include "rrd/test_util.h"

namespace {

// Three sources of the same kind, named min, avg and max. The tests give them their readings in
// that order.
const std::vector<std::string> three_gauges = {"min,GAUGE,600,U,U", "avg,GAUGE,600,U,U", "max,GAUGE,600,U,U"};

// Each test gets a fresh file in its own temporary directory. As the failure texts below show, the
// file's last update is 1000.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = dir.path("a.rrd");
    make_rrd(file, 300, 1000, three_gauges, {"AVERAGE,1,10,0.5", "MAX,2,5,0.5"});
  }
  temp_dir dir;
  std::string file;
};

// One call that is expected to fail, with its exact failure text.
struct failure_case {
  std::vector<std::string> args;  // "@" stands for the file
  std::string text;               // "@" stands for the file
};

// Replaces every "@" with the file name, so "@missing" names a file that does not exist.
std::string with_file(const std::string& s, const std::string& file) {
  std::string out;
  for (char c : s) {
    if (c == '@') {
      out += file;
    } else {
      out += c;
    }
  }
  return out;
}

// The file is read once, and every case must leave the same bytes, whatever stage the case fails
// at.
TEST_F(UpdateTest, FailuresGiveTheirTextsAndLeaveEveryByteUnchanged) {
  // A time text without digits reads as 0. 2147483648 and the 20-digit number fall outside the
  // file's signed 32-bit range. "--" keeps "-2147483649:..." from being read as an option. The
  // multi-string cases fail after earlier strings were accepted, yet the file must still be
  // unchanged.
  const failure_case cases[] = {
      {{"@"}, "not enough arguments"},
      {{"--template", "min", "@"}, "not enough arguments"},
      {{"--bogus", "@", "1300:1:2:3"}, "unknown option '--bogus'"},
      {{"@", "1300:1:2:3", "-x"}, "unknown option '-x'"},
      {{"@", "1300:1:2:3", "--avalue"}, "unknown option '--avalue'"},
      {{"@", "1300:1:2:3", "-a"}, "unknown option '-a'"},
      {{"-t", "min:avg:max:min", "@", "1300:1:2:3:4"}, "Template contains more DS definitions than RRD"},
      {{"-t", "min:mid", "@", "1300:1:2"}, "unknown DS name 'mid'"},
      {{"-t", "", "@", "1300:1"}, "unknown DS name ''"},
      {{"--avalue", "1:2", "@", "1300:1:2:3"}, "A-Vals contains less DS definitions than RRD"},
      {{"--avalue", "1:2:3:4", "@", "1300:1:2:3"}, "A-Vals contains more DS definitions than RRD"},
      {{"--bvalue", "1:2:3:", "@", "1300:1:2:3"}, "B-Vals contains more DS definitions than RRD"},
      {{"-c", "", "@", "1300:1:2:3"}, "C-Vals contains less DS definitions than RRD"},
      {{"-a", "1:2:3", "-d", "7", "@", "1300:1:2:3"}, "D-Vals contains less DS definitions than RRD"},
      {{"@", "1300:1:2"}, "expected 3 data source readings (got 2) from 1300:1:2:..."},
      {{"@", "1300:1:2:3:4"}, "expected 3 data source readings (got 4) from 1300:1:2:3:4:..."},
      {{"-t", "avg", "@", "1300:1:2"}, "expected 1 data source readings (got 2) from 1300:1:2:..."},
      {{"@", "1000:1:2:3"},
       "illegal attempt to update using time 1000 when last update time is 1000 (minimum one second step)"},
      {{"@", "999:1:2:3"},
       "illegal attempt to update using time 999 when last update time is 1000 (minimum one second step)"},
      {{"@", "abc:1:2:3"},
       "illegal attempt to update using time 0 when last update time is 1000 (minimum one second step)"},
      {{"@", "2147483648:1:2:3"}, "illegal update time 2147483648: beyond the 32-bit time range of the file"},
      {{"@", "99999999999999999999:1:2:3"},
       "illegal update time 99999999999999999999: beyond the 32-bit time range of the file"},
      {{"--", "@", "-2147483649:1:2:3"}, "illegal update time -2147483649: beyond the 32-bit time range of the file"},
      {{"@", "1300:1:2:3", "1600:1:2:3", "1600:4:5:6"},
       "illegal attempt to update using time 1600 when last update time is 1600 (minimum one second step)"},
      {{"@", "1300:1:2:3", "1900:1:2:3", "2500:1:2"}, "expected 3 data source readings (got 2) from 2500:1:2:..."},
      {{"@", "1300:1:2:3", "1900:1:2:3", "5000000000:1:2:3"},
       "illegal update time 5000000000: beyond the 32-bit time range of the file"},
      {{"@missing", "1300:1:2:3"}, "rrdopen can't open '@missing'"},
  };
  const std::vector<unsigned char> before = read_file(file);
  for (const failure_case& c : cases) {
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(with_file(a, file));
    std::string expected = with_file(c.text, file);
    SCOPED_TRACE(expected);
    std::string error;
    EXPECT_EQ(run_update(args, &error), -1);
    EXPECT_EQ(error, expected);
    EXPECT_EQ(read_file(file), before);
  }
}

// 2147483647, the largest signed 32-bit time, is accepted.
TEST_F(UpdateTest, AcceptedStringsMoveLastUpdateAndTimesReadLikeAtol) {
  std::string error;
  ASSERT_EQ(run_update({file, "1300:1:2:3", "1600:4:5:6"}, &error), 0) << error;
  EXPECT_EQ(load_image(file).last_update(), 1600);
  // One second later is enough; leading blanks, a sign and trailing text are read as atol does.
  ASSERT_EQ(run_update({file, "1601:1:2:3", " +1700:1:2:3", "1800xyz:1:2:3"}, &error), 0) << error;
  EXPECT_EQ(load_image(file).last_update(), 1800);
  ASSERT_EQ(run_update({file, "2147483647:1:2:3"}, &error), 0) << error;
  EXPECT_EQ(load_image(file).last_update(), 2147483647);
}

// The stored time must lie between the clock readings taken before and after the call.
TEST_F(UpdateTest, TimeNIsTheCurrentTime) {
  long before = long(time(nullptr));
  std::string error;
  ASSERT_EQ(run_update({file, "N:1:2:3"}, &error), 0) << error;
  long after = long(time(nullptr));
  EXPECT_GE(load_image(file).last_update(), before);
  EXPECT_LE(load_image(file).last_update(), after);
}

TEST_F(UpdateTest, TemplateChoosesSourcesAndLaterFieldWins) {
  std::string error;
  // The update ends the step 900..1200 and starts the next with 100 known seconds.
  ASSERT_EQ(run_update({"--template", "avg", file, "1300:5"}, &error), 0) << error;
  image_copy c = load_image(file);
  // Only avg got a reading: 5 over the 100 seconds since 1200 gives a sum of 500. The row for the
  // step ending at 1200 holds 5 for avg and an unknown value for min.
  EXPECT_EQ(get_f64(c.pdp(1) + pdp_sum_off), 500.0);
  EXPECT_EQ(get_u32(c.pdp(0) + pdp_unknown_secs_off), 100u);  // "U" for min
  EXPECT_EQ(get_u32(c.pdp(2) + pdp_unknown_secs_off), 100u);
  EXPECT_EQ(stored_row(file, 0, 1)[1], 5.0);
  EXPECT_TRUE(std::isnan(stored_row(file, 0, 1)[0]));

  // max is named twice, and its field 3 gives 3 over 100 seconds, a sum of 300. avg adds 2 over
  // 100 seconds to its 500, giving 700.
  ASSERT_EQ(run_update({"-t", "max:avg:max", file, "1400:1:2:3"}, &error), 0) << error;
  c = load_image(file);
  EXPECT_EQ(get_f64(c.pdp(2) + pdp_sum_off), 300.0);  // field 3 overrides field 1
  EXPECT_EQ(get_f64(c.pdp(1) + pdp_sum_off), 700.0);
}

// run_last returns how many integers it read: the time plus three for each requested list.
TEST_F(UpdateTest, ValueListsSetTheCallerIntegers) {
  std::string error;
  ASSERT_EQ(run_update({"-a", "1:-2:3", "--bvalue=10:20:30", "-c", "::7", "-d", "4:5:6", file, "1100:1:2:3"}, &error),
            0)
      << error;
  std::vector<int32_t> v;
  // 13 is the time plus four lists of three values. "::7" stores 0, 0 and 7.
  ASSERT_EQ(run_last({"-a", "x", "-b", "x", "-c", "x", "-d", "x", file}, &v), 13);
  EXPECT_EQ(v, (std::vector<int32_t>{1100, 1, -2, 3, 10, 20, 30, 0, 0, 7, 4, 5, 6}));
  // Without an option its integers stay; the template does not reorder a list.
  ASSERT_EQ(run_update({"-t", "max:min", "-b", "7:8:9", file, "1200:1:2"}, &error), 0) << error;
  // Only A and B are asked for here. A keeps 1, -2 and 3 from the first call, and B holds the new
  // 7, 8 and 9.
  ASSERT_EQ(run_last({"-a", "x", "-b", "x", file}, &v), 7);
  EXPECT_EQ(v, (std::vector<int32_t>{1200, 1, -2, 3, 7, 8, 9}));
}

// On one source, the empty list is a single field, and it stores 0 over the earlier 9.
TEST(UpdateValueList, EmptyListOnOneSourceStoresZero) {
  temp_dir dir;
  std::string file = dir.path("one.rrd");
  make_rrd(file, 300, 1000, {"x,GAUGE,600,U,U"}, {"LAST,1,5,0.5"});
  std::string error;
  ASSERT_EQ(run_update({"-a", "9", file, "1100:1"}, &error), 0) << error;
  ASSERT_EQ(run_update({"-a", "", file, "1200:1"}, &error), 0) << error;
  std::vector<int32_t> v;
  ASSERT_EQ(run_last({"--avalue", file}, &v), 2);
  EXPECT_EQ(v[1], 0);
}

// " -3" reads as -3 because atol skips the blank, and "x" reads as 0. The nine bytes compared
// include the final NUL.
TEST(UpdateValueList, ParsesWholeListsAndCutsTheText) {
  int32_t values[3] = {7, 7, 7};
  char list[] = "12: -3:x";
  EXPECT_EQ(parse_value_list(list, 'A', values, 3), 0);
  EXPECT_EQ(values[0], 12);
  EXPECT_EQ(values[1], -3);
  EXPECT_EQ(values[2], 0);
  EXPECT_EQ(memcmp(list, "12\0 -3\0x", 9), 0);
  // A null list succeeds and leaves both the values and the error text untouched.
  EXPECT_EQ(parse_value_list(nullptr, 'B', values, 3), 0);
  EXPECT_EQ(values[0], 12);
  EXPECT_FALSE(error_text_present());
}

// Two files, updated with the same options placed after and before the operands, must end up byte
// for byte equal.
TEST_F(UpdateTest, OptionsAfterOperandsParseTheSameAndArgumentsAreChangedAsDocumented) {
  std::string other = dir.path("b.rrd");
  make_rrd(other, 300, 1000, three_gauges, {"AVERAGE,1,10,0.5", "MAX,2,5,0.5"});
  std::string error;
  ASSERT_EQ(run_update({file, "1300:1:2:3", "--avalue", "4:5:6", "-t", "max:min:avg"}, &error), 0) << error;
  ASSERT_EQ(run_update({"--avalue", "4:5:6", "-t", "max:min:avg", other, "1300:1:2:3"}, &error), 0) << error;
  EXPECT_EQ(read_file(file), read_file(other));

  // Value-list colons become NUL bytes; template colons are put back.
  char word[] = "update";
  char tmpl_opt[] = "-t";
  char tmpl[] = "max:min:avg";
  char list_opt[] = "-a";
  char list[] = "1:2:3";
  std::vector<char> name(file.begin(), file.end());
  name.push_back('\0');
  char reading[] = "1600:1:2:3";
  char* argv[] = {word, tmpl_opt, tmpl, list_opt, list, name.data(), reading, nullptr};
  // Setting optind to 0 makes GNU getopt start over for a new vector. Setting opterr to 0 keeps it
  // from printing its own message.
  opterr = 0;
  optind = 0;
  // The argument count is 7, not counting the trailing null pointer.
  ASSERT_EQ(update_rrd(7, argv), 0);
  EXPECT_STREQ(tmpl, "max:min:avg");
  EXPECT_EQ(memcmp(list, "1\0" "2\0" "3", 6), 0);
  EXPECT_STREQ(reading, "1600:1:2:3");  // update strings are copied before they are cut
}

TEST_F(UpdateTest, FailureAfterAcceptedStringsWritesNoRows) {
  // The first two strings complete rows of both archives; the third fails.
  const std::vector<unsigned char> before = read_file(file);
  std::string error;
  // The third string fails after the first two have completed rows of both archives, yet nothing
  // reaches the file.
  EXPECT_EQ(run_update({file, "1300:1:2:3", "1900:4:5:6", "2200:1:2"}, &error), -1);
  EXPECT_EQ(error, "expected 3 data source readings (got 2) from 2200:1:2:...");
  EXPECT_EQ(read_file(file), before);
  // The same strings without the bad one do change rows and header.
  ASSERT_EQ(run_update({file, "1300:1:2:3", "1900:4:5:6"}, &error), 0) << error;
  EXPECT_NE(read_file(file), before);
}

// A file whose type or function name is not one of the known ones opens; the update
// reports it only when it needs it, and leaves the file unchanged.
TEST(UpdateUnknownNames, TypeAndFunctionTextsAndUnchangedFile) {
  temp_dir dir;
  std::string file = dir.path("a.rrd");
  make_rrd(file, 300, 1200, {"a,GAUGE,600,U,U", "b,GAUGE,600,U,U"}, {"AVERAGE,1,10,0.5", "MAX,2,5,0.5"});
  std::vector<unsigned char> good = read_file(file);
  image_copy c = load_image(file);
  std::string error;

  std::vector<unsigned char> bytes = good;
  // Overwrites the ten-byte type text of source b with an unknown name.
  memcpy(bytes.data() + 120 + 120 + 20, "WEIRD\0\0\0\0\0", 10);  // type of source b
  write_file(file, bytes);
  // The failure text depends on b's reading: an unknown reading gives this text, and a number
  // gives the next one. Either way the file stays as written.
  EXPECT_EQ(run_update({file, "1300:1:U"}, &error), -1);
  EXPECT_EQ(error, "unknown date aquisition function 'WEIRD'");
  EXPECT_EQ(run_update({file, "1300:1:2"}, &error), -1);
  EXPECT_EQ(error, "rrd contains unknown DS type : 'WEIRD'");
  EXPECT_EQ(read_file(file), bytes);

  bytes = good;
  const size_t max_def = 120 + 2 * 120 + 112;
  memcpy(bytes.data() + max_def, "MEDIAN\0", 7);  // function of archive 1
  write_file(file, bytes);
  ASSERT_EQ(run_update({file, "1300:1:2"}, &error), 0) << error;  // no step end: no function needed
  bytes = read_file(file);
  // 1500 ends a step, so consolidation needs archive 1's function and fails on the unknown name.
  EXPECT_EQ(run_update({file, "1500:1:2"}, &error), -1);
  EXPECT_EQ(error, "unknown consolidation function 'MEDIAN'");
  EXPECT_EQ(read_file(file), bytes);
  // A known primary value meeting a known value under construction gives the other text.
  put_f64(bytes.data() + c.cdp_prep + (1 * 2 + 0) * cdp_prep_size + cdp_value_off, 4.0);
  write_file(file, bytes);
  EXPECT_EQ(run_update({file, "1500:1:2"}, &error), -1);
  EXPECT_EQ(error, "Unknown cf MEDIAN");
  EXPECT_EQ(read_file(file), bytes);
}

// A text left in the shared error slot before the call must not be taken as the call's own
// failure.
TEST_F(UpdateTest, StaleErrorTextDoesNotFailAnUpdate) {
  error_text_set("left over by a careless caller");
  opterr = 0;
  optind = 0;
  std::vector<char> name(file.begin(), file.end());
  name.push_back('\0');
  char word[] = "update";
  char reading[] = "1300:1:2:3";
  char* argv[] = {word, name.data(), reading, nullptr};
  EXPECT_EQ(update_rrd(3, argv), 0);
  // Clears the leftover text so that later tests start clean.
  error_text_clear();
  EXPECT_EQ(load_image(file).last_update(), 1300);
}

// Each case rebuilds the file and lets the update write only budget bytes: 48 row bytes, then 4 +
// 336 + 480 + 8 header bytes, 876 in all. A budget of 24 lets the first archive's row through and
// stops the second's. A budget of 387 leaves 339 header bytes, one short of the end of pdp_prep at
// 340.
TEST_F(UpdateTest, WriteFailuresNameWhatDidNotReachTheFile) {
  // One string ends the step at 1200, a row end of both archives (two rows of 24 bytes, in
  // separate rings); the header sections follow: live_head 4, pdp_prep 3 * 112,
  // cdp_prep 2 * 3 * 80, rra_ptr 2 * 4 bytes.
  const long rows = 2 * 24;
  const long pdp = rows + 4;
  const long cdp = pdp + 3 * 112;
  const long ptr = cdp + 2 * 3 * 80;
  struct fault_case {
    long budget;
    const char* text;
  };
  const fault_case cases[] = {
      {0, "writing rrd"},
      {24, "writing rrd"},
      {rows - 1, "writing rrd"},
      {rows, "fwrite live_head to rrd"},
      {rows + 3, "fwrite live_head to rrd"},
      {pdp, "ftwrite pdp_prep to rrd"},
      {cdp - 1, "ftwrite pdp_prep to rrd"},
      {cdp, "ftwrite cdp_prep to rrd"},
      {ptr, "fwrite rra_ptr to rrd"},
      {ptr + 7, "fwrite rra_ptr to rrd"},
      {ptr + 8, ""},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.budget);
    std::string one = dir.path("fault.rrd");
    unlink(one.c_str());
    make_rrd(one, 300, 1000, three_gauges, {"AVERAGE,1,10,0.5", "MAX,2,5,0.5"});
    write_fault_budget = c.budget;
    std::string error;
    int result = run_update({one, "1300:1:2:3"}, &error);
    // The budget is reset at once, so a failed expectation cannot leave later writes limited.
    write_fault_budget = -1;
    // Only the full budget of 876 bytes succeeds, and it leaves the error text empty.
    EXPECT_EQ(result, c.text[0] == '\0' ? 0 : -1);
    EXPECT_EQ(error, c.text);
  }
}

}  // namespace
