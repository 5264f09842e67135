/*
 * Tests the value and time axis choosers against fixed cases: round ranges and grid steps for data
 * with and without limits, a bounded count of grid lines at extreme magnitudes, SI-prefixed
 * labels, and time labels and ticks that fall on local boundaries. The time tests run under a
 * fixture that sets TZ to UTC and restores it afterwards, so the expected ticks do not depend on
 * the machine's zone.
 */
#include "graph/axis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// Formats into a 64-byte buffer, ample for the short labels checked here, and returns a
// std::string so that EXPECT_EQ compares text rather than pointers.
std::string label(const value_axis& axis, double v) {
  char text[64];
  format_value_label(axis, v, text, sizeof text);
  return text;
}

// Every case uses 200 pixels and no limits, so the range follows from the data alone. For example,
// 0..7.3e6 gets a step of 2e6 and is widened to 8e6, the next whole step above the data.
TEST(ValueAxisTest, ChoosesRoundRangesThatHoldTheData) {
  const struct {
    double low, high;
    double expect_lower, expect_upper, expect_step;
  } cases[] = {
      {0, 7.3e6, 0, 8e6, 2e6},
      {1.2e6, 7.3e6, 0, 8e6, 2e6},     // rates start from zero
      {-3, 7, -4, 8, 2},
      {-50, -10, -50, 0, 10},
      {0, 0, 0, 1, 0.2},               // a flat zero line still gets a range
      {NAN, NAN, 0, 1, 0.2},           // no data at all
      {0, 0.037, 0, 0.04, 0.01},
  };
  for (const auto& c : cases) {
    value_axis axis;
    choose_value_axis(c.low, c.high, nullptr, nullptr, 200, &axis);
    EXPECT_DOUBLE_EQ(axis.lower, c.expect_lower) << c.low << ".." << c.high;
    EXPECT_DOUBLE_EQ(axis.upper, c.expect_upper) << c.low << ".." << c.high;
    // Streaming low..high into each failure message shows which case failed.
    EXPECT_DOUBLE_EQ(axis.grid_step, c.expect_step) << c.low << ".." << c.high;
  }
}

TEST(ValueAxisTest, KeepsGivenLimitsUnlessTheDataGoesBeyond) {
  double lower = 0, upper = 100;
  value_axis axis;
  choose_value_axis(12, 40, &lower, &upper, 200, &axis);
  EXPECT_DOUBLE_EQ(axis.lower, 0);
  EXPECT_DOUBLE_EQ(axis.upper, 100);
  choose_value_axis(12, 140, &lower, &upper, 200, &axis);
  EXPECT_DOUBLE_EQ(axis.lower, 0);
  EXPECT_DOUBLE_EQ(axis.upper, 150);  // beyond the limit: rounded up like a free end
  // Only a lower limit is given here. The data at -8.6e6 lies below it, so that end widens to
  // -1e7. The free upper end rounds 9.9e6 up to 1e7.
  lower = -2e6;
  choose_value_axis(-8.6e6, 9.9e6, &lower, nullptr, 200, &axis);
  EXPECT_DOUBLE_EQ(axis.lower, -1e7);
  EXPECT_DOUBLE_EQ(axis.upper, 1e7);
  lower = 0;
  lower = 50;
  choose_value_axis(60, 70, &lower, nullptr, 200, &axis);
  EXPECT_DOUBLE_EQ(axis.lower, 50);  // no forced zero below a given lower limit
  EXPECT_GE(axis.upper, 70);
}

// These cases include a span of 2 at 1e16, below the spacing of nearby doubles, and spans near the
// largest double. All must still give 1 to 20 grid lines and a finite width.
TEST(ValueAxisTest, GridLinesStayFewForExtremeRanges) {
  const double cases[][2] = {{1e16, 1e16 + 2}, {-1e300, 1e300}, {5e-300, 6e-300}, {1e308, 1.7e308}, {-1.7e308, 1.7e308}};
  for (const auto& c : cases) {
    value_axis axis;
    choose_value_axis(c[0], c[1], nullptr, nullptr, 200, &axis);
    std::vector<double> lines = value_axis_lines(axis);
    EXPECT_GE(lines.size(), 1u) << c[0] << ".." << c[1];
    EXPECT_LE(lines.size(), 20u) << c[0] << ".." << c[1];
    // With the ±1e300 clamps the axis must reach at least 1e300 in magnitude but need not cover
    // data beyond it, since a range out to ±1.7e308 would make upper - lower overflow to infinity.
    EXPECT_LE(axis.lower, std::fmax(c[0], -1e300));
    EXPECT_GE(axis.upper, std::fmin(c[1], 1e300));
    EXPECT_TRUE(std::isfinite(axis.upper - axis.lower));
  }
}

// Limits of ±1.7e308 differ by more than the largest double. So this asks only that the chosen
// range stay finite and have grid lines, not that the limits be kept.
TEST(ValueAxisTest, HugeLimitsStayFinite) {
  double lower = -1.7e308, upper = 1.7e308;
  value_axis axis;
  choose_value_axis(1, 2, &lower, &upper, 200, &axis);
  EXPECT_TRUE(std::isfinite(axis.upper - axis.lower));
  EXPECT_FALSE(value_axis_lines(axis).empty());
}

// The prefix follows the axis chosen for the range, not the single value. On the 0..1.5e6 axis,
// 5e5 reads "0.5 M" rather than "500 k".
TEST(ValueAxisTest, LabelsCarrySiPrefixes) {
  value_axis axis;
  choose_value_axis(0, 7.3e6, nullptr, nullptr, 200, &axis);
  EXPECT_EQ(label(axis, 0), "0");
  EXPECT_EQ(label(axis, 2e6), "2 M");
  EXPECT_EQ(label(axis, 8e6), "8 M");
  choose_value_axis(0, 1.5e6, nullptr, nullptr, 200, &axis);
  EXPECT_EQ(label(axis, 5e5), "0.5 M");
  choose_value_axis(0, 750, nullptr, nullptr, 200, &axis);
  EXPECT_EQ(label(axis, 200), "200");
  choose_value_axis(0, 0.037, nullptr, nullptr, 200, &axis);
  EXPECT_EQ(label(axis, 0.01), "10 m");
  choose_value_axis(0, 3.2e9, nullptr, nullptr, 200, &axis);
  EXPECT_EQ(label(axis, 1e9), "1 G");
  choose_value_axis(-2e3, 1e3, nullptr, nullptr, 200, &axis);
  EXPECT_EQ(label(axis, -1.5e3), "-1.5 k");
  EXPECT_STREQ(si_prefix(-6), "\xC2\xB5");
  EXPECT_STREQ(si_prefix(12), "T");
}

class TimeAxisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    // An unset TZ and an empty one can differ for localtime, so had_ records which it was, and
    // TearDown unsets TZ instead of setting it to "".
    saved_ = tz != nullptr ? tz : "";
    had_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    // tzset makes the C library reread TZ; without it the change need not reach localtime.
    tzset();
  }
  void TearDown() override {
    if (had_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

// Spans of about a day, a week, a month and a year, all ending at the same moment and drawn over
// 500 pixels, must pick the hour, weekday, day or month format and give 3 to 13 labels.
TEST_F(TimeAxisTest, LabelsSuitTheSpan) {
  const time_t end = 1765497600;  // 2025-12-12 00:00 UTC
  const struct {
    long span;
    const char* format;  // hours, days or months
  } cases[] = {
      {30 * 3600L, "%H:%M"},
      {180 * 3600L, "%a %d"},
      {720 * 3600L, "%b %d"},
      {8640 * 3600L, "%b"},
  };
  for (const auto& c : cases) {
    time_axis axis;
    choose_time_axis(end - c.span, end, 500, &axis);
    EXPECT_STREQ(axis.label_format, c.format) << c.span;
    std::vector<time_t> labels = time_axis_ticks(axis, end - c.span, end, true);
    EXPECT_GE(labels.size(), 3u) << c.span;
    EXPECT_LE(labels.size(), 13u) << c.span;
  }
}

TEST_F(TimeAxisTest, TicksFallOnLocalBoundaries) {
  // Start lies 1234 seconds past a whole hour, so the first labelled tick must be rounded forward
  // to a whole step rather than taken at start.
  const time_t start = 1765497600 - 30 * 3600 + 1234;
  const time_t end = 1765497600;
  time_axis axis;
  choose_time_axis(start, end, 500, &axis);
  for (time_t t : time_axis_ticks(axis, start, end, true)) {
    // In UTC a local boundary is a whole multiple of major_step counted from the epoch.
    EXPECT_EQ(t % axis.major_step, 0);
    EXPECT_GE(t, start);
    EXPECT_LE(t, end);
  }
  // Monthly labels on the first of each month; weekly ones on Mondays.
  time_axis monthly{0, 0, 1, "%b"};
  for (time_t t : time_axis_ticks(monthly, end - 360 * 86400L, end, true)) {
    struct tm utc;
    gmtime_r(&t, &utc);
    EXPECT_EQ(utc.tm_mday, 1);
    EXPECT_EQ(utc.tm_hour, 0);
  }
  // The epoch fell on a Thursday, so weekly ticks on Mondays cannot be plain multiples of 7 days
  // from the epoch; the axis must align them to the weekday.
  time_axis weekly{86400, 7 * 86400, 0, "%b %d"};
  for (time_t t : time_axis_ticks(weekly, end - 30 * 86400L, end, true)) {
    struct tm utc;
    gmtime_r(&t, &utc);
    EXPECT_EQ(utc.tm_wday, 1);
  }
  // The POSIX zone "CET-1" is one hour east of UTC, so local boundaries fall one hour before the
  // UTC ones, and t + 3600 must be a whole multiple of the step.
  setenv("TZ", "CET-1", 1);
  tzset();
  for (time_t t : time_axis_ticks(axis, start, end, true)) EXPECT_EQ((t + 3600) % axis.major_step, 0);
}

}  // namespace
