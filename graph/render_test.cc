#include "graph/render.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "graph/test_dir.h"
#include "rrd/rrd.h"

namespace {

// A day of 5-minute rows of a traffic-like curve, with a gap of unknown rows.
struct day_data {
  std::vector<double> in;
  std::vector<double> out;
  graph_picture picture;
  day_data() {
    const long step = 300;
    const time_t start = 1765497600;  // 2025-12-12 00:00 UTC
    for (int k = 0; k < 288; ++k) {
      double phase = k / 288.0 * 2 * M_PI;
      in.push_back(k >= 100 && k < 110 ? NAN : 4e6 + 3e6 * std::sin(phase));
      out.push_back(2e6 + 1e6 * std::cos(phase));
    }
    picture.width = 600;
    picture.height = 260;
    picture.title = "r1 interface 3 (day)";
    picture.vertical_label = "Bits/Second";
    picture.start = start;
    picture.end = start + 288 * step;
    picture.first_row_time = start + step;
    picture.step = step;
    picture.row_count = 288;
    plot_item hrule;
    hrule.kind = plot_hrule;
    hrule.hrule_value = 6e6;
    hrule.color = {240 / 255.0, 0, 0, 1};
    plot_item area;
    area.kind = plot_area;
    area.values = in.data();
    area.color = {0, 1, 0, 1};
    area.legend = "In Octets";
    plot_item line;
    line.kind = plot_line;
    line.values = out.data();
    line.color = {0, 0, 1, 1};
    line.line_width = 2;
    line.legend = "Out Octets";
    picture.items = {hrule, area, line};
  }
};

// Reads a PNG back; returns its size, or -1 when cairo cannot read it.
bool read_png_size(const std::string& path, int* width, int* height) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  bool ok = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
  if (ok) {
    *width = cairo_image_surface_get_width(s);
    *height = cairo_image_surface_get_height(s);
  }
  cairo_surface_destroy(s);
  return ok;
}

// The colour of one pixel of a PNG as 0xRRGGBB.
unsigned pixel_at(const std::string& path, int x, int y) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  cairo_surface_flush(s);
  const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  unsigned value;
  memcpy(&value, row + 4 * x, 4);
  cairo_surface_destroy(s);
  return value & 0xFFFFFF;
}

TEST(RenderTest, WritesAPngOfTheRequestedSize) {
  test_dir dir;
  day_data day;
  for (auto [w, h] : {std::pair{600, 260}, std::pair{320, 160}, std::pair{1200, 500}}) {
    day.picture.width = w;
    day.picture.height = h;
    std::string path = dir.file("day.png");
    error_text_clear();
    ASSERT_EQ(render_graph(day.picture, path.c_str()), 0)
        << w << "x" << h << ": " << (error_text_get() ? error_text_get() : "");
    int width = 0, height = 0;
    ASSERT_TRUE(read_png_size(path, &width, &height));
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);
  }
  // Left for a person to look at.
  day.picture.width = 600;
  day.picture.height = 260;
  if (getenv("GRAPH_KEEP_PICTURES") != nullptr) {
    render_graph(day.picture, (std::string(getenv("GRAPH_KEEP_PICTURES")) + "/render-day.png").c_str());
  }
}

TEST(RenderTest, DrawsAreasAndLinesWhereTheDataIs) {
  test_dir dir;
  day_data day;
  // A constant area at 3/4 of a fixed range: the plot's lower part is green, the upper white.
  std::vector<double> flat(288, 75);
  day.picture.items.resize(2);
  day.picture.items[1].values = flat.data();
  day.picture.items[1].legend.clear();
  day.picture.items[0].visible = false;
  day.picture.has_lower_limit = true;
  day.picture.lower_limit = 0;
  day.picture.has_upper_limit = true;
  day.picture.upper_limit = 100;
  day.picture.title.clear();
  std::string path = dir.file("flat.png");
  ASSERT_EQ(render_graph(day.picture, path.c_str()), 0);
  // The plot spans most of the image; sample its middle column.
  int x = 300;
  int green = 0, white = 0;
  for (int y = 20; y < 220; ++y) {
    unsigned p = pixel_at(path, x, y);
    if (p == 0x00FF00) ++green;
    if (p == 0xFFFFFF) ++white;
  }
  EXPECT_GT(green, 100);
  EXPECT_GT(white, 25);
  EXPECT_LT(white, green);
}

TEST(RenderTest, ReferenceLinesStayInSightAboveTheData) {
  test_dir dir;
  day_data day;
  // Data below 8 M, a reference line at 20 M: the range grows to show the line, which is
  // drawn over the area.
  day.picture.items[0].hrule_value = 20e6;
  std::swap(day.picture.items[0], day.picture.items[1]);
  std::string path = dir.file("hrule.png");
  ASSERT_EQ(render_graph(day.picture, path.c_str()), 0);
  int red_rows = 0;
  for (int y = 0; y < 260; ++y) {
    if (pixel_at(path, 300, y) == 0xF00000) ++red_rows;
  }
  EXPECT_EQ(red_rows, 1);
}

TEST(RenderTest, RefusesImpossibleLayoutsAndUnwritablePaths) {
  test_dir dir;
  day_data day;
  // So many legends that the legend rows leave no room for the plot.
  for (int i = 0; i < 60; ++i) {
    plot_item item = day.picture.items[2];
    item.legend = "a fairly long legend text " + std::to_string(i);
    day.picture.items.push_back(item);
  }
  day.picture.height = 150;
  error_text_clear();
  std::string path = dir.file("x.png");
  EXPECT_EQ(render_graph(day.picture, path.c_str()), -1);
  EXPECT_STREQ(error_text_get(),
               "an image 150 pixels high is too small for this graph and its legend");
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0);

  day_data plain;
  std::string missing = dir.file("no/such/dir.png");
  EXPECT_EQ(render_graph(plain.picture, missing.c_str()), -1);
  EXPECT_EQ(std::string(error_text_get()),
            "can't create image '" + missing + "': No such file or directory");
  error_text_clear();
}

TEST(RenderTest, KeepsTextThatIsNotUtf8FromBreakingTheDrawing) {
  test_dir dir;
  day_data day;
  day.picture.title = "Stra\xDF" "e \xFF\xFE";
  day.picture.items[1].legend = "caf\xE9";
  std::string path = dir.file("latin1.png");
  error_text_clear();
  EXPECT_EQ(render_graph(day.picture, path.c_str()), 0)
      << (error_text_get() ? error_text_get() : "");
}

}  // namespace
