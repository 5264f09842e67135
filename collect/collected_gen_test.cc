/*
 * Tests the generator's text parsers and its checks on a series description. The time and node
 * parsers are each run over a table of texts, comparing the return code and, only on success, the
 * parsed fields. The last test passes one series through several invalid states, expecting result
 * 2 and no file, then an empty time range, which is valid and writes an empty file.
 */
#include "collect/collected_gen.h"

#include <gtest/gtest.h>

#include <string>

#include "collect/collected.h"
#include "collect/collected_test_util.h"

namespace {

// With now fixed, "now-2m" gives 1800000000 - 120 = 1799999880. "now+20000d" adds 1728000000 and
// reaches 3528000000, past INT32_MAX, so it returns 1, as does "2147483648", one past INT32_MAX.
TEST(CollectedGenTest, Times) {
  const time_t now = 1800000000;
  struct Case {
    const char* text;
    int result;
    int32_t time;
  } cases[] = {
      {"1000", 0, 1000},          {"-5", 0, -5},         {"now", 0, 1800000000},   {"now-30", 0, 1799999970},
      {"now-2m", 0, 1799999880},  {"now+1h", 0, 1800003600}, {"now-40d", 0, 1800000000 - 40 * 86400},
      {"now-", 1, 0},             {"now-d", 1, 0},       {"now-1w", 1, 0},         {"now*2", 1, 0},
      {"later", 1, 0},            {"", 1, 0},            {"12x", 1, 0},            {"2147483648", 1, 0},
      {"now+20000d", 1, 0},       {"now--1", 1, 0},
  };
  for (const Case& c : cases) {
    int32_t time = 0;
    EXPECT_EQ(parse_collected_time(c.text, now, &time), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(time, c.time) << c.text;
    }
  }
}

TEST(CollectedGenTest, Nodes) {
  struct Case {
    const char* text;
    int result;
    double value;
    double increment;
  } cases[] = {
      {"10.0.0.1", 0, 0, 0},        {"10.0.0.1=2.5", 0, 2.5, 0},     {"10.0.0.1=-3+0.5", 0, -3, 0.5},
      {"10.0.0.1=1e3-1", 0, 1000, -1}, {"10.0.0.1=1e-3", 0, 0.001, 0}, {"10.0.0.1=", 1, 0, 0},
      {"10.0.0.1=1+", 1, 0, 0},     {"10.0.0.1=inf", 1, 0, 0},       {"10.0.0=1", 1, 0, 0},
  };
  for (const Case& c : cases) {
    collected_node node{};
    EXPECT_EQ(parse_collected_node(c.text, &node), c.result) << c.text;
    if (c.result != 0) continue;
    EXPECT_EQ(node.address, 10u | 1u << 24) << c.text;
    EXPECT_DOUBLE_EQ(node.value, c.value) << c.text;
    EXPECT_DOUBLE_EQ(node.increment, c.increment) << c.text;
  }
}

TEST(CollectedGenTest, RefusesInvalidDescriptions) {
  temp_dir dir;
  const std::string path = dir.file("x");
  collected_series series;
  series.first_end = 1000;
  series.last_end = 2000;
  EXPECT_EQ(write_collected_series(path.c_str(), series, {}), 2);  // no nodes
  series.nodes.push_back({1, 0, 0});
  series.step = 0;
  EXPECT_EQ(write_collected_series(path.c_str(), series, {}), 2);
  series.step = 300;
  collected_write_options options;
  options.partial_bytes = 24;
  EXPECT_EQ(write_collected_series(path.c_str(), series, options), 2);
  EXPECT_FALSE(file_exists(path));
  // Ends 1000, 1300, 1600 and 1900 fit in 1000..2000 with step 300; the next end, 2200, does not.
  EXPECT_EQ(collected_series_records(series), 4);
  series.last_end = 999;  // an end before the start describes no sample
  EXPECT_EQ(collected_series_records(series), 0);
  // Zero records with nodes and a valid step is not an invalid description, so the write succeeds.
  EXPECT_EQ(write_collected_series(path.c_str(), series, {}), 0);
  EXPECT_EQ(read_file(path), "");
}

}  // namespace
