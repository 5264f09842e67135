// Writing a new, empty round-robin file (used by vlrrd create and by tests).
#pragma once

#include <cstdint>

#include "rrd/format.h"

// One data source of a new file.
struct rrd_source_def {
  char name[ds_name_size];  // 1 to 19 characters
  int type;                 // ds_type_code
  uint32_t max_gap;         // seconds
  double min_rate;          // NaN for no limit
  double max_rate;          // NaN for no limit
};

// One archive of a new file.
struct rrd_archive_def {
  int cf;  // cf_code
  uint32_t pdps_per_row;
  uint32_t row_count;
  double max_unknown_ratio;  // 0 to 1
};

// Largest file that create_rrd writes, in bytes.
constexpr uint64_t create_size_limit = uint64_t(1) << 30;

// Parses "NAME,TYPE,MAX_GAP,MIN_RATE,MAX_RATE" (U for no rate limit). 0, or -1 with the
// engine's error text set.
int parse_source_def(const char* text, rrd_source_def* def);
// Parses "CF,PDPS_PER_ROW,ROW_COUNT,MAX_UNKNOWN_RATIO". 0, or -1 with the error text set.
int parse_archive_def(const char* text, rrd_archive_def* def);

// Writes a new file that holds no data yet: last_update = start, every row and every
// consolidated value unknown, last readings "U", and the part of the current primary step
// and row before start counted as unknown. Refuses an existing file, a step of 0, a start
// below 0, no sources or archives, duplicate source names and files above
// create_size_limit. 0, or -1 with the error text set and no file left behind.
int create_rrd(const char* file_name, uint32_t step_secs, int64_t start, const rrd_source_def* sources,
               uint32_t ds_count, const rrd_archive_def* archives, uint32_t rra_count);
