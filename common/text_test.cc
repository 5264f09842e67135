/*
 * Checks each text helper against fixed inputs and exact expected results: in-place trimming and
 * splitting of C strings, integer recognition, page and duration formatting, field extraction,
 * percent-encoding, the warning decoration and the collect file reset. Printed output is read back
 * through test_support::capture. The tests set process-wide state themselves: QUERY_STRING, the
 * warning strings and settings.collectfile.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/settings.h"
#include "common/test_support.h"

using test_support::capture;

namespace {

// Only a final '\n' is removed, so "a\nb" is unchanged and "x\r\n" keeps its '\r'.
TEST(StripNewline, RemovesOnlyATrailingLineFeedAndReportsLastIndex) {
  struct {
    const char* input;
    const char* after;
    int result;
  } cases[] = {
      {"\n", "", 0},        {"abc", "abc", 2},    {"", "", -1},
      {"ab\n", "ab", 2},    {"a\nb", "a\nb", 2},  {"x\r\n", "x\r", 2},
  };
  for (const auto& c : cases) {
    char buffer[16];
    // The input is copied into a writable buffer because strip_newline writes into it.
    snprintf(buffer, sizeof buffer, "%s", c.input);
    EXPECT_EQ(strip_newline(buffer), c.result) << c.input;
    EXPECT_STREQ(buffer, c.after);
  }
}

// For "ab,c,,def" the empty field between two commas comes out as "". The last field has no comma,
// so its scan stops at the limit 9 and returns 10, which is limit + 1.
TEST(CutField, SplitsARecordInPlace) {
  char record[] = "ab,c,,def";
  int limit = static_cast<int>(strlen(record));
  int next = cut_field(record, 0, limit, ',');
  EXPECT_EQ(next, 3);
  EXPECT_STREQ(record, "ab");
  int third = cut_field(record, next, limit, ',');
  EXPECT_STREQ(record + next, "c");
  int fourth = cut_field(record, third, limit, ',');
  EXPECT_STREQ(record + third, "");
  int end = cut_field(record, fourth, limit, ',');
  EXPECT_STREQ(record + fourth, "def");
  EXPECT_EQ(end, limit + 1);
}

// With start 1 and limit 4 the scan stops at index 4, terminates there and returns 5, leaving
// index 5 untouched.
TEST(CutField, StopsAtTheLimitWhenTheCharacterIsMissing) {
  char record[] = "abcdef";
  EXPECT_EQ(cut_field(record, 1, 4, '|'), 5);
  EXPECT_EQ(record[4], '\0');
  EXPECT_STREQ(record + 1, "bcd");
  EXPECT_EQ(record[5], 'f');
}

TEST(IsInteger, AcceptsOptionalMinusAndDigitsOnly) {
  struct {
    const char* text;
    bool integer;
  } cases[] = {{"-12", true}, {"007", true}, {"0", true},  {"", false},  {"-", false},
               {"1a", false}, {"+1", false}, {"--1", false}, {" 1", false}, {"1-", false}};
  for (const auto& c : cases) EXPECT_EQ(is_integer(c.text) != 0, c.integer) << c.text;
}

TEST(PrintPage, HeaderOnlyWhenQueryStringExists) {
  unsetenv("QUERY_STRING");
  {
    capture cap;
    print_page("hello");
    EXPECT_EQ(cap.out(), "<HTML>\nhello\n</HTML>\n");
  }
  // print_page tests only that the variable exists, not its value.
  setenv("QUERY_STRING", "", 1);  // an empty value counts as present
  {
    capture cap;
    print_page("hi");
    EXPECT_EQ(cap.out(),
              "Content-type: text/html\n\n<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN//2.0\">\n"
              "<HTML>\nhi\n</HTML>\n");
  }
  unsetenv("QUERY_STRING");
}

TEST(DurationText, HoursDaysAndPlural) {
  struct {
    uint32_t seconds;
    const char* text;
  } cases[] = {
      {0, "0 Hrs 00 Mins 00 Secs"},
      {59, "0 Hrs 00 Mins 59 Secs"},
      {3599, "0 Hrs 59 Mins 59 Secs"},
      {86399, "23 Hrs 59 Mins 59 Secs"},
      {86400, "1 day, 0:00:00"},
      {2 * 86400 - 1, "1 day, 23:59:59"},
      {200000, "2 days, 7:33:20"},
      {4294967295u, "49710 days, 6:28:15"},
  };
  // 4294967295, the largest uint32_t, still fits: 49710 days with 6:28:15 left over.
  for (const auto& c : cases) EXPECT_STREQ(duration_text(c.seconds), c.text) << c.seconds;
}

TEST(GetField, FieldsByFirstDelimiterCharacter) {
  struct {
    const char* text;
    const char* delimiter;
    int n;
    int result;
    const char* field;
  } cases[] = {
      {"12,ab", ",", 1, 1, "ab"}, {"12", ",", 1, 0, ""},       {"12", ",", 0, 1, "12"},
      {"", ",", 0, 1, ""},        {"a,,b", ",", 1, 1, ""},     {"a,,b", ",", 2, 1, "b"},
      {"a;b,c", ";,", 1, 1, "b,c"}, {"key value x", " ", 0, 1, "key"}, {"a,b", ",", 3, 0, ""},
  };
  for (const auto& c : cases) {
    char dest[32];
    // Filling dest with 'X' proves that a terminator is written on every path, including the 0
    // returns.
    memset(dest, 'X', sizeof dest);
    EXPECT_EQ(get_field(dest, sizeof dest, c.text, c.delimiter, c.n), c.result) << c.text;
    EXPECT_STREQ(dest, c.field) << c.text << " n=" << c.n;
  }
}

TEST(GetField, CutsToTheDestination) {
  char dest[4];
  // A 4-byte dest keeps 3 characters plus the terminator.
  EXPECT_EQ(get_field(dest, sizeof dest, "abcdef,g", ",", 0), 1);
  EXPECT_STREQ(dest, "abc");
}

// It expects the initial decoration, so nothing earlier in the process may call plain_warnings.
// The plain form stays set for later tests.
TEST(Warnings, DecorationAndPlainSwitch) {
  EXPECT_STREQ(warning_prefix, "<FONT COLOR=\"#FF0000\">");
  EXPECT_STREQ(warning_suffix, "</FONT><BR>");
  plain_warnings();
  EXPECT_STREQ(warning_prefix, "");
  EXPECT_STREQ(warning_suffix, "\n");
}

TEST(UrlEncode, ReservedControlAndHighBytes) {
  EXPECT_STREQ(url_encode("AZaz09!$'()*,-./_"), "AZaz09!$'()*,-./_");
  // Bytes above 0x7A such as '~', '{', '|' and '}' are encoded along with '%' and the space.
  EXPECT_STREQ(url_encode("a b~%{|}"), "a%20b%7E%25%7B%7C%7D");
  EXPECT_STREQ(url_encode("\"#&+:;<=>?@[\\]^`"),
               "%22%23%26%2B%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60");
  EXPECT_STREQ(url_encode("\x01\t\x7f\x80\xff"), "%01%09%7F%80%FF");
  EXPECT_STREQ(url_encode(""), "");
}

TEST(UrlEncode, InputBeyondTheLimitIsCut) {
  // 4196 blanks give only the first 4096 encoded as "%20", which is 12288 characters.
  std::string blanks(url_encode_limit + 100, ' ');
  std::string encoded = url_encode(blanks.c_str());
  EXPECT_EQ(encoded.size(), url_encode_limit * 3);
}

TEST(ResetCollectFile, CreatesOrEmptiesAndReportsFailure) {
  test_support::temp_dir dir;
  std::string name = dir / "Collect";
  test_support::write_file(name, "old content");
  // settings.collectfile points into name, so name must outlive the calls.
  settings.collectfile = name.c_str();
  {
    capture cap;
    EXPECT_EQ(reset_collect_file(), 0);
    EXPECT_EQ(cap.out(), "");
  }
  EXPECT_EQ(test_support::read_file(name), "");

  // The missing parent directories make the open fail, so the message and result 1 are expected.
  std::string missing = dir / "no/such/dir/Collect";
  settings.collectfile = missing.c_str();
  capture cap;
  EXPECT_EQ(reset_collect_file(), 1);
  EXPECT_EQ(cap.out(), "Could not open '" + missing + "'\n");
  // Resetting to "" keeps the setting from pointing into strings destroyed when the test ends.
  settings.collectfile = "";
}

}  // namespace
