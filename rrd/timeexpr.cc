// Parsing and resolving the time expressions of a range's start and end.
#include <cstdio>
#include <cstring>

#include "rrd/rrd.h"
#include "rrd/timeexpr.h"

namespace {

// Every problem text is formatted into this one buffer, so a returned text is valid only until the
// next problem.
char problem_text[time_problem_size];

// Offsets and absolute times beyond this many seconds (about 31,700 years) are refused,
// which keeps every sum of a reference and its offsets far from overflow.
constexpr int64_t seconds_limit = int64_t(1) << 40;

// Every format takes exactly one %s, which is why the empty-expression text passes an empty
// string. snprintf truncates to time_problem_size - 1 characters.
const char* problem(const char* format, const char* text) {
  snprintf(problem_text, sizeof problem_text, format, text);
  return problem_text;
}

struct unit_name {
  const char* name;
  int64_t seconds;
};
// Units match by exact length and spelling, case-sensitive; "m" and "mins" are refused.
constexpr unit_name units[] = {{"s", 1},       {"sec", 1},          {"second", 1},     {"seconds", 1},
                               {"min", 60},    {"minute", 60},      {"minutes", 60},   {"h", 3600},
                               {"hour", 3600}, {"hours", 3600},     {"d", 86400},      {"day", 86400},
                               {"days", 86400}, {"w", 604800},      {"week", 604800},  {"weeks", 604800}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads a run of digits at *p into *value; false when there is none or it is too large.
bool read_number(const char** p, int64_t* value) {
  if (!is_digit(**p)) return false;
  int64_t v = 0;
  while (is_digit(**p)) {
    v = v * 10 + (**p - '0');
    // The check runs after each digit and before the pointer advances. v stays at or below 2^40
    // before multiplying, so v * 10 + 9 cannot overflow. Returning here leaves *p on a digit,
    // which tells parse_time_spec that the number was too large rather than missing.
    if (v > seconds_limit) return false;
    (*p)++;
  }
  *value = v;
  return true;
}

}  // namespace

// Example: "now-1d+30min" gives reference time_now and offset -86400 + 1800 = -84600.
const char* parse_time_spec(const char* text, time_spec* when) {
  when->reference = time_absolute;
  when->seconds = 0;
  when->offset = 0;
  if (text == nullptr || *text == '\0') return problem("empty time expression%s", "");
  const char* p = text;
  if (is_digit(*p)) {
    if (!read_number(&p, &when->seconds)) return problem("time '%s' is out of range", text);
  } else if (is_letter(*p)) {
    const char* word = p;
    while (is_letter(*p)) p++;
    size_t length = size_t(p - word);
    // The whole letter run must be the word, so "nowx" is refused; "now5" passes here and fails in
    // the offset loop at the '5'.
    if (length == 3 && strncmp(word, "now", 3) == 0) {
      when->reference = time_now;
    } else if (length == 5 && strncmp(word, "start", 5) == 0) {
      when->reference = time_start;
    } else if (length == 3 && strncmp(word, "end", 3) == 0) {
      when->reference = time_end;
    } else {
      return problem("unknown time reference in '%s' (use now, start, end or seconds since 1970)", text);
    }
  } else if (*p == '+' || *p == '-') {
    // A bare offset: relative to the other end of the range, settled when resolving.
    when->reference = time_other;
  } else {
    return problem("cannot read time expression '%s'", text);
  }
  while (*p != '\0') {
    if (*p != '+' && *p != '-') return problem("cannot read time expression '%s'", text);
    int64_t sign = *p == '-' ? -1 : 1;
    p++;
    int64_t amount = 0;
    if (!read_number(&p, &amount)) {
      if (is_digit(*p)) return problem("offset in '%s' is out of range", text);
      return problem("missing number after a sign in '%s'", text);
    }
    const char* unit = p;
    while (is_letter(*p)) p++;
    size_t length = size_t(p - unit);
    int64_t scale = 1;
    // With no unit the amount counts seconds. Every table entry is nonzero, so a scale of 0 marks
    // an unknown unit.
    if (length > 0) {
      scale = 0;
      for (const unit_name& u : units) {
        if (strlen(u.name) == length && strncmp(u.name, unit, length) == 0) scale = u.seconds;
      }
      if (scale == 0) return problem("unknown time unit in '%s' (use s, min, h, d or w)", text);
    }
    // amount is at most 2^40 and scale at most 604800, so the product stays below 2^60. The
    // running offset is checked after each term, so the sum never leaves int64.
    when->offset += sign * amount * scale;
    if (when->offset > seconds_limit || when->offset < -seconds_limit) {
      return problem("offset in '%s' is out of range", text);
    }
  }
  return nullptr;
}

namespace {

// The time of an expression that does not refer to the other end.
int64_t own_time(const time_spec* s, int64_t now) {
  // This is used only for time_absolute and time_now; resolve_time_specs keeps the other
  // references away from it.
  return (s->reference == time_now ? now : s->seconds) + s->offset;
}

}  // namespace

int resolve_time_specs(const time_spec* start_spec, const time_spec* end_spec, int64_t now, int64_t* start,
                       int64_t* end) {
  // A start is relative when it names the end or is a bare offset; the end is treated the same way
  // toward the start.
  bool start_relative = start_spec->reference == time_end || start_spec->reference == time_other;
  bool end_relative = end_spec->reference == time_start || end_spec->reference == time_other;
  // Self-references are refused before the mutual check, so they get their own message.
  if (start_spec->reference == time_start) {
    error_text_set("the start time cannot refer to itself");
    return -1;
  }
  if (end_spec->reference == time_end) {
    error_text_set("the end time cannot refer to itself");
    return -1;
  }
  if (start_relative && end_relative) {
    error_text_set("start and end times cannot be specified relative to each other");
    return -1;
  }
  // The relative side uses only its own offset. For example, with now 1000000, start "-2d" and end
  // "now", end is 1000000 and start is 1000000 - 172800 = 827200.
  if (start_relative) {
    *end = own_time(end_spec, now);
    *start = *end + start_spec->offset;
  } else if (end_relative) {
    *start = own_time(start_spec, now);
    *end = *start + end_spec->offset;
  } else {
    *start = own_time(start_spec, now);
    *end = own_time(end_spec, now);
  }
  return 0;
}
