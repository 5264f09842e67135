// Byte layout of a round-robin database file: section sizes, field offsets and the
// little-endian encode/decode helpers through which every field is read and written.
//
// A file is eight sections in a row, with no gaps: stat_head, ds_def (one per data
// source), rra_def (one per archive), live_head, pdp_prep (one per data source),
// cdp_prep (archive-major: record a * ds_count + d), rra_ptr (one per archive), and the
// rows of every archive's ring, archive after archive, ds_count binary64 values a row.
// Integers are 32 bits, values IEEE binary64, all little-endian; NaN means unknown.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Record sizes of the sections, in bytes.
constexpr size_t stat_head_size = 120;
constexpr size_t ds_def_size = 120;
constexpr size_t rra_def_size = 112;
constexpr size_t live_head_size = 4;
constexpr size_t pdp_prep_size = 112;
constexpr size_t cdp_prep_size = 80;
constexpr size_t rra_ptr_size = 4;
constexpr size_t value_size = 8;  // one binary64 value of a row

// stat_head fields.
constexpr size_t stat_signature_off = 0;
constexpr size_t stat_signature_size = 4;    // "RRD" and a NUL
constexpr size_t stat_version_off = 4;
constexpr size_t stat_version_size = 5;      // "0001" and a NUL
constexpr size_t stat_float_check_off = 16;  // binary64 8.642135e130
constexpr size_t stat_ds_count_off = 24;
constexpr size_t stat_rra_count_off = 28;
constexpr size_t stat_step_secs_off = 32;
constexpr size_t stat_head_param_off = 40;   // 10 parameter slots without a role

constexpr char rrd_signature[stat_signature_size] = {'R', 'R', 'D', '\0'};
constexpr char rrd_version[stat_version_size] = {'0', '0', '0', '1', '\0'};
constexpr double rrd_float_check = 8.642135e130;

// ds_def fields.
constexpr size_t ds_name_off = 0;
constexpr size_t ds_name_size = 20;  // at most 19 characters and a NUL
constexpr size_t ds_type_off = 20;
constexpr size_t ds_type_size = 20;
constexpr size_t ds_max_gap_off = 40;   // slot 0: uint32, seconds
constexpr size_t ds_min_rate_off = 48;  // slot 1: binary64, NaN for no limit
constexpr size_t ds_max_rate_off = 56;  // slot 2: binary64, NaN for no limit

// rra_def fields.
constexpr size_t rra_cf_name_off = 0;
constexpr size_t rra_cf_name_size = 20;
constexpr size_t rra_row_count_off = 20;
constexpr size_t rra_pdps_per_row_off = 24;
constexpr size_t rra_max_unknown_ratio_off = 32;  // slot 0: binary64

// live_head field.
constexpr size_t live_last_update_off = 0;  // int32

// pdp_prep fields.
constexpr size_t pdp_last_reading_off = 0;
constexpr size_t pdp_last_reading_size = 30;  // at most 29 characters and a NUL
constexpr size_t pdp_unknown_secs_off = 32;   // slot 0: uint32
constexpr size_t pdp_sum_off = 40;            // slot 1: binary64
constexpr size_t pdp_avalue_off = 80;         // int32; bvalue, cvalue, dvalue follow
constexpr size_t pdp_bvalue_off = 84;
constexpr size_t pdp_cvalue_off = 88;
constexpr size_t pdp_dvalue_off = 92;

// cdp_prep fields.
constexpr size_t cdp_value_off = 0;         // slot 0: binary64
constexpr size_t cdp_unknown_pdps_off = 8;  // slot 1: uint32

// rra_ptr field.
constexpr size_t rra_current_row_off = 0;  // uint32

// Data-source types, by their index in the type table.
enum ds_type_code { dst_counter = 0, dst_absolute = 1, dst_gauge = 2, dst_derive = 3, dst_difference = 4 };
constexpr int ds_type_count = 5;
extern const char* const ds_type_names[ds_type_count];

// Consolidation functions, by their index in the function table.
enum cf_code { cf_average = 0, cf_min = 1, cf_max = 2, cf_last = 3 };
constexpr int cf_count = 4;
extern const char* const cf_names[cf_count];

// Little-endian field access. The pointer names the first byte of the field.
inline uint32_t get_u32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void put_u32(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline int32_t get_i32(const unsigned char* p) { return int32_t(get_u32(p)); }
inline void put_i32(unsigned char* p, int32_t v) { put_u32(p, uint32_t(v)); }
inline uint64_t get_u64(const unsigned char* p) { return uint64_t(get_u32(p)) | uint64_t(get_u32(p + 4)) << 32; }
inline void put_u64(unsigned char* p, uint64_t v) {
  put_u32(p, uint32_t(v));
  put_u32(p + 4, uint32_t(v >> 32));
}
inline double get_f64(const unsigned char* p) { return std::bit_cast<double>(get_u64(p)); }
inline void put_f64(unsigned char* p, double v) { put_u64(p, std::bit_cast<uint64_t>(v)); }

// Section offsets for ds_count data sources and rra_count archives, computed in 64 bits.
// The caller bounds the counts first (the open refuses counts whose sections could not fit
// in the file), so that the products cannot overflow.
inline uint64_t live_head_offset(uint64_t ds_count, uint64_t rra_count) {
  return stat_head_size + ds_def_size * ds_count + rra_def_size * rra_count;
}
inline uint64_t header_size(uint64_t ds_count, uint64_t rra_count) {
  return live_head_offset(ds_count, rra_count) + live_head_size + pdp_prep_size * ds_count +
         cdp_prep_size * rra_count * ds_count + rra_ptr_size * rra_count;
}
