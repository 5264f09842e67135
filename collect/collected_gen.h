// Writing collected-data files from a description, as the collector would have written
// them: fixtures for tests, sample data for the demo and input for benchmarks.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// One polled node: its address and the value of its first sample, which grows by
// `increment` from each sample time to the next.
struct collected_node {
  uint32_t address;
  double value;
  double increment;
};

// Sample times first_end, first_end + step, ... up to last_end (inclusive); at each time
// one record per node, in the order of `nodes`, with start_time = end_time - step.
struct collected_series {
  int32_t first_end = 0;
  int32_t last_end = 0;
  int32_t step = 300;
  std::vector<collected_node> nodes;
  unsigned char unused[4] = {0, 0, 0, 0};  // the uninterpreted word of every record
};

// Writing options.
struct collected_write_options {
  bool append = false;     // add to the end of an existing file instead of replacing it
  bool companion = true;   // create the companion file (name + '!') when it is missing
  int partial_bytes = 0;   // 0 to 23 bytes of one more record left unfinished at the end
};

// Number of records the series describes (0 when last_end < first_end or step <= 0).
long collected_series_records(const collected_series& series);

// Writes the series to `path`. Returns 0, or 1 with errno set when the file (or its
// companion) cannot be written; 2 when the description is invalid (no nodes, a step
// below 1, partial_bytes outside 0 to 23).
int write_collected_series(const char* path, const collected_series& series, const collected_write_options& options);

// A time for the generator: seconds since 1970, "now", or "now-N" / "now+N" where N is a
// number of seconds, optionally followed by s, m, h or d. Returns 0 and sets *time, or 1
// when the text is none of these or the result does not fit a signed 32-bit time.
int parse_collected_time(const char* text, time_t now, int32_t* time);

// A node for the generator: "a.b.c.d", "a.b.c.d=VALUE" or "a.b.c.d=VALUE+INCREMENT" (also
// "=VALUE-INCREMENT" for a falling value). The value defaults to 0, the increment to 0.
// Returns 0 and sets *node, or 1 when the text is malformed.
int parse_collected_node(const char* text, collected_node* node);
