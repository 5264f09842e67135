// Draws a graph with cairo and writes it as a PNG image.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "graph/color.h"

enum plot_kind { plot_area, plot_line, plot_hrule };

// One thing drawn, in the order given: areas and lines over the graph's rows, or a
// horizontal line.
struct plot_item {
  plot_kind kind = plot_line;
  const double* values = nullptr;  // plot_area, plot_line: one value per row, NaN unknown
  double hrule_value = 0;          // plot_hrule
  bool visible = true;             // false: takes part in nothing (no colour given)
  graph_color color{0, 0, 0, 1};
  int line_width = 1;
  std::string legend;
};

struct graph_picture {
  int width = 0;   // of the whole image, in pixels
  int height = 0;
  std::string title;
  std::string vertical_label;
  time_t start = 0;  // the time range shown
  time_t end = 0;
  // Rows: row k holds the value of the interval that ends at first_row_time + k * step.
  time_t first_row_time = 0;
  long step = 1;
  size_t row_count = 0;
  bool has_lower_limit = false;
  double lower_limit = 0;
  bool has_upper_limit = false;
  double upper_limit = 0;
  std::vector<plot_item> items;
};

// Draws picture and writes it to path through a temporary file beside it, so that path
// holds either its old content or the whole new image. Returns 0, or -1 with the error
// text set (image too small for its legend, file not writable, cairo failure).
int render_graph(const graph_picture& picture, const char* path);
