// The printf-style formats of PRINT elements. A format is literal text with "%%" for a
// percent sign and exactly one conversion of a floating-point value: '%', optional flags
// from "-+ 0#", an optional width, an optional '.' and precision, an optional 'l', then
// one of f, F, e, E, g, G. Nothing else reaches the C library's formatter.
#pragma once

#include <cstddef>

// Longest format accepted, in bytes.
constexpr size_t print_format_max = 255;
// Room for one formatted result, terminator included; longer results are cut.
constexpr size_t print_result_size = 256;

// Returns 0 when format is acceptable, else -1 with the error text set.
int check_print_format(const char* format);

// Formats value with a format that check_print_format accepted. An unknown value prints
// as "nan" (never "-nan"). Returns the length written (cut to fit size).
int format_print_value(const char* format, double value, char* out, size_t size);
