/*
 * Decodes RRGGBB or RRGGBBAA text two hex digits per channel, dividing each byte by 255, so "FF"
 * gives 1 and "80" gives 128/255. Alpha stays 1 when only six digits are given.
 */
#include "graph/color.h"

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int parse_color(std::string_view text, graph_color* color) {
  if (text.size() != 6 && text.size() != 8) return -1;
  double channel[4] = {0, 0, 0, 1};
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = hex_digit(text[i]);
    int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return -1;
    channel[i / 2] = (high * 16 + low) / 255.0;
  }
  *color = graph_color{channel[0], channel[1], channel[2], channel[3]};
  return 0;
}
