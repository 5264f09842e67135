// The graph command builders with the real graph engine over round-robin files of known
// rows: the images they write and the PRINT results they copy.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "collect/convert.h"
#include "collect/graphcmd.h"
#include "collect/graphcmd_test_util.h"
#include "common/security.h"
#include "common/settings.h"
#include "common/test_support.h"
#include "graph/graph.h"
#include "graph/test_rrd_file.h"
#include "rrd/rrd.h"

namespace {

using strings = std::vector<std::string>;
// Sample value for a row the test files leave unknown; the outerr source built from it prints
// "nan".
const double U = NAN;
// Five-minute rows, so a day graph of 400 rows spans 300 x 400 x 1 = 120000 seconds.
constexpr long step = 300;

// Width and height of a PNG file, or -1 when it cannot be read as one.
std::pair<int, int> png_size(const std::string& path) {
  // Cairo hands back an error surface rather than null when the file is missing or not a PNG, so
  // the status check decides and the surface is destroyed in both cases.
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  std::pair<int, int> size = {-1, -1};
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    size = {cairo_image_surface_get_width(image), cairo_image_surface_get_height(image)};
  }
  cairo_surface_destroy(image);
  return size;
}

// Each test works in its own temporary directory, with rrd/ and www/ under it, and leaves the
// process-wide settings as it found them.
class GraphCommandDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = settings;
    rrddd_ = dir_.path() + "/rrd/";
    webdir_ = dir_.path() + "/www/";
    // The settings keep pointers into rrddd_ and webdir_, which live as long as the fixture, so
    // these strings must not be changed while a builder runs.
    settings.rrddd = rrddd_.c_str();
    settings.webdir = webdir_.c_str();
    settings.graph_parms = "";
    settings.debugprt = "0";
    reset_colour_palette();
    // Builders draw with the real engine here, so files and images are read and written for real.
    graph_builder_engine = graph_engine;
    // The builders' range ends now: the files end at the latest whole step.
    const time_t now = time(nullptr);
    // Rounds down to a whole step, for example now = 1000 gives 1000 - 1000 % 300 = 900, so the
    // newest row falls inside a range that ends now.
    last_ = int32_t(now - now % step);
    // Writing a file inside it creates the folder r1- in webdir, which the builders need for their
    // images.
    test_support::write_file(webdir_ + "r1-/.keep", "");
    // Clears any engine error left by earlier code so that error_text_present only reports this
    // test's builder calls.
    error_text_clear();
  }
  void TearDown() override {
    settings = saved_;
    error_text_clear();
  }

  // Writes rrddd/r1/r1.INSTANCE.rrd with one AVERAGE archive of 400 five-minute rows.
  void write_instance(const std::string& instance, const strings& sources, const test_row_value& value) {
    // Creates the device folder r1 under rrddd before the round-robin file is written into it.
    test_support::write_file(rrddd_ + "r1/.keep", "");
    ASSERT_EQ(write_test_rrd(rrddd_ + "r1/r1." + instance + ".rrd", step, last_, sources, {{"AVERAGE", 1, 400, 399}},
                             value),
              0);
  }

  test_support::temp_dir dir_;
  settings_record saved_;
  std::string rrddd_;
  std::string webdir_;
  int32_t last_ = 0;
  // Zero-filled result area; each test reads the texts the builders copy into it.
  char area_[4096] = {};
  int width_ = 0;
  int height_ = 0;
};

TEST_F(GraphCommandDrawTest, InterfaceGraphsOfAFileAfterLastInfo) {
  const int32_t newest = last_;
  // Instance 3 is drawn as traffic and errors, and four PRINT results come from each: MAX, AVERAGE
  // and LAST of in and out, or of inerr and outerr.
  write_instance("3", {"in", "out", "inerr", "outerr"}, [newest](int ds, long t) {
    switch (ds) {
      case 0: return 4000.0;
      // out is 2000 only on the newest row, so its MAX and LAST are 2000, while its AVERAGE over
      // about 400 rows of 1000 lands just above 1000.
      case 1: return t == newest ? 2000.0 : 1000.0;
      // inerr is 3 on a single row ten steps back, enough to make its MAX 3.
      case 2: return t == newest - 10 * step ? 3.0 : 0.0;
      default: return U;
    }
  });
  int mask = 0;
  // Takes the step and row count from the file; a mask of 1 means its only archive is AVERAGE.
  ASSERT_EQ(last_info("r1", "3", &mask), 0);
  EXPECT_EQ(mask, 1);
  EXPECT_EQ(conversion_rows(), 400);

  build_interface_graphs(area_, sizeof area_, "r1", "3", 0, 3500, 0, mask, &width_, &height_);
  EXPECT_FALSE(error_text_present()) << error_text_get();
  const strings results = area_texts(area_, sizeof area_);
  // Two commands with two series each and three PRINT results per series give 12 texts.
  ASSERT_EQ(results.size(), 12u);
  EXPECT_EQ(strings(results.begin(), results.begin() + 6),
            strings({"4000.000000", "4000.000000", "4000.000000", "2000.000000", results[4], "2000.000000"}));
  EXPECT_GT(std::stod(results[4]), 1000.0);
  EXPECT_LT(std::stod(results[4]), 1010.0);
  EXPECT_EQ(results[6], "3.000000");   // inerr MAX
  EXPECT_EQ(results[9], "nan");        // outerr is never known
  // The builders report the size of the last image only, and both images have that size.
  for (const char* image : {"r1-/r1.3-day.png", "r1-/r1.3-day-err.png"}) {
    EXPECT_EQ(png_size(webdir_ + image), std::make_pair(width_, height_)) << image;
  }
  EXPECT_GT(width_, 10);
}

TEST_F(GraphCommandDrawTest, TwoChannelsCountAnUnknownChannelAsZero) {
  const int32_t newest = last_;
  write_instance("5", {"in", "out", "inerr", "outerr"}, [](int ds, long) { return ds == 0 ? 100.0 : 1.0; });
  // Channel 6: in known (50) on every other row, unknown on the newest.
  write_instance("6", {"in", "out", "inerr", "outerr"}, [newest](int ds, long t) {
    if (ds != 0) return 2.0;
    return (newest - t) / step % 2 == 1 ? 50.0 : U;
  });
  // Instance 4 has no file of its own; the step and rows come from channel 5, and no mask is asked
  // for.
  ASSERT_EQ(last_info("r1", "5", nullptr), 0);
  // The sum reads rows past the newest one as 0: end the range at the newest row, through
  // the options that graph_parms adds to every command.
  const std::string end = "--end " + std::to_string(newest);
  settings.graph_parms = end.c_str();
  // Type 3 on instance 4 sums channels 5 and 6: in MAX is 100 + 50, in LAST 100 + 0.
  build_interface_graphs(area_, sizeof area_, "r1", "4", 3, 0, 0, 1, &width_, &height_);
  EXPECT_FALSE(error_text_present()) << error_text_get();
  const strings results = area_texts(area_, sizeof area_);
  ASSERT_EQ(results.size(), 12u);
  EXPECT_EQ(results[0], "150.000000");  // in MAX: both channels
  EXPECT_EQ(results[2], "100.000000");  // in LAST: channel 6 unknown counts as 0
  EXPECT_EQ(results[6], "3.000000");    // inerr MAX: 1 + 2
  EXPECT_EQ(png_size(webdir_ + "r1-/r1.4-day.png"), std::make_pair(width_, height_));
  // Only the existence of the errors image is checked, through a width above 0.
  EXPECT_GT(png_size(webdir_ + "r1-/r1.4-day-err.png").first, 0);
}

TEST_F(GraphCommandDrawTest, DriveLetterStemReadsTheFile) {
  // rrddd "x:rrd/" relative to the working directory: the DEF file is written x\:rrd/...
  char saved_cwd[PATH_MAX];
  ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
  // rrddd is relative in this test, so the engine must run inside the temporary directory to find
  // x:rrd/.
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  test_support::write_file(dir_.path() + "/x:rrd/r1/.keep", "");
  ASSERT_EQ(write_test_rrd(dir_.path() + "/x:rrd/r1/r1.cpu.rrd", step, last_, {"in"}, {{"AVERAGE", 1, 400, 399}},
                           [](int, long) { return 42.0; }),
            0);
  settings.rrddd = "x:rrd/";
  build_interface_graphs(area_, sizeof area_, "r1", "cpu", 2, 50, 0, 1, &width_, &height_);
  // The error is read and the working directory restored before any check, so later tests run in
  // the original directory.
  const bool failed = error_text_present();
  const std::string error = failed ? error_text_get() : "";
  ASSERT_EQ(chdir(saved_cwd), 0);
  EXPECT_FALSE(failed) << error;
  // The CPU graph has one series, so its PRINT results are the MAX, AVERAGE and LAST of 42.
  EXPECT_EQ(area_texts(area_, sizeof area_), strings({"42.000000", "42.000000", "42.000000"}));
}

TEST_F(GraphCommandDrawTest, MissingFileLeavesTheEngineErrorAndNoResults) {
  // Type 1 draws traffic only, so the engine is called once, for a file that does not exist.
  build_interface_graphs(area_, sizeof area_, "r1", "9", 1, 0, 0, 1, &width_, &height_);
  ASSERT_TRUE(error_text_present());
  EXPECT_NE(std::string(error_text_get()).find("r1/r1.9.rrd"), std::string::npos) << error_text_get();
  EXPECT_EQ(area_texts(area_, sizeof area_), strings());
  // The sizes keep the 10 the builder writes first, since no image was drawn.
  EXPECT_EQ(width_, 10);
  EXPECT_EQ(height_, 10);
  EXPECT_EQ(png_size(webdir_ + "r1-/r1.9-day.png").first, -1);
}

TEST_F(GraphCommandDrawTest, CustomBandAndSeriesGraphs) {
  write_instance("Resp2.host", {"min", "avg", "max"}, [](int ds, long) { return 10.0 * (ds + 1); });
  // A series description "temp" on instance 7 reads the sub-instance file r1.7.temp.rrd, and
  // "r1|temp|7" with a non-numeric instance reads r1.temp.7.rrd; both use the source x.
  write_instance("7.temp", {"x"}, [](int, long) { return 21.5; });
  write_instance("temp.7", {"x"}, [](int, long) { return 19.0; });
  const char* bands[] = {"\"Slowest", "\"Mean", "\"Fastest"};
  // Band graph: series count -1 reads the sources min, avg and max of r1.Resp2.host.rrd.
  build_custom_graph(area_, sizeof area_, "r1", "Resp2.host", "-rtt", -1, bands, 25, 0, "ms", 1, &width_, &height_);
  EXPECT_FALSE(error_text_present()) << error_text_get();
  EXPECT_EQ(png_size(webdir_ + "r1-/r1.Resp2.host-rtt-day.png"), std::make_pair(width_, height_));

  const char* series[] = {"temp", "\"Temperature: inlet", "r1|temp|7", "\"Temperature: outlet"};
  build_custom_graph(area_, sizeof area_, "r1", "7", "-env", 2, series, 0, 0, "Degrees", 1, &width_, &height_);
  EXPECT_FALSE(error_text_present()) << error_text_get();
  EXPECT_EQ(png_size(webdir_ + "r1-/r1.7-env-day.png"), std::make_pair(width_, height_));
}

}  // namespace
