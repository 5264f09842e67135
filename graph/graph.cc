/*
 * Runs one graph command from start to finish: it parses the command, resolves the time range,
 * fetches each DEF's rows and resamples them onto one common grid of rows. It then evaluates CDEFs
 * in element order, formats PRINT values and hands AREA, LINE and HRULE items to render_graph.
 * engine_state owns every fetched block and frees them all on any return from run_engine. Plot
 * items point into the variable vectors, which stay alive until render_graph has written the
 * image.
 */
#include "graph/graph.h"

#include <getopt.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "graph/command.h"
#include "graph/print_format.h"
#include "graph/render.h"
#include "rrd/rrd.h"
#include "rrd/timeexpr.h"

namespace {

// Unknown rows are NaN throughout, so consolidation and drawing test for them with std::isnan.
constexpr double unknown = std::numeric_limits<double>::quiet_NaN();

// More rows than this per variable would only show a range far beyond what any archive
// resolves; such a command is refused rather than allowed to exhaust memory.
constexpr long max_graph_rows = 1000000;

// Rounds toward negative infinity, unlike built-in division: floor_div(-7, 2) is -3 - 1 = -4,
// because the remainder is nonzero and the signs differ.
long floor_div(long a, long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
// For example, ceil_div(7, 2) is -floor_div(-7, 2) = 4.
long ceil_div(long a, long b) { return -floor_div(-a, b); }

// The rows of one file and consolidation function, as fetch handed them out.
struct fetched_rows {
  std::string file;
  int cf = 0;
  // Row indexes in run_engine count from this time in units of step, so it is taken as the end of
  // row 0.
  long start = 0;
  unsigned long step = 1;
  unsigned long ds_count = 0;
  // Each row holds ds_count values side by side, so value d of row r is data[r * ds_count + d].
  size_t row_count = 0;
  char** ds_names = nullptr;
  double* data = nullptr;
};

struct engine_state {
  std::vector<fetched_rows> fetched;
  ~engine_state() {
    for (fetched_rows& f : fetched) free_fetch_results(f.ds_count, f.ds_names, f.data);
  }
};

// Fetches (or finds already fetched) the rows of element's file and function.
int fetch_def(const graph_element& element, long start, long end, unsigned long wanted_step,
              engine_state* state, size_t* index) {
  // A file and function already fetched are reused, so several DEFs of one file share one fetch
  // and one step.
  for (size_t i = 0; i < state->fetched.size(); ++i) {
    if (state->fetched[i].file == element.file && state->fetched[i].cf == element.cf) {
      *index = i;
      return 0;
    }
  }
  fetched_rows f;
  f.file = element.file;
  f.cf = element.cf;
  // fetch_rrd_range may move the range and the step to what the archive holds; the returned values
  // describe the rows.
  long fetch_start = start;
  long fetch_end = end;
  f.step = wanted_step;
  if (fetch_rrd_range(element.file.c_str(), element.cf, &fetch_start, &fetch_end, &f.step,
                      &f.ds_count, &f.ds_names, &f.data) != 0) {
    return -1;
  }
  f.start = fetch_start;
  // The block is stored before the checks below, so ~engine_state frees it even when it is
  // refused.
  state->fetched.push_back(f);
  if (f.step == 0 || fetch_end < fetch_start) {
    error_text_set("fetch of '%s' returned no usable rows", element.file.c_str());
    return -1;
  }
  // The row count includes both ends: start 1200, end 2100 and step 300 give 900 / 300 + 1 = 4
  // rows.
  state->fetched.back().row_count =
      static_cast<size_t>((fetch_end - fetch_start) / static_cast<long>(f.step)) + 1;
  *index = state->fetched.size() - 1;
  return 0;
}

int find_source(const fetched_rows& f, const graph_element& element) {
  for (unsigned long d = 0; d < f.ds_count; ++d) {
    if (element.source == f.ds_names[d]) return static_cast<int>(d);
  }
  error_text_set("unknown data source name '%s' in '%s'", element.source.c_str(),
                 element.file.c_str());
  return -1;
}

// One value of a variable over the graph's rows, as PRINT elements ask for it.
double consolidate(const std::vector<double>& values, int cf) {
  // MIN and MAX start from NaN, and the negated comparisons let the first known value replace it,
  // since any comparison with NaN is false. A variable with no known row gives NaN.
  double result = unknown;
  double sum = 0;
  size_t known = 0;
  for (double v : values) {
    if (std::isnan(v)) continue;
    ++known;
    switch (cf) {
      case cf_average: sum += v; break;
      case cf_min: if (!(v >= result)) result = v; break;
      case cf_max: if (!(v <= result)) result = v; break;
      default: result = v; break;  // LAST: the newest known value
    }
  }
  // AVERAGE is the mean of known rows only: values 1..9 plus one unknown row give 45 / 9 = 5.
  if (cf == cf_average) return known > 0 ? sum / static_cast<double>(known) : unknown;
  return result;
}

// Accepts the pair only when both times fit in 0..INT32_MAX and end is strictly after start;
// otherwise it sets the error text and returns -1.
int resolve_range(const graph_command& command, long* start, long* end) {
  time_spec start_spec;
  time_spec end_spec;
  const char* problem = parse_time_spec(command.start_text.c_str(), &start_spec);
  if (problem != nullptr) {
    error_text_set("start time: %s", problem);
    return -1;
  }
  problem = parse_time_spec(command.end_text.c_str(), &end_spec);
  if (problem != nullptr) {
    error_text_set("end time: %s", problem);
    return -1;
  }
  int64_t s = 0;
  int64_t e = 0;
  if (resolve_time_specs(&start_spec, &end_spec, static_cast<int64_t>(time(nullptr)), &s, &e) != 0)
    return -1;
  if (s < 0 || e < 0 || s > std::numeric_limits<int32_t>::max() ||
      e > std::numeric_limits<int32_t>::max()) {
    error_text_set("time range %lld to %lld is outside the times a round-robin file holds",
                   static_cast<long long>(s), static_cast<long long>(e));
    return -1;
  }
  if (e <= s) {
    error_text_set("start (%lld) should be less than end (%lld)", static_cast<long long>(s),
                   static_cast<long long>(e));
    return -1;
  }
  *start = static_cast<long>(s);
  *end = static_cast<long>(e);
  return 0;
}

int run_engine(int argc, char** argv, std::vector<std::string>* results, int* width,
               int* height) {
  graph_command command;
  if (parse_graph_command(argc, argv, &command) != 0) return -1;
  long start = 0;
  long end = 0;
  if (resolve_range(command, &start, &end) != 0) return -1;

  // Ask for about one row per pixel of the plot.
  long wanted = (end - start) / (command.width > 100 ? command.width - 80 : command.width);
  unsigned long wanted_step = wanted > 1 ? static_cast<unsigned long>(wanted) : 1;

  engine_state state;
  std::vector<size_t> def_fetch(command.elements.size(), 0);
  std::vector<int> def_source(command.elements.size(), -1);
  long step = 0;
  // The graph's step is the smallest step returned by any DEF's fetch; with no DEF it falls back
  // to wanted_step.
  for (size_t i = 0; i < command.elements.size(); ++i) {
    const graph_element& e = command.elements[i];
    if (e.kind != element_def) continue;
    if (fetch_def(e, start, end, wanted_step, &state, &def_fetch[i]) != 0) return -1;
    const fetched_rows& f = state.fetched[def_fetch[i]];
    def_source[i] = find_source(f, e);
    if (def_source[i] < 0) return -1;
    if (step == 0 || static_cast<long>(f.step) < step) step = static_cast<long>(f.step);
  }
  if (step == 0) step = static_cast<long>(wanted_step);

  // Rows of the graph: each ends at a multiple of step, the first after start, the last
  // at or after end.
  long first_row_time = floor_div(start, step) * step + step;
  long last_row_time = ceil_div(end, step) * step;
  long row_count = (last_row_time - first_row_time) / step + 1;
  if (row_count > max_graph_rows) {
    error_text_set("the graph would need %ld rows of %ld seconds; choose a shorter range",
                   row_count, step);
    return -1;
  }
  size_t rows = static_cast<size_t>(row_count);

  // There is one vector per variable, indexed by e.variable, and each DEF or CDEF fills the vector
  // of the variable it defines.
  std::vector<std::vector<double>> variables(command.variables.size());
  for (size_t i = 0; i < command.elements.size(); ++i) {
    const graph_element& e = command.elements[i];
    if (e.kind == element_def) {
      const fetched_rows& f = state.fetched[def_fetch[i]];
      std::vector<double>& values = variables[e.variable];
      values.assign(rows, unknown);
      long fstep = static_cast<long>(f.step);
      for (size_t k = 0; k < rows; ++k) {
        // The fetched row whose interval holds this row's end.
        long t = first_row_time + static_cast<long>(k) * step;
        // Rounds t up to a multiple of the fetched step and counts steps from f.start. With fstep
        // 300 and f.start 1200, a row ending at 1260 maps to 1500, which is index 1. Rows outside
        // the fetched block stay unknown.
        long index = (ceil_div(t, fstep) * fstep - f.start) / fstep;
        if (index >= 0 && static_cast<size_t>(index) < f.row_count) {
          values[k] = f.data[static_cast<size_t>(index) * f.ds_count + def_source[i]];
        }
      }
    } else if (e.kind == element_cdef) {
      // A CDEF receives only the variables with a lower index, each one rows long.
      std::vector<const double*> inputs;
      for (size_t v = 0; v < static_cast<size_t>(e.variable); ++v) inputs.push_back(variables[v].data());
      variables[e.variable].assign(rows, unknown);
      rpn_run(e.program, inputs, rows, variables[e.variable].data());
    }
  }

  graph_picture picture;
  picture.width = command.width;
  picture.height = command.height;
  picture.title = command.title;
  picture.vertical_label = command.vertical_label;
  picture.start = start;
  picture.end = end;
  picture.first_row_time = first_row_time;
  picture.step = step;
  picture.row_count = rows;
  picture.has_lower_limit = command.has_lower_limit;
  picture.lower_limit = command.lower_limit;
  picture.has_upper_limit = command.has_upper_limit;
  picture.upper_limit = command.upper_limit;
  // Elements are handled in command order, so the PRINT texts and the plot items keep that order.
  for (const graph_element& e : command.elements) {
    if (e.kind == element_print) {
      char text[print_result_size];
      format_print_value(e.format.c_str(), consolidate(variables[e.variable], e.cf), text,
                         sizeof text);
      results->push_back(text);
      continue;
    }
    if (e.kind != element_area && e.kind != element_line && e.kind != element_hrule) continue;
    plot_item item;
    item.kind = e.kind == element_area ? plot_area : e.kind == element_line ? plot_line : plot_hrule;
    if (e.kind != element_hrule) item.values = variables[e.variable].data();
    item.hrule_value = e.value;
    // An item without a colour is kept but made invisible, so the renderer leaves it out of the
    // value range, the drawing and the legend.
    item.visible = e.has_color;
    item.color = e.color;
    item.line_width = e.line_width;
    item.legend = e.legend;
    picture.items.push_back(item);
  }
  if (render_graph(picture, command.image_path.c_str()) != 0) return -1;
  *width = command.width;
  *height = command.height;
  return 0;
}

}  // namespace

// The list comes from calloc, so its extra last entry is already null and ends the list.
int graph_engine(int argc, char** argv, char*** print_results, int* width, int* height) {
  *print_results = nullptr;
  std::vector<std::string> results;
  int image_width = 0;
  int image_height = 0;
  if (run_engine(argc, argv, &results, &image_width, &image_height) != 0) return -1;
  if (!results.empty()) {
    char** list = static_cast<char**>(calloc(results.size() + 1, sizeof(char*)));
    if (list == nullptr) {
      error_text_set("no memory for the PRINT results");
      return -1;
    }
    for (size_t i = 0; i < results.size(); ++i) {
      list[i] = strdup(results[i].c_str());
      if (list[i] == nullptr) {
        // Entries not yet filled are still null, so free_graph_results stops at the first of them.
        free_graph_results(list);
        error_text_set("no memory for the PRINT results");
        return -1;
      }
    }
    *print_results = list;
  }
  *width = image_width;
  *height = image_height;
  return 0;
}

void free_graph_results(char** print_results) {
  if (print_results == nullptr) return;
  for (char** p = print_results; *p != nullptr; ++p) free(*p);
  free(print_results);
}
