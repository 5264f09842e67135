// Fetch: archive choice, alignment, the ring read and the front end's checks.
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "rrd/rrd.h"
#include "rrd/test_util.h"

namespace {

// Values fetched for source 0, with -1 standing for unknown.
std::vector<double> column(const fetch_result& r) {
  // Maps NaN to -1 so that whole columns compare with EXPECT_EQ, as NaN never equals itself.
  std::vector<double> out;
  for (const auto& row : r.rows) out.push_back(std::isnan(row[0]) ? -1 : row[0]);
  return out;
}

// Feeds GAUGE values 1, 2, 3, ... one per step of 300 s after `start`.
void feed_counting(const std::string& file, long start, int count) {
  // Each update lands on a step boundary, so value i becomes the primary value of the row at start
  // + 300 * i.
  std::vector<std::string> args = {file};
  for (int i = 1; i <= count; i++) args.push_back(std::to_string(start + 300L * i) + ":" + std::to_string(i));
  std::string error;
  ASSERT_EQ(run_update(args, &error), 0) << error;
}

TEST(FetchRange, AlignsToTheRowIntervalAndReadsTheRingInTimeOrder) {
  temp_dir dir;
  std::string file = dir.path("a.rrd");
  make_rrd(file, 300, 3000, {"g,GAUGE,600,U,U"}, {"AVERAGE,1,5,0.5"});
  feed_counting(file, 3000, 8);  // rows 3300..5400 hold 1..8; the ring keeps 4..8
  ASSERT_EQ(stored_current_row(file, 0), 3u);

  // The core's own example: 1000..1000 with a 300 s archive gives 900..1200, two rows.
  fetch_result r = run_fetch_range(file, cf_average, 1000, 1000, 1);
  ASSERT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(r.start, 900);
  EXPECT_EQ(r.end, 1200);
  EXPECT_EQ(r.step, 300u);
  EXPECT_EQ(r.names, std::vector<std::string>{"g"});
  // Both rows lie before 4200, the oldest time the ring keeps, so both are unknown.
  EXPECT_EQ(column(r), (std::vector<double>{-1, -1}));

  struct range_case {
    long start;
    long end;
    std::vector<double> values;
  };
  // With the ring at 4200..5400, 3000..6300 gives 4 unknown rows, the 5 stored ones and 3 unknown
  // after; 100..400 becomes 0..600, as the end rounds up to a whole interval.
  const range_case cases[] = {
      {4500, 5400, {5, 6, 7, 8}},                  // the ring wraps between 6 and 7
      {4200, 5400, {4, 5, 6, 7, 8}},               // the whole ring
      {3600, 4500, {-1, -1, 4, 5}},                // before the oldest row
      {4801, 6000, {6, 7, 8, -1, -1}},            // aligned down to 4800; after the newest row
      {3000, 6300, {-1, -1, -1, -1, 4, 5, 6, 7, 8, -1, -1, -1}},
      {5400, 5400, {8}},
      {100, 400, {-1, -1, -1}},                    // far before: 0, 300, 600
      {90000, 90300, {-1, -1}},                    // far after
  };
  for (const range_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    r = run_fetch_range(file, cf_average, c.start, c.end, 300);
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(column(r), c.values);
    // Both ends are inclusive, so n rows span 300 * (n - 1) seconds.
    EXPECT_EQ(r.end - r.start, long(300 * (c.values.size() - 1)));
  }
}

TEST(FetchRange, ChoosesTheArchiveThatServesBest) {
  temp_dir dir;
  std::string file = dir.path("a.rrd");
  // last_update 37800: the 300 s archives end at 37800, the 3600 s ones at 36000.
  make_rrd(file, 300, 37800, {"g,GAUGE,600,U,U"},
           {"AVERAGE,1,20,0.5", "MAX,12,1,0.5", "AVERAGE,12,100,0.5", "MIN,2,2,0.5", "MIN,2,3,0.5"});
  struct choice_case {
    const char* what;
    int cf;
    long start;
    long end;
    unsigned long step;
    unsigned long chosen_step;
    long chosen_start;
  };
  // Archive spans: 0 covers 31800..37800, 1 32400..36000, 2 -324000..36000, 3 35400..37800 and 4
  // 36000..37800. For 32000..36000 archives 0 and 2 both cover fully, and the interval nearer the
  // wanted step decides; start then aligns down to that interval.
  const choice_case cases[] = {
      // MAX's only archive covers up to 36000; the 1-step AVERAGE covers the hour fully.
      {"full 1-step archive beats partial MAX", cf_max, 34200, 37800, 3600, 300, 34200},
      {"wanted 1000: 300 s is nearer than 3600 s", cf_average, 32000, 36000, 1000, 300, 31800},
      {"wanted 3000: 3600 s is nearer", cf_average, 32000, 36000, 3000, 3600, 28800},
      {"beyond every archive: most coverage", cf_average, 1000, 37800, 300, 3600, 0},
      {"partial MIN: the longer ring covers more, ties go to the earlier", cf_min, 37000, 40000, 600, 300, 36900},
  };
  // For 1000..37800 archive 0 covers 6000 s and archive 2 35000 s, so 3600 s wins and start aligns
  // to 0; for MIN 37000..40000 archives 0, 3 and 4 each cover 800 s, and the tie keeps archive 0.
  for (const choice_case& c : cases) {
    SCOPED_TRACE(c.what);
    fetch_result r = run_fetch_range(file, c.cf, c.start, c.end, c.step);
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.step, c.chosen_step);
    EXPECT_EQ(r.start, c.chosen_start);
  }
}

TEST(FetchRange, NoMatchingArchiveAndUnknownPayloads) {
  temp_dir dir;
  std::string file = dir.path("a.rrd");
  make_rrd(file, 300, 36000, {"a,GAUGE,600,U,U", "b,GAUGE,600,U,U"}, {"MAX,12,10,0.5", "LAST,1,4,0.5"});
  fetch_result r = run_fetch_range(file, cf_average, 30000, 36000, 300);
  EXPECT_EQ(r.status, 0);  // the 1-step LAST archive may serve any function
  std::vector<unsigned char> bytes = read_file(file);
  // The offset skips stat_head, two ds_defs and the first rra_def and lands on the LAST archive's
  // pdps_per_row; with 2 steps a row it no longer qualifies for AVERAGE.
  memcpy(bytes.data() + 120 + 2 * 120 + 112 + 24, "\x02\0\0\0", 4);  // LAST now 2 steps a row
  write_file(file, bytes);
  r = run_fetch_range(file, cf_average, 30000, 36000, 300);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.error, "the RRD does not contain an RRA matching the chosen CF");

  // Any NaN bit pattern reads as unknown.
  image_copy c = load_image(file);
  // The first archive's 10 rows of 2 values come first, so these writes hit the LAST archive's
  // first row: a signalling NaN for source 1 and a negative quiet NaN with a payload for source 0.
  put_u64(bytes.data() + c.row_area + 8 * 2 * 10 + 8, 0x7ff0000000000123ull);
  put_u64(bytes.data() + c.row_area + 8 * 2 * 10, 0xfff8000000abcdefull);
  write_file(file, bytes);
  // bytes still carries the 2-step change, so this reads the LAST archive at 600 s over
  // 34200..36000, 4 rows.
  r = run_fetch_range(file, cf_last, 36000 - 600 * 3, 36000, 600);
  ASSERT_EQ(r.status, 0) << r.error;
  for (const auto& row : r.rows) {
    EXPECT_TRUE(std::isnan(row[0]));
    EXPECT_TRUE(std::isnan(row[1]));
  }
}

TEST(FetchFrontEnd, ChecksInOrderAndServesTheRange) {
  temp_dir dir;
  std::string file = dir.path("a.rrd");
  make_rrd(file, 300, 400000200, {"in,GAUGE,600,U,U", "out,GAUGE,600,U,U"}, {"AVERAGE,1,20,0.5", "MAX,4,5,0.5"});
  std::string error;
  ASSERT_EQ(run_update({file, "400000500:1:2", "400000800:3:4"}, &error), 0) << error;
  std::string missing = dir.path("missing.rrd");
  struct failure_case {
    std::vector<std::string> args;
    std::string text;
  };
  // A -s after the operands with no value reports as unknown, and a bad time wins over the 1980
  // check, which wins over start after end.
  const failure_case cases[] = {
      {{"-s", "foo", file, "AVERAGE"},
       "start time: unknown time reference in 'foo' (use now, start, end or seconds since 1970)"},
      {{"--end", "now-", file, "AVERAGE"}, "end time: missing number after a sign in 'now-'"},
      {{"-x", file, "AVERAGE"}, "unknown option '-x'"},
      {{file, "AVERAGE", "-s"}, "unknown option '-s'"},
      {{"--bogus", file, "AVERAGE"}, "unknown option '--bogus'"},
      {{"-s", "100", "-e", "200", file, "AVERAGE"}, "the first entry to fetch should be after 1980"},
      {{"-s", "400000600", "-e", "400000000", file, "AVERAGE"},
       "start (400000600) should be less than end (400000000)"},
      {{"-s", "start-1h", file, "AVERAGE"}, "the start time cannot refer to itself"},
      {{"-s", "-1h", "-e", "-1h", file, "AVERAGE"}, "start and end times cannot be specified relative to each other"},
      {{"-r", "0", "-s", "400000000", "-e", "400000600", file, "AVERAGE"}, "step must be >= 1 second"},
      {{"-r", "-300", "-s", "400000000", "-e", "400000600", file, "AVERAGE"}, "step must be >= 1 second"},
      {{"-s", "400000000", "-e", "400000600", file}, "not enough arguments"},
      {{"-s", "400000000", "-e", "400000600"}, "not enough arguments"},
      {{"-s", "400000000", "-e", "400000600", file, "average"}, "unknown consolidation function 'average'"},
      {{"-s", "400000000", "-e", "400000600", missing, "AVERAGE"}, "rrdopen can't open '" + missing + "'"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.text);
    fetch_result r = run_fetch(c.args);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.error, c.text);
  }

  // Options after the operands, abbreviated, with '='; end-relative start.
  fetch_result r = run_fetch({file, "AVERAGE", "--res=300", "--start", "end-600", "--e", "400000800"});
  ASSERT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(r.start, 400000200);
  EXPECT_EQ(r.end, 400000800);
  EXPECT_EQ(r.step, 300u);
  EXPECT_EQ(r.names, (std::vector<std::string>{"in", "out"}));
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_TRUE(std::isnan(r.rows[0][0]));
  EXPECT_EQ(r.rows[1], (std::vector<double>{1, 2}));
  EXPECT_EQ(r.rows[2], (std::vector<double>{3, 4}));

  // Equal start and end are accepted; the default end is now, the default start a day before.
  r = run_fetch({"-s", "400000800", "-e", "400000800", file, "AVERAGE"});
  ASSERT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(r.rows.size(), 1u);
  r = run_fetch({file, "MAX"});
  ASSERT_EQ(r.status, 0) << r.error;
  // Alignment only widens the range, so the default day-long span can only grow.
  EXPECT_EQ(r.end - r.start >= 86400, true);
  EXPECT_GT(r.start, 1700000000);
}

}  // namespace
