// Parsing and resolving time expressions.
#include <string>

#include <gtest/gtest.h>

#include "rrd/rrd.h"
#include "rrd/timeexpr.h"

namespace {

// Each text must parse with no problem text, giving the listed reference and an offset in seconds:
// h is 3600, min 60, d 86400 and w 604800, and a bare number is seconds, so "now-1d+30min-15s"
// sums to -86400 + 1800 - 15 = -84615.
TEST(TimeSpec, ParsesReferencesAndOffsets) {
  struct parse_case {
    const char* text;
    time_reference reference;
    int64_t seconds;
    int64_t offset;
  };
  // A text that starts with a sign and has no word yields time_other. A plain number is
  // time_absolute and carries its value in seconds.
  const parse_case cases[] = {
      {"now", time_now, 0, 0},
      {"1700000000", time_absolute, 1700000000, 0},
      {"0", time_absolute, 0, 0},
      {"end-24h", time_end, 0, -86400},
      {"now-1h", time_now, 0, -3600},
      {"start+30min", time_start, 0, 1800},
      {"-2d", time_other, 0, -172800},
      {"+1w", time_other, 0, 604800},
      {"-90", time_other, 0, -90},
      {"now-1d+30min-15s", time_now, 0, -86400 + 1800 - 15},
      {"1700000000+2hours", time_absolute, 1700000000, 7200},
      {"end-3days", time_end, 0, -3 * 86400},
      {"now+1sec", time_now, 0, 1},
      {"now-2weeks", time_now, 0, -2 * 604800},
  };
  for (const parse_case& c : cases) {
    SCOPED_TRACE(c.text);
    time_spec when;
    const char* problem = parse_time_spec(c.text, &when);
    ASSERT_EQ(problem, nullptr) << problem;
    EXPECT_EQ(when.reference, c.reference);
    // seconds is compared only for absolute references. For the other references the case's 0 is
    // never checked.
    if (c.reference == time_absolute) {
      EXPECT_EQ(when.seconds, c.seconds);
    }
    EXPECT_EQ(when.offset, c.offset);
  }
}

// Unknown words and units, empty terms, blanks anywhere, a doubled sign, decimals, exponents and
// numbers too large for the range must all be refused.
TEST(TimeSpec, RefusesAnythingElseWithAProblemText) {
  const char* bad[] = {"",       "yesterday", "now-",          "now-1y",  "now-1m",    "now 1h", "now-h",
                       "1.5",    "12ab",      "end--1h",       "now-1h ", " now",      "noww",   "-",
                       "now+1e3", "99999999999999999999", "now-9999999999999d", "start*2"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    time_spec when;
    const char* problem = parse_time_spec(text, &when);
    ASSERT_NE(problem, nullptr);
    // Only asks for a returned sentence of some length, not for a fixed wording.
    EXPECT_GT(std::string(problem).size(), 10u);
  }
  time_spec when;
  EXPECT_STREQ(parse_time_spec("now-1y", &when), "unknown time unit in 'now-1y' (use s, min, h, d or w)");
  // The parser answers through its return value and leaves the shared error text empty.
  EXPECT_FALSE(error_text_present());
}

// Resolution takes both parsed ends and a fixed now together, and it reports failures through the
// shared error text rather than through a returned string.
TEST(TimeSpec, ResolvesEachEndAgainstTheOther) {
  struct resolve_case {
    const char* start;
    const char* end;
    int64_t expected_start;
    int64_t expected_end;
    const char* error;  // null on success
  };
  const int64_t now = 1800000000;
  // A time_other end counts from the other end. "-2d" against an end of 1700000000 gives
  // 1700000000 - 172800, and "+1h" after a start of 1700000000 gives 1700003600. The two ends may
  // not both lean on each other, and neither may lean on itself.
  const resolve_case cases[] = {
      {"end-24h", "now", now - 86400, now, nullptr},
      {"now-1h", "now", now - 3600, now, nullptr},
      {"1700000000", "start+30min", 1700000000, 1700001800, nullptr},
      {"-2d", "1700000000", 1700000000 - 172800, 1700000000, nullptr},
      {"1700000000", "+1h", 1700000000, 1700003600, nullptr},
      {"1700000000", "1700000000", 1700000000, 1700000000, nullptr},
      {"now", "now-1h", now, now - 3600, nullptr},  // the order is checked by the caller
      {"end-1h", "start+1h", 0, 0, "start and end times cannot be specified relative to each other"},
      {"-1h", "-1h", 0, 0, "start and end times cannot be specified relative to each other"},
      {"start-1h", "now", 0, 0, "the start time cannot refer to itself"},
      {"now-1h", "end", 0, 0, "the end time cannot refer to itself"},
  };
  for (const resolve_case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " .. " + c.end);
    time_spec s;
    time_spec e;
    ASSERT_EQ(parse_time_spec(c.start, &s), nullptr);
    ASSERT_EQ(parse_time_spec(c.end, &e), nullptr);
    int64_t start = 0;
    int64_t end = 0;
    if (c.error == nullptr) {
      ASSERT_EQ(resolve_time_specs(&s, &e, now, &start, &end), 0);
      EXPECT_EQ(start, c.expected_start);
      EXPECT_EQ(end, c.expected_end);
    } else {
      EXPECT_EQ(resolve_time_specs(&s, &e, now, &start, &end), -1);
      ASSERT_TRUE(error_text_present());
      EXPECT_STREQ(error_text_get(), c.error);
      // Clearing keeps one case's text from standing in for the next case's.
      error_text_clear();
    }
  }
}

}  // namespace
