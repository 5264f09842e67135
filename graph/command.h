// A graph command parsed from its argument vector: the options, the image path and the
// graph elements in the order given.
//
// Elements (fields separated by ':', "\:" standing for a ':' inside a field):
//   DEF:name=FILE:SOURCE:CF      rows of data source SOURCE of FILE, consolidated by CF
//   CDEF:name=EXPRESSION         reverse-polish expression over earlier names (graph/rpn.h)
//   HRULE:VALUE#COLOUR[:LEGEND]  horizontal line at VALUE
//   AREA:name[#COLOUR[:LEGEND]]  area from zero to the values of name
//   LINE1:name[#COLOUR[:LEGEND]] line of width 1 (LINE2, LINE3: widths 2 and 3)
//   PRINT:name:CF:FORMAT         one value of name over the graph's range (graph/print_format.h)
// CF is AVERAGE, MIN, MAX or LAST. An AREA or LINE without colour is not drawn.
#pragma once

#include <string>
#include <vector>

#include "graph/color.h"
#include "graph/rpn.h"

// Limits of the graph's texts, in bytes; longer texts are cut.
constexpr size_t graph_text_max = 255;
// Longest variable name.
constexpr size_t graph_name_max = 29;
// Image sizes accepted, in pixels.
constexpr int graph_min_width = 160;
constexpr int graph_max_width = 4096;
constexpr int graph_min_height = 100;
constexpr int graph_max_height = 4096;
constexpr int graph_default_width = 600;
constexpr int graph_default_height = 260;

enum graph_element_kind {
  element_def,
  element_cdef,
  element_hrule,
  element_area,
  element_line,
  element_print
};

struct graph_element {
  graph_element_kind kind = element_def;
  std::string text;        // the element as given, for messages
  std::string name;        // DEF/CDEF: the name defined
  int variable = -1;       // DEF/CDEF: index defined; AREA/LINE/PRINT: index used
  std::string file;        // DEF: round-robin file, "\:" already turned into ':'
  std::string source;      // DEF: data source name
  int cf = 0;              // DEF, PRINT: consolidation function index
  rpn_program program;     // CDEF
  double value = 0;        // HRULE
  bool has_color = false;  // HRULE always has one
  graph_color color{0, 0, 0, 1};
  std::string legend;      // HRULE/AREA/LINE, may be empty
  int line_width = 1;      // LINE
  std::string format;      // PRINT
};

struct graph_command {
  std::string image_path;
  std::string start_text = "end-24h";
  std::string end_text = "now";
  std::string title;  // without -t: the image's file name without folder and ".png"
  std::string vertical_label;
  int width = graph_default_width;    // of the whole image
  int height = graph_default_height;
  bool has_lower_limit = false;
  double lower_limit = 0;
  bool has_upper_limit = false;
  double upper_limit = 0;
  std::vector<graph_element> elements;
  std::vector<std::string> variables;  // names in definition order (index = variable)
};

// Parses {"graph", IMAGE, options and elements...} (options and elements may be mixed;
// the first argument that is not an option is the image path). Options: -a/--imgformat
// PNG, -s/--start SPEC, -e/--end SPEC, -v/--vertical-label TEXT, -t/--title TEXT,
// -w/--width PIXELS, -h/--height PIXELS, -l/--lower-limit VALUE, -u/--upper-limit VALUE.
// Resets the option parser itself (optind 0, opterr 0); argv may be reordered.
// Returns 0, or -1 with the error text set.
int parse_graph_command(int argc, char** argv, graph_command* command);

// Parses one element into command (appending it, and its variable for DEF and CDEF).
// Returns 0, or -1 with the error text set.
int parse_graph_element(const char* text, graph_command* command);
