// Axes of a graph: the value range with its grid and SI-prefixed labels, and the time
// grid with labels in local time (TZ) that suit the span shown.
#pragma once

#include <cstddef>
#include <ctime>
#include <vector>

struct value_axis {
  double lower;      // bottom of the plot
  double upper;      // top of the plot, above lower
  double grid_step;  // distance between grid lines, each of which is labelled
  int si_exponent;   // labels are shown in units of 10^si_exponent (a multiple of 3)
  int decimals;      // digits after the decimal point in labels
};

// Chooses the plotted range for data between data_min and data_max (NaN when there is
// no known value) and plot_height pixels. Without limits the range includes 0 and is
// widened to whole grid steps. A given lower or upper limit (non-null) is kept exactly,
// unless the data lies beyond it: then that end is widened to a whole grid step beyond
// the data.
void choose_value_axis(double data_min, double data_max, const double* lower_limit,
                       const double* upper_limit, int plot_height, value_axis* axis);

// The values of the grid lines between lower and upper (at most a few hundred).
std::vector<double> value_axis_lines(const value_axis& axis);

// The label of grid value v: "0", "250", "1.5 M", "200 m".
void format_value_label(const value_axis& axis, double v, char* out, size_t size);

// The SI prefix of a power of ten that is a multiple of 3 between -18 and 18.
const char* si_prefix(int exponent);

struct time_axis {
  long minor_step;          // seconds between thin grid lines (0: monthly, see months)
  long major_step;          // seconds between labelled grid lines (0: monthly)
  int months;               // when the steps are 0: months between labelled lines
  const char* label_format; // strftime format of the labels
};

// Chooses the time grid for the span [start, end] drawn over plot_width pixels: hours
// for a span of about a day, days for a week or a month, months for a year.
void choose_time_axis(time_t start, time_t end, int plot_width, time_axis* axis);

// Grid times within [start, end], in local time: the labelled ones when major is true,
// else the thin ones.
std::vector<time_t> time_axis_ticks(const time_axis& axis, time_t start, time_t end,
                                    bool major);
