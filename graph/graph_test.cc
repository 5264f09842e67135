/*
 * Exercises graph_engine end to end on small round-robin files written by write_test_rrd in a
 * temporary directory. draw builds the argument vector, resets getopt and the error text, runs the
 * engine, and copies out the PRINT texts, sizes and error text so that each test compares plain
 * values. The fixture's file has two data sources with ten known rows ending at last_update.
 * command() puts the image path, the PNG format and the fixture's range before each test's
 * elements.
 */
#include "graph/graph.h"

#include <cairo.h>
#include <getopt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "graph/test_dir.h"
#include "graph/test_rrd_file.h"
#include "rrd/rrd.h"

namespace {

const double U = NAN;
constexpr int32_t last_update = 1765497600;  // a multiple of 300 and of 86400
constexpr long step = 300;

struct engine_run {
  int result = 0;
  std::vector<std::string> prints;
  bool results_null = true;
  // These start at 10 so the failure tests can see that a failed run leaves the sizes unchanged.
  int width = 10;
  int height = 10;
  std::string error;
};

engine_run draw(std::vector<std::string> args) {
  // argv[0] must be "graph". The strings in args back the char pointers, so args has to live
  // through the call.
  args.insert(args.begin(), "graph");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  engine_run run;
  char** results = nullptr;
  error_text_clear();
  // Both are reset as graph.h asks, because a previous run leaves getopt's state behind.
  opterr = 0;
  optind = 0;
  run.result = graph_engine(static_cast<int>(args.size()), argv.data(), &results, &run.width,
                            &run.height);
  run.results_null = results == nullptr;
  for (char** r = results; r != nullptr && *r != nullptr; ++r) run.prints.push_back(*r);
  free_graph_results(results);
  // The error text is copied before it is cleared, so no test sees an error left over from
  // another.
  if (error_text_present()) run.error = error_text_get();
  error_text_clear();
  return run;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class GraphEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    file = dir.file("r1.3.rrd");
    // Ten known rows before last_update: in = 1..10 in time order, the newest unknown;
    // out = 100 everywhere, unknown in the third row.
    long first = last_update - 9 * step;
    ASSERT_EQ(write_test_rrd(file, step, last_update, {"in", "out"},
                             {{"AVERAGE", 1, 50, 49}, {"MAX", 1, 50, 49}},
                             [first](int ds, long t) {
                               if (t < first) return U;
                               long k = (t - first) / step;  // 0..9
                               if (ds == 0) return k == 9 ? U : static_cast<double>(k + 1);
                               return k == 2 ? U : 100.0;
                             }),
              0);
    // The range starts ten steps back, so the graph's ten rows match the ten stored rows: in reads
    // 1..9 and then unknown.
    range = {"--start", std::to_string(last_update - 10 * step), "--end",
             std::to_string(last_update)};
  }
  std::vector<std::string> command(std::vector<std::string> elements) {
    std::vector<std::string> args = {dir.file("g.png"), "-a", "PNG"};
    args.insert(args.end(), range.begin(), range.end());
    args.insert(args.end(), elements.begin(), elements.end());
    return args;
  }
  test_dir dir;
  std::string file;
  std::vector<std::string> range;
};

TEST_F(GraphEngineTest, PrintsMaxAverageLastAndMinOfKnownData) {
  engine_run run = draw(command({"DEF:in=" + file + ":in:AVERAGE", "DEF:out=" + file + ":out:AVERAGE",
                                 "AREA:in#00FF00:In", "PRINT:in:MAX:%lf", "PRINT:in:AVERAGE:%lf",
                                 "PRINT:in:LAST:%lf", "PRINT:in:MIN:%.1lf",
                                 "PRINT:out:AVERAGE:%.0lf", "PRINT:out:LAST:out %le"}));
  ASSERT_EQ(run.result, 0) << run.error;
  // For in, MAX is 9, the mean is 45 / 9 = 5, LAST is the newest known 9 and MIN is 1. out has
  // nine rows of 100, printed once as %.0lf and once in %le form.
  EXPECT_EQ(run.prints, (std::vector<std::string>{"9.000000", "5.000000", "9.000000", "1.0",
                                                  "100", "out 1.000000e+02"}));
  EXPECT_TRUE(file_exists(dir.file("g.png")));
}

TEST_F(GraphEngineTest, CdefAddsChannelsCountingUnknownAsZero) {
  engine_run run = draw(command(
      {"DEF:in1=" + file + ":in:AVERAGE", "DEF:in2=" + file + ":out:AVERAGE",
       "CDEF:in=in1,UN,0,in1,IF,in2,UN,0,in2,IF,+", "CDEF:raw=in1,in2,+",
       "CDEF:bits=in,8,*", "LINE2:in#0000FF:sum", "PRINT:in:MAX:%.1lf", "PRINT:in:MIN:%.1lf",
       "PRINT:in:LAST:%.1lf", "PRINT:raw:MIN:%.1lf", "PRINT:bits:MAX:%.1lf",
       "PRINT:raw:AVERAGE:%.2lf"}));
  // The mean of raw is (101 + 102 + 104 + ... + 109) = 842 over 8 rows, which is 105.25. bits is
  // in times 8, so its MAX is 109 * 8 = 872.
  ASSERT_EQ(run.result, 0) << run.error;
  // in: 101, 102, 3 (out unknown), 104 ... 109, 100 (in unknown).
  // raw leaves the rows with an unknown channel unknown: its mean is over 8 rows.
  EXPECT_EQ(run.prints, (std::vector<std::string>{"109.0", "3.0", "100.0", "101.0", "872.0",
                                                  "105.25"}));
}

TEST_F(GraphEngineTest, ReadsARingThatWrappedInTimeOrder) {
  // 20 rows whose newest sits at ring position 5: the oldest 14 rows lie after it.
  std::string wrapped = dir.file("wrapped.rrd");
  // Row r (1 oldest .. 20 newest) holds the value r and is written for time oldest + (r - 1) *
  // step.
  long oldest = last_update - 19 * step;
  ASSERT_EQ(write_test_rrd(wrapped, step, last_update, {"x"}, {{"AVERAGE", 1, 20, 5}},
                           [oldest](int, long t) { return static_cast<double>((t - oldest) / step + 1); }),
            0);
  // With the newest row at position 5, row r sits at position (r + 5) mod 20. Rows 14 and 15 lie
  // at 19 and 0, on either side of the ring's end.
  const struct {
    long from_row, to_row;  // rows (1 oldest .. 20 newest) shown
    const char* expected;   // LAST, MIN, AVERAGE
  } cases[] = {
      {1, 20, "20 1 10.5"},
      {12, 17, "17 12 14.5"},  // crosses the ring's end: positions 17, 18, 19, 0, 1, 2
      {14, 15, "15 14 14.5"},
      {3, 8, "8 3 5.5"},
  };
  for (const auto& c : cases) {
    // The start lies one step before row from_row's time, so the graph's first row is from_row and
    // its last is to_row. For {12, 17}, rows 12..17 average (12 + 17) / 2 = 14.5.
    range = {"-s", std::to_string(oldest + (c.from_row - 2) * step), "-e",
             std::to_string(oldest + (c.to_row - 1) * step)};
    engine_run run = draw(command({"DEF:x=" + wrapped + ":x:AVERAGE", "LINE1:x#FF0000",
                                   "PRINT:x:LAST:%.0lf", "PRINT:x:MIN:%.0lf",
                                   "PRINT:x:AVERAGE:%.1lf"}));
    ASSERT_EQ(run.result, 0) << run.error;
    ASSERT_EQ(run.prints.size(), 3u);
    EXPECT_EQ(run.prints[0] + " " + run.prints[1] + " " + run.prints[2], c.expected)
        << c.from_row << ".." << c.to_row;
  }
}

TEST_F(GraphEngineTest, RowsOutsideTheFileAreUnknown) {
  // A range reaching an hour past the last update: the extra rows are unknown, so LAST is
  // still the newest known value and the mean is unchanged.
  range = {"-s", std::to_string(last_update - 10 * step), "-e", std::to_string(last_update + 3600)};
  engine_run run = draw(command({"DEF:in=" + file + ":in:AVERAGE", "PRINT:in:LAST:%.0lf",
                                 "PRINT:in:AVERAGE:%.0lf"}));
  ASSERT_EQ(run.result, 0) << run.error;
  EXPECT_EQ(run.prints, (std::vector<std::string>{"9", "5"}));
}

TEST_F(GraphEngineTest, WritesAValidPngOfTheRequestedSize) {
  for (auto [w, h] : {std::pair{600, 260}, std::pair{400, 200}, std::pair{1000, 400}}) {
    std::vector<std::string> args = command(
        {"DEF:in=" + file + ":in:AVERAGE", "DEF:out=" + file + ":out:MAX", "-t", "title",
         "-vBits/Second", "HRULE:50#F00000", "AREA:in#00FF00:In Octets",
         "LINE2:out#0000FF:Out Octets"});
    // These options come after the elements; getopt_long may reorder argv, so options placed after
    // non-option arguments still count.
    args.push_back("-w");
    args.push_back(std::to_string(w));
    args.push_back("--height=" + std::to_string(h));
    engine_run run = draw(args);
    ASSERT_EQ(run.result, 0) << run.error;
    EXPECT_TRUE(run.results_null);  // no PRINT elements, no list
    EXPECT_EQ(run.width, w);
    EXPECT_EQ(run.height, h);
    // Reading the file back with cairo checks both that it decodes as a PNG and that its size
    // matches what the engine reported.
    cairo_surface_t* png = cairo_image_surface_create_from_png(dir.file("g.png").c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), w);
    EXPECT_EQ(cairo_image_surface_get_height(png), h);
    cairo_surface_destroy(png);
  }
}

TEST_F(GraphEngineTest, FailsWithAClearMessageAndNoImage) {
  std::string missing = dir.file("missing.rrd");
  const struct {
    std::vector<std::string> elements;
    std::string message;  // the whole text, or its start when it ends in '*'
  } cases[] = {
      {{"DEF:in=" + missing + ":in:AVERAGE"}, "rrdopen can't open '" + missing + "'"},
      {{"DEF:in=" + file + ":nosuch:AVERAGE"},
       "unknown data source name 'nosuch' in '" + file + "'"},
      {{"DEF:in=" + file + ":in:AVERAGE", "AREA:in#00FF0:x"},
       "bad colour '00FF0' in 'AREA:in#00FF0:x' (use RRGGBB or RRGGBBAA)"},
      {{"VRULE:1000#FF0000"}, "unknown graph element 'VRULE:1000#FF0000'"},
      {{"--start", "yesterday"}, "start time: *"},
      {{"--end", "later"}, "end time: *"},
      {{"--start", std::to_string(last_update), "--end", std::to_string(last_update - 60)},
       "start (" + std::to_string(last_update) + ") should be less than end (" +
           std::to_string(last_update - 60) + ")"},
  };
  // A range far longer than the archives resolve.
  engine_run run_long = draw(command({"--start", "400000000", "DEF:in=" + file + ":in:AVERAGE"}));
  // From 400000000 to last_update at 300 seconds, the first row ends at 400000200, so (1765497600
  // - 400000200) / 300 + 1 = 4551659 rows.
  EXPECT_EQ(run_long.error,
            "the graph would need 4551659 rows of 300 seconds; choose a shorter range");

  // A file that is not a round-robin file.
  std::string junk = dir.file("junk.rrd");
  // This file holds text instead of a round-robin file's contents and is drawn only after the
  // loop.
  FILE* f = fopen(junk.c_str(), "wb");
  fputs("this is not one", f);
  fclose(f);
  for (const auto& c : cases) {
    engine_run run = draw(command(c.elements));
    EXPECT_EQ(run.result, -1) << c.message;
    // A trailing '*' turns the expectation into a prefix: rfind(prefix, 0) returns 0 only when the
    // error starts with it.
    if (c.message.back() == '*') {
      EXPECT_EQ(run.error.rfind(c.message.substr(0, c.message.size() - 1), 0), 0u) << run.error;
    } else {
      EXPECT_EQ(run.error, c.message);
    }
    EXPECT_TRUE(run.results_null);
    EXPECT_EQ(run.width, 10);
    // No earlier run has succeeded, so the missing g.png shows that each failed run writes
    // nothing.
    EXPECT_FALSE(file_exists(dir.file("g.png"))) << c.message;
  }
  engine_run run = draw(command({"DEF:in=" + junk + ":in:AVERAGE"}));
  EXPECT_EQ(run.error, "not an RRD file");

  // An image in a folder that does not exist.
  std::vector<std::string> args = command({"DEF:in=" + file + ":in:AVERAGE", "PRINT:in:MAX:%lf"});
  // The image path is the first non-option argument. Its folder does not exist, so creating the
  // temporary file beside it fails with ENOENT.
  args[0] = dir.file("nofolder/g.png");
  run = draw(args);
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.error, "can't create image '" + args[0] + "': No such file or directory");
  // The DEF and PRINT steps succeed, but a failed write still hands out no PRINT list.
  EXPECT_TRUE(run.results_null);
}

TEST_F(GraphEngineTest, AFailedDrawingLeavesTheOldImage) {
  std::string image = dir.file("g.png");
  ASSERT_EQ(draw(command({"DEF:in=" + file + ":in:AVERAGE", "AREA:in#00FF00"})).result, 0);
  struct stat before;
  ASSERT_EQ(stat(image.c_str(), &before), 0);
  EXPECT_EQ(draw(command({"DEF:in=" + file + ":nosuch:AVERAGE"})).result, -1);
  struct stat after;
  ASSERT_EQ(stat(image.c_str(), &after), 0);
  // The same size and inode show the old file was not replaced, since a new image only arrives by
  // renaming a fresh temporary file.
  EXPECT_EQ(before.st_size, after.st_size);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

}  // namespace
