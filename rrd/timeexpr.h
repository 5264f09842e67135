// Time expressions for the start and end of a time range, as given to fetch's --start
// and --end (and to the graph engine's options of the same name).
//
// Language (blanks are not allowed inside an expression):
//   SPEC      := REFERENCE OFFSET* | OFFSET+
//   REFERENCE := SECONDS | "now" | "start" | "end"
//   OFFSET    := ("+" | "-") NUMBER [UNIT]
//   UNIT      := s | sec | second | seconds | min | minute | minutes | h | hour | hours
//              | d | day | days | w | week | weeks          (no unit: seconds)
// SECONDS is a plain decimal count of seconds since 1970-01-01 UTC. An expression that
// starts with an offset is relative to the other end of the range: "-2d" as a start means
// "end-2d", "+1h" as an end means "start+1h". Examples: "now", "1700000000", "end-24h",
// "now-1h", "start+30min", "-2d", "now-1d+30min".
#pragma once

#include <cstdint>

// What an expression is anchored to. time_other is a bare offset: relative to the other
// end of the range.
enum time_reference { time_absolute = 0, time_now = 1, time_start = 2, time_end = 3, time_other = 4 };

// A parsed expression: the time is the reference (or `seconds` for time_absolute)
// plus `offset` seconds.
struct time_spec {
  time_reference reference;
  int64_t seconds;  // only for time_absolute
  int64_t offset;
};

// Size of the buffer that holds a parser problem text.
constexpr int time_problem_size = 160;

// Parses text into *when. Returns null on success; on a problem returns a text describing
// it (held in a process-wide buffer that the next call overwrites) and leaves *when
// unspecified. Never sets the engine's error text.
const char* parse_time_spec(const char* text, time_spec* when);

// Resolves a start and an end expression into seconds since 1970, with `now` as the
// current time. Returns 0 and sets *start and *end; or -1 with the engine's error text set
// when the two refer to each other, an expression refers to itself, or a result does not
// fit. The range itself (start before end) is not checked here.
int resolve_time_specs(const time_spec* start_spec, const time_spec* end_spec, int64_t now, int64_t* start,
                       int64_t* end);
