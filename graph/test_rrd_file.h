// Writes small round-robin files with known rows, for the graph engine's tests and
// benchmarks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct test_archive {
  std::string cf;          // "AVERAGE", "MIN", "MAX" or "LAST"
  uint32_t pdps_per_row;
  uint32_t row_count;
  uint32_t current_row;    // ring position of the newest row
};

// Value of data source ds for the row that ends at time t (NaN for unknown).
using test_row_value = std::function<double(int ds, long t)>;

// Writes a file of GAUGE sources named names, step seconds, last update last_update and
// the given archives, whose rows hold value(ds, row time). Returns 0, or -1 when the file
// cannot be written.
int write_test_rrd(const std::string& path, uint32_t step, int32_t last_update,
                   const std::vector<std::string>& names,
                   const std::vector<test_archive>& archives, const test_row_value& value);
