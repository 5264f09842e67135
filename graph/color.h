// Colours of graph elements, written as six or eight hexadecimal digits (RRGGBB or
// RRGGBBAA) after the '#' of an element.
#pragma once

#include <string_view>

struct graph_color {
  double red;    // 0 to 1
  double green;
  double blue;
  double alpha;  // 1 for the six-digit form
};

// Reads RRGGBB or RRGGBBAA (upper- or lower-case digits, no '#') into *color.
// Returns 0, or -1 for any other text; *color is untouched then. Sets no error text.
int parse_color(std::string_view text, graph_color* color);
