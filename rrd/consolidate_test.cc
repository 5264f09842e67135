// Readings become rates, rates fill primary steps, primary values fill rows.
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "rrd/internal.h"
#include "rrd/rrd.h"
#include "rrd/test_util.h"

namespace {

// Each case gives two reading texts, the expected difference a minus b, and what the two buffers
// must hold afterwards; a null a_after means the buffers are not checked.
struct diff_case {
  const char* a;
  const char* b;
  double expected;  // NaN for unknown
  const char* a_after;
  const char* b_after;
};

TEST(DecimalDiff, ExactDifferencesOfDigitRuns) {
  const std::string digits31(31, '7');
  const std::string nines30(30, '9');
  const diff_case cases[] = {
      {"5", "4294967290", -4294967285.0, "5", "4294967290"},
      {"160", "100", 60.0, "160", "100"},
      {"100", "100", 0.0, "100", "100"},
      {"0", "999", -999.0, "0", "999"},
      {"12.9", "10", 2.0, "12", "10"},
      {"-5", "+3", 2.0, "-5", "+3"},
      {"abc12def", "x2", 10.0, "abc12", "x2"},
      {"9007199254740999", "9007199254740993", 6.0, "9007199254740999", "9007199254740993"},
      {"1000000000000000000000", "999999999999999999999", 1.0, nullptr, nullptr},
      {nines30.c_str(), "1", 1e30, nullptr, nullptr},
      {"1", nines30.c_str(), -1e30, nullptr, nullptr},
      {digits31.c_str(), "1", NAN, nullptr, nullptr},
      {"1", digits31.c_str(), NAN, nullptr, nullptr},
      {"x", "5", NAN, nullptr, nullptr},
      {"5", "", NAN, nullptr, nullptr},
  };
  for (const diff_case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " - " + c.b);
    std::string a = c.a;
    std::string b = c.b;
    // The texts are copied into writable strings because the a_after and b_after columns show
    // decimal_diff can shorten its inputs in place. For example, "12.9" becomes "12" and the
    // result is 12 - 10 = 2.
    double got = decimal_diff(a.data(), b.data());
    // NaN never compares equal, so unknown results are checked with isnan rather than EXPECT_EQ.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(got, c.expected);
    }
    if (c.a_after != nullptr) {
      EXPECT_STREQ(a.c_str(), c.a_after);
      EXPECT_STREQ(b.c_str(), c.b_after);
    }
  }
}

// Compares bytes with memcmp rather than using ==, so that -0 against 0 and NaN results must match
// atof exactly too.
TEST(ReadingValue, MatchesAtofBitForBit) {
  std::vector<std::string> texts = {"0", "-0", "+7", "12", "12.9", "0.1", "-3.25", ".5", "5.", "1.", "-", ".", "",
                                    "abc", "12abc", "1e5", "1E-3", "0x1A", " 42", "\t7.5", "inf", "nan",
                                    "9007199254740993", "9007199254740992", "12345678901234567890", "1.2.3",
                                    "0.0000000000000000000001", "0.00000000000000000000001", "123456789.123456789"};
  // Pseudo-random decimals of every length, with a fixed seed.
  uint64_t seed = 12345;
  // Each pass advances the seed and builds a text from separate bit ranges of it: an optional
  // minus sign, 0 to 11 integer digits and 0 to 13 fraction digits. The fixed start keeps every
  // run checking the same 20000 texts.
  for (int i = 0; i < 20000; i++) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    std::string t = (seed >> 60) % 3 == 0 ? "-" : "";
    int int_digits = int((seed >> 8) % 12);
    int frac_digits = int((seed >> 16) % 14);
    uint64_t digits = seed;
    for (int k = 0; k < int_digits; k++, digits /= 7) t += char('0' + digits % 10);
    if (frac_digits > 0) t += ".";
    for (int k = 0; k < frac_digits; k++, digits = digits * 31 + 7) t += char('0' + (digits >> 20) % 10);
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    double expected = atof(t.c_str());
    double got = reading_value(t.c_str());
    EXPECT_EQ(memcmp(&expected, &got, sizeof got), 0) << "'" << t << "': " << got << " vs " << expected;
  }
}

// One reading of one source within a primary step: what reaches pdp_prep.
struct reading_case {
  const char* what;
  const char* source;        // NAME,TYPE,MAX_GAP,MIN_RATE,MAX_RATE
  const char* previous;      // last_reading before, or null to keep "U"
  int interval;              // seconds since the last update (the step is 3600)
  const char* value;
  double pdp_sum;            // NaN: the seconds went to unknown_secs instead
  const char* last_reading;  // after the update
};

// Each case starts from a fresh file whose creation time is a step boundary, so before the update
// no seconds are unknown. pdp_sum is rate times seconds. For example, a counter going from
// 4294967290 to 5 is taken to have wrapped at 32 bits: 5 + 4294967296 - 4294967290 = 11 over 300
// s, a rate of 11/300 and a sum of 11.
TEST(Reading, RatesByTypeWrapsLimitsAndLastReading) {
  const std::string digits31 = std::string(31, '8');
  const reading_case cases[] = {
      {"counter 32-bit wrap", "x,COUNTER,600,U,U", "4294967290", 300, "5", 11.0, "5"},
      {"derive goes negative", "x,DERIVE,600,U,U", "4294967290", 300, "5", -4294967285.0, "5"},
      {"counter beyond 2^53 exact", "x,COUNTER,600,U,U", "9007199254740993", 300, "9007199254740999", 6.0,
       "9007199254740999"},
      {"difference is not divided by time", "x,DIFFERENCE,600,U,U", "100", 300, "160", 60.0 * 300, "160"},
      {"gauge times interval", "x,GAUGE,600,U,U", nullptr, 300, "7", 2100.0, "U"},
      {"gauge decimal", "x,GAUGE,600,U,U", nullptr, 100, "0.25", 25.0, "U"},
      {"absolute is the amount", "x,ABSOLUTE,600,U,U", nullptr, 300, "600", 600.0, "U"},
      {"counter decimal text cut", "x,COUNTER,600,U,U", "10", 300, "12.9", 2.0, "12"},
      {"counter 31 digits unknown", "x,COUNTER,600,U,U", "10", 300, digits31.c_str(), NAN,
       "88888888888888888888888888888"},
      {"counter without previous", "x,COUNTER,600,U,U", nullptr, 300, "50", NAN, "50"},
      {"previous UNKN counts as none", "x,COUNTER,600,U,U", "UNKN", 300, "50", NAN, "50"},
      {"unknown reading", "x,COUNTER,600,U,U", "10", 300, "U", NAN, "U"},
      {"unknown word reading", "x,GAUGE,600,U,U", nullptr, 300, "UNKNOWN", NAN, "U"},
      {"gap beyond max_gap", "x,GAUGE,600,U,U", nullptr, 601, "7", NAN, "U"},
      {"gap at max_gap", "x,GAUGE,600,U,U", nullptr, 600, "7", 4200.0, "U"},
      {"rate above max", "x,GAUGE,600,0,10", nullptr, 300, "10.5", NAN, "U"},
      {"rate at max", "x,GAUGE,600,0,10", nullptr, 300, "10", 3000.0, "U"},
      {"rate below min", "x,DERIVE,600,0,U", "10", 300, "7", NAN, "7"},
      {"counter rate above max", "x,COUNTER,600,U,1", "0", 300, "301", NAN, "301"},
  };
  for (const reading_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    std::string file = dir.path("a.rrd");
    make_rrd(file, 3600, 3600 * 1000, {c.source}, {"AVERAGE,1,4,0.5"});
    // The stored last_reading is overwritten directly in the file's bytes. The field is zeroed
    // first so that the shorter text is NUL-terminated inside it.
    if (c.previous != nullptr) {
      std::vector<unsigned char> bytes = read_file(file);
      image_copy img = load_image(file);
      unsigned char* field = bytes.data() + img.pdp_prep + pdp_last_reading_off;
      memset(field, 0, pdp_last_reading_size);
      memcpy(field, c.previous, strlen(c.previous));
      write_file(file, bytes);
    }
    std::string error;
    ASSERT_EQ(run_update({file, std::to_string(3600 * 1000 + c.interval) + ":" + c.value}, &error), 0) << error;
    image_copy img = load_image(file);
    const unsigned char* pdp = img.pdp(0);
    // When the reading is unknown, all interval seconds must land in unknown_secs and the sum must
    // stay 0.
    if (std::isnan(c.pdp_sum)) {
      EXPECT_EQ(get_u32(pdp + pdp_unknown_secs_off), uint32_t(c.interval));
      EXPECT_EQ(get_f64(pdp + pdp_sum_off), 0.0);
    } else {
      EXPECT_EQ(get_u32(pdp + pdp_unknown_secs_off), 0u);
      EXPECT_DOUBLE_EQ(get_f64(pdp + pdp_sum_off), c.pdp_sum);
    }
    EXPECT_STREQ(reinterpret_cast<const char*>(pdp + pdp_last_reading_off), c.last_reading);
    // The rest of the field is NUL bytes.
    for (size_t k = strlen(c.last_reading); k < pdp_last_reading_size; k++) EXPECT_EQ(pdp[k], 0) << k;
  }
}

// Step 300 and start 1000, with two gauges: g allows a 600 s gap and u only 150 s. The first
// update stays inside the step that ends at 1200. The second crosses that boundary and so produces
// row 1.
TEST(Steps, WithinAStepNothingIsWrittenAcrossOneTheValueIsWeighted) {
  temp_dir dir;
  std::string file = dir.path("a.rrd");
  make_rrd(file, 300, 1000, {"g,GAUGE,600,U,U", "u,GAUGE,150,U,U"}, {"AVERAGE,1,5,0.5"});
  // At creation the 100 seconds of the step before 1000 are unknown.
  image_copy c = load_image(file);
  // 1000 % 300 = 100, the seconds between the step start at 900 and the creation time.
  EXPECT_EQ(get_u32(c.pdp(0) + pdp_unknown_secs_off), 100u);
  const std::vector<unsigned char> rows_before(c.bytes.begin() + long(c.row_area), c.bytes.end());

  std::string error;
  ASSERT_EQ(run_update({file, "1100:3:U"}, &error), 0) << error;
  c = load_image(file);
  // g at rate 3 for 100 s gives 300. u's reading is U, so its 100 seconds add to the 100 already
  // unknown, making 200.
  EXPECT_EQ(get_f64(c.pdp(0) + pdp_sum_off), 300.0);
  EXPECT_EQ(get_u32(c.pdp(0) + pdp_unknown_secs_off), 100u);
  EXPECT_EQ(get_u32(c.pdp(1) + pdp_unknown_secs_off), 200u);
  // A step that has not ended must leave every stored row byte unchanged.
  EXPECT_EQ(std::vector<unsigned char>(c.bytes.begin() + long(c.row_area), c.bytes.end()), rows_before);
  EXPECT_EQ(stored_current_row(file, 0), 0u);

  // 1100 -> 1250: pre 100 s, span 300, post 50 s. g: (300 + 100 * 6) / (300 - 100) = 4.5.
  ASSERT_EQ(run_update({file, "1250:6:6"}, &error), 0) << error;
  c = load_image(file);
  // current_row moves from 0 to 1 before the finished row is stored, so the first row written is
  // index 1.
  EXPECT_EQ(stored_current_row(file, 0), 1u);
  std::vector<double> row = stored_row(file, 0, 1);
  EXPECT_DOUBLE_EQ(row[0], 4.5);
  EXPECT_TRUE(std::isnan(row[1]));  // 200 unknown seconds exceed u's max_gap of 150
  EXPECT_EQ(get_f64(c.pdp(0) + pdp_sum_off), 300.0);  // 50 s at rate 6
  EXPECT_EQ(get_u32(c.pdp(0) + pdp_unknown_secs_off), 0u);
}

// Feeds one primary value per step (a GAUGE update at every step boundary).
void feed(const std::string& file, long first_time, int step, const std::vector<std::string>& values) {
  std::vector<std::string> args = {file};
  // Time stamps are first_time, first_time + step and so on, all passed in one run_update call.
  for (size_t i = 0; i < values.size(); i++) args.push_back(std::to_string(first_time + long(i) * step) + ":" + values[i]);
  std::string error;
  ASSERT_EQ(run_update(args, &error), 0) << error;
}

// A row is known while its unknown steps make up no more than max_unknown_ratio of pdps_per_row.
// Here 6/12 = 0.5 is still known, but 7/12 is not.
TEST(Rows, UnknownShareDecidesWhetherARowIsKnown) {
  temp_dir dir;
  std::string file = dir.path("a.rrd");
  // Rows of 12 steps of 300 s; the file starts at a row boundary.
  make_rrd(file, 300, 3600 * 100, {"g,GAUGE,300,U,U"}, {"AVERAGE,12,3,0.5"});
  std::vector<std::string> values;
  for (int i = 0; i < 6; i++) values.push_back("U");
  for (int i = 1; i <= 6; i++) values.push_back(std::to_string(i));
  for (int i = 0; i < 7; i++) values.push_back("U");
  for (int i = 1; i <= 5; i++) values.push_back("9");
  for (int i = 0; i < 12; i++) values.push_back("U");
  // Feeding starts one step after creation, so the 12 values of each group fill exactly one row.
  // The 36 values fill rows 1, 2 and then row 0 after the ring wraps.
  feed(file, 3600 * 100 + 300, 300, values);
  EXPECT_DOUBLE_EQ(stored_row(file, 0, 1)[0], 3.5);  // 6 unknown: (1+...+6) / 6
  EXPECT_TRUE(std::isnan(stored_row(file, 0, 2)[0]));  // 7 unknown
  EXPECT_TRUE(std::isnan(stored_row(file, 0, 0)[0]));  // all unknown, after the ring wrapped
  EXPECT_EQ(stored_current_row(file, 0), 0u);
}

// Each file has rows of 3 steps of 100 s, starting at 3000, which is a row boundary. The three
// values therefore form exactly the first row, index 1.
TEST(Rows, FunctionsKeepTheirValue) {
  struct function_case {
    const char* cf;
    std::vector<std::string> values;  // three steps
    double expected;
  };
  // The unknown steps are skipped by each function. AVERAGE of {1, 2, U} is 3/2 = 1.5, since 1/3
  // unknown is within 0.5. {1, U, U} has 2/3 unknown and is stored as NaN.
  const function_case cases[] = {
      {"MAX", {"3", "U", "8"}, 8.0},
      {"MAX", {"9", "2", "7"}, 9.0},
      {"MIN", {"5", "2", "7"}, 2.0},
      {"MIN", {"U", "-4", "3"}, -4.0},
      {"LAST", {"4", "8", "U"}, 8.0},
      {"LAST", {"U", "5", "6"}, 6.0},
      {"AVERAGE", {"1", "2", "U"}, 1.5},
      {"AVERAGE", {"1", "U", "U"}, NAN},
      {"AVERAGE", {"U", "U", "U"}, NAN},
      {"MAX", {"U", "U", "U"}, NAN},
  };
  for (const function_case& c : cases) {
    SCOPED_TRACE(std::string(c.cf) + " " + c.values[0] + "," + c.values[1] + "," + c.values[2]);
    temp_dir dir;
    std::string file = dir.path("a.rrd");
    make_rrd(file, 100, 3000, {"g,GAUGE,100,U,U"}, {std::string(c.cf) + ",3,2,0.5"});
    feed(file, 3100, 100, c.values);
    std::vector<double> row = stored_row(file, 0, 1);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(row[0]));
    } else {
      EXPECT_EQ(row[0], c.expected);
    }
  }
}

// The NaN is written into the value of the row under construction before any update. The row of 4
// and 6 must average to 5, so that starting value is not mixed into the result.
TEST(Rows, AnyNaNUnderConstructionIsUnknown) {
  temp_dir dir;
  std::string file = dir.path("a.rrd");
  make_rrd(file, 100, 3000, {"g,GAUGE,100,U,U"}, {"AVERAGE,2,3,0.5"});
  std::vector<unsigned char> bytes = read_file(file);
  image_copy c = load_image(file);
  put_u64(bytes.data() + c.cdp_prep + cdp_value_off, 0x7ff0000000000001ull);  // a signalling NaN
  write_file(file, bytes);
  feed(file, 3100, 100, {"4", "6"});
  EXPECT_EQ(stored_row(file, 0, 1)[0], 5.0);
}

// Start 3400 with rows of 4 × 100 s gives a row interval of 400. 3400 % 400 = 200, which is 2
// steps. The first row then gets two readings, for the steps ending 3500 and 3600, and has 2/4 =
// 0.5 > 0.25 unknown.
TEST(Rows, CreatedFileCountsTheStepsBeforeItsStartAsUnknown) {
  temp_dir dir;
  std::string file = dir.path("a.rrd");
  // Start 2 steps into a row of 4 steps: those 2 steps are unknown, so with a ratio of 0.25
  // the first row stays unknown while the next one is known.
  make_rrd(file, 100, 3400, {"g,GAUGE,100,U,U"}, {"AVERAGE,4,3,0.25"});
  EXPECT_EQ(get_u32(load_image(file).cdp(0, 0) + cdp_unknown_pdps_off), 2u);
  feed(file, 3500, 100, {"1", "1", "2", "2", "2", "2"});
  EXPECT_TRUE(std::isnan(stored_row(file, 0, 1)[0]));
  EXPECT_EQ(stored_row(file, 0, 2)[0], 2.0);
}

// One update that passes many step ends must leave exactly the file that one update per
// step leaves: same rows, same ring positions, same rows under construction.
TEST(Rows, ALongGapEqualsOneUpdatePerStep) {
  // Each case creates two identical files with step 60. One file receives a single update spanning
  // `steps` step ends, and the other receives one update per step. The two files must then be
  // byte-identical.
  struct gap_case {
    const char* what;
    std::vector<std::string> archives;
    long start;   // creation time (step 60)
    int steps;    // step ends passed
    const char* value;
  };
  const gap_case cases[] = {
      {"within the first row", {"AVERAGE,10,4,0.5"}, 6000, 7, "0.1"},
      {"a few rows", {"AVERAGE,3,5,0.5", "MAX,2,4,0.5", "MIN,1,6,0.5", "LAST,4,3,0.9"}, 6000, 11, "0.1"},
      {"mid-row start", {"AVERAGE,7,5,0.5", "MAX,5,3,0.5"}, 6000 + 60 * 3, 40, "2.5"},
      {"ring wraps many times", {"AVERAGE,1,5,0.5", "AVERAGE,3,4,0.5", "LAST,2,3,0.5"}, 6000, 200, "0.3"},
      {"unknown values", {"AVERAGE,3,5,0.5", "MAX,2,4,0.9"}, 6000, 23, "U"},
      {"large rows", {"AVERAGE,400,3,0.5", "MIN,1,700,0.5"}, 6000, 1500, "0.7"},
  };
  for (const gap_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    std::string one = dir.path("one.rrd");
    std::string many = dir.path("many.rrd");
    // max_gap allows the long gap, so the single update's value is known too.
    std::string source = std::string("g,GAUGE,") + std::to_string(60 * (c.steps + 2)) + ",U,U";
    make_rrd(one, 60, c.start, {source}, c.archives);
    make_rrd(many, 60, c.start, {source}, c.archives);
    // This rounds the creation time down to its step and adds one step. For example, 6180 gives
    // 6240.
    long first_end = c.start - c.start % 60 + 60;
    // Bring both to a step boundary first, so that every later step is whole.
    feed(one, first_end, 60, {c.value});
    feed(many, first_end, 60, {c.value});
    std::string error;
    ASSERT_EQ(run_update({one, std::to_string(first_end + 60L * c.steps) + ":" + c.value}, &error), 0) << error;
    feed(many, first_end + 60, 60, std::vector<std::string>(size_t(c.steps), c.value));
    // The whole files are compared, which includes last_update, the prep areas, every row and
    // every current_row.
    EXPECT_EQ(read_file(one), read_file(many));
  }
}

// Step 1 from time 1 to 2147483647 crosses 2147483646 step ends. The max_gap of 4294967295 keeps
// that gap known, so every row in both rings holds 4.
TEST(Rows, HugeGapTouchesEachRingRowOnce) {
  temp_dir dir;
  std::string file = dir.path("a.rrd");
  // A one-second step and a gap of about 2^31 seconds: far more step ends than rows.
  make_rrd(file, 1, 1, {"g,GAUGE,4294967295,U,U"}, {"AVERAGE,1,5,0.5", "MAX,1000,3,0.5"});
  std::string error;
  ASSERT_EQ(run_update({file, "2147483647:4"}, &error), 0) << error;
  for (uint32_t r = 0; r < 5; r++) EXPECT_EQ(stored_row(file, 0, r)[0], 4.0) << r;
  for (uint32_t r = 0; r < 3; r++) EXPECT_EQ(stored_row(file, 1, r)[0], 4.0) << r;
  // 2147483646 step ends: current_row advanced by that many modulo 5.
  EXPECT_EQ(stored_current_row(file, 0), 2147483646u % 5);
  // The MAX archive finishes a row at each multiple of 1000 up to 2147483647, which is 2147483
  // rows. 2147483 % 3 = 2.
  EXPECT_EQ(stored_current_row(file, 1), (2147483647u / 1000) % 3);
}

}  // namespace
