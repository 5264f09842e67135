#include "graph/print_format.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "rrd/rrd.h"

namespace {

// Reads up to two digits at format[*i]; returns false for three or more (such widths
// and precisions only make overlong results).
bool read_small_number(const char* format, size_t* i) {
  int digits = 0;
  while (format[*i] >= '0' && format[*i] <= '9') {
    ++*i;
    if (++digits > 2) return false;
  }
  return true;
}

}  // namespace

int check_print_format(const char* format) {
  size_t length = strnlen(format, print_format_max + 1);
  if (length > print_format_max) {
    error_text_set("PRINT format is longer than %zu bytes", print_format_max);
    return -1;
  }
  int conversions = 0;
  for (size_t i = 0; i < length; ++i) {
    if (format[i] != '%') continue;
    ++i;
    if (format[i] == '%') continue;
    while (format[i] != '\0' && strchr("-+ 0#", format[i]) != nullptr) ++i;
    bool ok = read_small_number(format, &i);
    if (ok && format[i] == '.') {
      ++i;
      ok = read_small_number(format, &i);
    }
    if (ok && format[i] == 'l') ++i;
    if (!ok || format[i] == '\0' || strchr("fFeEgG", format[i]) == nullptr) {
      error_text_set("bad PRINT format '%s': only %%%% and one %%lf, %%le or %%lg "
                     "conversion are allowed", format);
      return -1;
    }
    ++conversions;
  }
  if (conversions != 1) {
    error_text_set("bad PRINT format '%s': it needs exactly one %%lf, %%le or %%lg "
                   "conversion", format);
    return -1;
  }
  return 0;
}

int format_print_value(const char* format, double value, char* out, size_t size) {
  if (size == 0) return 0;
  // The C library may print the sign of a NaN; every unknown value reads the same.
  if (std::isnan(value)) value = std::fabs(value);
  int n = snprintf(out, size, format, value);
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(n) >= size ? static_cast<int>(size - 1) : n;
}
