/*
 * Builds a whole round-robin file in memory and writes it in one call. A zero-filled header is
 * filled section by section: the static part, source definitions, archive definitions, the live
 * head, per-source and per-archive preparation areas and the ring pointers. Each archive's ring of
 * rows is then appended in archive order. Each row value comes from the caller's callback at the
 * time the row ends, so tests know every stored number.
 */
#include "graph/test_rrd_file.h"

#include <cmath>
#include <cstdio>

#include "rrd/format.h"

int write_test_rrd(const std::string& path, uint32_t step, int32_t last_update,
                   const std::vector<std::string>& names,
                   const std::vector<test_archive>& archives, const test_row_value& value) {
  const size_t ds = names.size();
  const size_t rra = archives.size();
  // Zero-filled, so any header field not set below stays zero.
  std::vector<unsigned char> bytes(header_size(ds, rra), 0);
  unsigned char* p = bytes.data();
  memcpy(p + stat_signature_off, rrd_signature, stat_signature_size);
  memcpy(p + stat_version_off, rrd_version, stat_version_size);
  put_f64(p + stat_float_check_off, rrd_float_check);
  put_u32(p + stat_ds_count_off, static_cast<uint32_t>(ds));
  put_u32(p + stat_rra_count_off, static_cast<uint32_t>(rra));
  put_u32(p + stat_step_secs_off, step);
  unsigned char* q = p + stat_head_size;
  for (size_t d = 0; d < ds; ++d, q += ds_def_size) {
    // snprintf cuts a longer name to ds_name_size - 1 characters and always ends it with a NUL.
    snprintf(reinterpret_cast<char*>(q + ds_name_off), ds_name_size, "%s", names[d].c_str());
    snprintf(reinterpret_cast<char*>(q + ds_type_off), ds_type_size, "GAUGE");
    put_u32(q + ds_max_gap_off, 2 * step);
    put_f64(q + ds_min_rate_off, NAN);
    put_f64(q + ds_max_rate_off, NAN);
  }
  for (size_t a = 0; a < rra; ++a, q += rra_def_size) {
    snprintf(reinterpret_cast<char*>(q + rra_cf_name_off), rra_cf_name_size, "%s",
             archives[a].cf.c_str());
    put_u32(q + rra_row_count_off, archives[a].row_count);
    put_u32(q + rra_pdps_per_row_off, archives[a].pdps_per_row);
    put_f64(q + rra_max_unknown_ratio_off, 0.5);
  }
  put_i32(q + live_last_update_off, last_update);
  q += live_head_size;
  for (size_t d = 0; d < ds; ++d, q += pdp_prep_size) {
    snprintf(reinterpret_cast<char*>(q + pdp_last_reading_off), pdp_last_reading_size, "UNKN");
  }
  for (size_t i = 0; i < rra * ds; ++i, q += cdp_prep_size) put_f64(q + cdp_value_off, NAN);
  for (size_t a = 0; a < rra; ++a, q += rra_ptr_size) put_u32(q, archives[a].current_row);

  for (const test_archive& archive : archives) {
    // Seconds covered by one row: step 300 and 12 primary points per row give 3600.
    long interval = static_cast<long>(archive.pdps_per_row) * step;
    // The newest row's time is last_update rounded down to a whole interval: 7300 with interval
    // 3600 gives 7200.
    long newest = last_update - last_update % interval;
    std::vector<unsigned char> ring(archive.row_count * ds * value_size);
    for (uint32_t back = 0; back < archive.row_count; ++back) {
      // Walks the ring backwards from current_row and wraps around. With 10 rows and current_row
      // 0, back 1 lands on position 9, which holds newest - interval.
      uint32_t position = (archive.current_row + archive.row_count - back) % archive.row_count;
      for (size_t d = 0; d < ds; ++d) {
        // A row keeps its sources side by side, so row position starts at value position * ds.
        put_f64(ring.data() + (position * ds + d) * value_size,
                value(static_cast<int>(d), newest - back * interval));
      }
    }
    bytes.insert(bytes.end(), ring.begin(), ring.end());
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return -1;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose runs even after a short write, and a failure of either makes the result -1.
  ok = fclose(f) == 0 && ok;
  return ok ? 0 : -1;
}
