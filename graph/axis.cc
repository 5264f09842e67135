#include "graph/axis.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Pixels wanted between two labelled value grid lines.
constexpr int value_label_spacing = 32;

// Width in pixels of one label character, and the gap wanted between time labels.
constexpr double label_char_width = 6.5;
constexpr double label_gap = 14;

double nice_step(double raw) {
  double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  double scaled = raw / magnitude;
  double nice = scaled <= 1 ? 1 : scaled <= 2 ? 2 : scaled <= 5 ? 5 : 10;
  return nice * magnitude;
}

}  // namespace

const char* si_prefix(int exponent) {
  static const char* const prefixes[] = {"a", "f", "p", "n", "\xC2\xB5", "m", "",
                                         "k", "M", "G", "T", "P", "E"};
  int index = exponent / 3 + 6;
  if (exponent % 3 != 0 || index < 0 || index > 12) return "?";
  return prefixes[index];
}

void choose_value_axis(double data_min, double data_max, const double* lower_limit,
                       const double* upper_limit, int plot_height, value_axis* axis) {
  bool have_data = std::isfinite(data_min) && std::isfinite(data_max);
  // Beyond this the range and its grid steps would overflow; such values are drawn
  // clipped at the edge.
  constexpr double largest_shown = 1e300;
  double low = have_data ? std::fmax(data_min, -largest_shown) : 0.0;
  double high = have_data ? std::fmin(data_max, largest_shown) : 1.0;
  // A limit that the data goes beyond no longer bounds the axis: that end is rounded to
  // the grid like one without a limit.
  bool keep_lower = lower_limit != nullptr && !(low < *lower_limit);
  bool keep_upper = upper_limit != nullptr && !(high > *upper_limit);
  if (lower_limit != nullptr) {
    if (*lower_limit < low) low = *lower_limit;
  } else if (low > 0) {
    low = 0;
  }
  if (upper_limit != nullptr) {
    if (*upper_limit > high) high = *upper_limit;
  } else if (high < 0) {
    high = 0;
  }
  low = std::fmax(low, -largest_shown);
  high = std::fmin(high, largest_shown);
  // A range too narrow for the precision of its values is widened, so that every grid
  // step changes the value it is added to.
  double magnitude = std::fmax(std::fabs(low), std::fabs(high));
  if (high > low && high - low < magnitude * 1e-9) {
    double middle = low / 2 + high / 2;
    low = middle - magnitude * 1e-6;
    high = middle + magnitude * 1e-6;
  }
  if (!(high > low)) {
    double spread = std::fabs(low) * 0.1;
    if (!(spread > 0)) spread = 1;
    if (upper_limit == nullptr || lower_limit != nullptr) high = low + spread;
    else low = high - spread;
  }
  int lines = plot_height / value_label_spacing;
  if (lines < 2) lines = 2;
  double step = nice_step((high - low) / lines);
  if (!keep_lower) low = std::floor(low / step) * step;
  if (!keep_upper) high = std::ceil(high / step) * step;
  if (!(high > low)) high = low + step;

  double largest = std::fmax(std::fabs(low), std::fabs(high));
  int exponent = 0;
  if (largest > 0) {
    exponent = static_cast<int>(std::floor(std::log10(largest) / 3)) * 3;
    if (exponent < -18) exponent = -18;
    if (exponent > 18) exponent = 18;
  }
  double scaled_step = step / std::pow(10.0, exponent);
  int decimals = static_cast<int>(-std::floor(std::log10(scaled_step) + 1e-9));
  if (decimals < 0) decimals = 0;
  if (decimals > 9) decimals = 9;
  *axis = value_axis{low, high, step, exponent, decimals};
}

std::vector<double> value_axis_lines(const value_axis& axis) {
  constexpr int max_lines = 400;
  std::vector<double> lines;
  if (!(axis.grid_step > 0) || !std::isfinite(axis.lower) || !std::isfinite(axis.upper)) return lines;
  double first = std::ceil(axis.lower / axis.grid_step);
  for (int i = 0; i < max_lines; ++i) {
    double v = (first + i) * axis.grid_step;
    if (v > axis.upper + axis.grid_step * 1e-9) break;
    lines.push_back(v);
  }
  return lines;
}

void format_value_label(const value_axis& axis, double v, char* out, size_t size) {
  if (std::fabs(v) < axis.grid_step * 1e-6) v = 0;
  double scaled = v / std::pow(10.0, axis.si_exponent);
  const char* prefix = si_prefix(axis.si_exponent);
  if (v == 0 || prefix[0] == '\0') {
    snprintf(out, size, "%.*f", v == 0 ? 0 : axis.decimals, scaled);
  } else {
    snprintf(out, size, "%.*f %s", axis.decimals, scaled, prefix);
  }
}

namespace {

struct time_choice {
  long minor_step;
  long major_step;
  int months;
  const char* label_format;
  int label_chars;  // typical width of a label, in characters
};

constexpr long minute = 60;
constexpr long hour = 3600;
constexpr long day = 86400;

// From the finest to the coarsest; the first whose labels fit is taken.
constexpr time_choice time_choices[] = {
    {minute, 5 * minute, 0, "%H:%M", 5},
    {5 * minute, 15 * minute, 0, "%H:%M", 5},
    {5 * minute, 30 * minute, 0, "%H:%M", 5},
    {15 * minute, hour, 0, "%H:%M", 5},
    {30 * minute, 2 * hour, 0, "%H:%M", 5},
    {hour, 3 * hour, 0, "%H:%M", 5},
    {hour, 6 * hour, 0, "%H:%M", 5},
    {3 * hour, 12 * hour, 0, "%a %H:%M", 9},
    {6 * hour, day, 0, "%a %d", 6},
    {12 * hour, 2 * day, 0, "%a %d", 6},
    {day, 7 * day, 0, "%b %d", 6},
    {0, 0, 1, "%b", 3},
    {0, 0, 3, "%b %Y", 8},
    {0, 0, 12, "%Y", 4},
};

// Seconds east of UTC of the local time zone at t.
long local_offset(time_t t) {
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace

void choose_time_axis(time_t start, time_t end, int plot_width, time_axis* axis) {
  double span = end > start ? static_cast<double>(end - start) : 1.0;
  const time_choice* chosen = &time_choices[sizeof time_choices / sizeof time_choices[0] - 1];
  for (const time_choice& c : time_choices) {
    double step = c.months > 0 ? c.months * 30.4 * day : static_cast<double>(c.major_step);
    double pixels = step / span * plot_width;
    if (pixels >= c.label_chars * label_char_width + label_gap) {
      chosen = &c;
      break;
    }
  }
  *axis = time_axis{chosen->minor_step, chosen->major_step, chosen->months,
                    chosen->label_format};
}

std::vector<time_t> time_axis_ticks(const time_axis& axis, time_t start, time_t end,
                                    bool major) {
  std::vector<time_t> ticks;
  if (end < start) return ticks;
  if (axis.months > 0) {
    // Calendar months: the first of each month (or every few months) at local midnight.
    int every = major ? axis.months : 1;
    struct tm first;
    if (localtime_r(&start, &first) == nullptr) return ticks;
    first.tm_mday = 1;
    first.tm_hour = first.tm_min = first.tm_sec = 0;
    first.tm_mon -= first.tm_mon % every;
    first.tm_isdst = -1;
    for (int k = 0; k < 2000; ++k) {
      struct tm month = first;
      month.tm_mon += k * every;
      month.tm_isdst = -1;
      time_t t = mktime(&month);
      if (t == static_cast<time_t>(-1) || t > end) break;
      if (t >= start) ticks.push_back(t);
    }
    return ticks;
  }
  long step = major ? axis.major_step : axis.minor_step;
  if (step <= 0) return ticks;
  // Steps of a week begin on Mondays; 1970-01-01 was a Thursday.
  long anchor = step % (7 * day) == 0 ? 4 * day : 0;
  long offset = local_offset(start + (end - start) / 2) - anchor;
  long long local_start = static_cast<long long>(start) + offset;
  long long remainder = ((local_start % step) + step) % step;
  long long t = static_cast<long long>(start) - remainder;
  if (t < start) t += step;
  // A graph is at most a few thousand pixels wide: more ticks than that are useless.
  for (; t <= end && ticks.size() < 10000; t += step) ticks.push_back(static_cast<time_t>(t));
  return ticks;
}
