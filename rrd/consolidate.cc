// The per-reading step of an update: readings become rates, rates fill primary steps, and
// completed primary values are consolidated into the rows of every archive.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "rrd/internal.h"
#include "rrd/rrd.h"

namespace {

constexpr double unknown = std::numeric_limits<double>::quiet_NaN();

// Above this many identical primary values an average adds their product instead of
// adding them one by one; below it the result is bit-for-bit the repeated sum.
constexpr uint64_t average_loop_limit = 4096;

// Longest digit run that decimal_diff subtracts exactly.
constexpr size_t decimal_digits_limit = 30;

bool is_counter_like(int type) { return type == dst_counter || type == dst_derive || type == dst_difference; }

// Adds `m` primary values, all equal to v, to the row under construction (value, unknown).
void add_primary_values(int cf, double* value, uint32_t* unknown_pdps, double v, uint64_t m) {
  if (m == 0) return;
  if (std::isnan(v)) {
    *unknown_pdps += uint32_t(m);  // the count is 32 bits wide in the file
    return;
  }
  if (std::isnan(*value)) {
    *value = v;
    m--;
    if (m == 0) return;
  }
  switch (cf) {
    case cf_average:
      if (m <= average_loop_limit) {
        for (uint64_t i = 0; i < m; i++) *value += v;
      } else {
        *value += v * double(m);
      }
      break;
    case cf_min:
      if (v < *value) *value = v;
      break;
    case cf_max:
      if (v > *value) *value = v;
      break;
    default:  // cf_last
      *value = v;
      break;
  }
}

// Closes a row: applies the unknown-share rule and the average's division.
double finish_row(int cf, double value, uint32_t unknown_pdps, uint32_t pdps_per_row, double max_unknown_ratio) {
  if (double(unknown_pdps) > double(pdps_per_row) * max_unknown_ratio) return unknown;
  if (cf == cf_average) return value / double(uint32_t(pdps_per_row - unknown_pdps));
  return value;
}

// Moves current_row of archive a to the next ring position and returns the slot that will
// hold that row's values, or null (error text set) when memory runs out.
unsigned char* next_row_slot(update_work* work, uint32_t a) {
  rrd_image* image = work->image;
  uint32_t row_count = rrd_row_count(image, a);
  uint32_t row = rrd_current_row(image, a) + 1;
  if (row >= row_count) row = 0;
  put_u32(image->rra_ptr + size_t(a) * rra_ptr_size + rra_current_row_off, row);
  return pending_row_slot(&work->pending[a], row, row_count, size_t(rrd_ds_count(image)) * value_size);
}

// Ends the row under construction of archive a for every data source: writes it to a new
// ring slot and starts the next row empty.
bool end_row(update_work* work, uint32_t a, int cf) {
  rrd_image* image = work->image;
  uint32_t ds_count = rrd_ds_count(image);
  const unsigned char* rra = rrd_rra(image, a);
  uint32_t pdps_per_row = get_u32(rra + rra_pdps_per_row_off);
  double ratio = get_f64(rra + rra_max_unknown_ratio_off);
  unsigned char* slot = next_row_slot(work, a);
  if (slot == nullptr) return false;
  for (uint32_t d = 0; d < ds_count; d++) {
    unsigned char* cdp = rrd_cdp(image, a, d);
    double value = finish_row(cf, get_f64(cdp + cdp_value_off), get_u32(cdp + cdp_unknown_pdps_off), pdps_per_row,
                              ratio);
    put_f64(slot + size_t(d) * value_size, value);
    put_f64(cdp + cdp_value_off, unknown);
    put_u32(cdp + cdp_unknown_pdps_off, 0);
  }
  return true;
}

// Adds `m` step ends, each carrying the primary values pdp_temp, to archive a's row under
// construction (no row end among them).
void add_to_rows(update_work* work, uint32_t a, int cf, uint64_t m) {
  rrd_image* image = work->image;
  uint32_t ds_count = rrd_ds_count(image);
  for (uint32_t d = 0; d < ds_count; d++) {
    unsigned char* cdp = rrd_cdp(image, a, d);
    double value = get_f64(cdp + cdp_value_off);
    uint32_t unknown_pdps = get_u32(cdp + cdp_unknown_pdps_off);
    add_primary_values(cf, &value, &unknown_pdps, work->pdp_temp[d], m);
    put_f64(cdp + cdp_value_off, value);
    put_u32(cdp + cdp_unknown_pdps_off, unknown_pdps);
  }
}

// Runs the `step_ends` step ends of this update through archive a. Step end k (from 1)
// lies at primary step index first_step_index + k; it ends a row when that index is a
// multiple of pdps_per_row. Every step end carries the same primary values, so all full
// rows between the first and the last row end are alike: one is computed and stored as
// often as the ring can show it.
bool consolidate_archive(update_work* work, uint32_t a, uint64_t first_step_index, uint64_t step_ends) {
  rrd_image* image = work->image;
  uint32_t ds_count = rrd_ds_count(image);
  const unsigned char* rra = rrd_rra(image, a);
  const char* cf_name = reinterpret_cast<const char*>(rra + rra_cf_name_off);
  int cf = work->cf_indexes[a];
  if (cf < 0) {
    cf_index(cf_name);  // sets the text for the unknown name
    // The archive fails at its first step end; which text stays depends on whether a known
    // primary value meets a known value in the row under construction there.
    if (step_ends > 0) {
      for (uint32_t d = 0; d < ds_count; d++) {
        if (!std::isnan(work->pdp_temp[d]) && !std::isnan(get_f64(rrd_cdp(image, a, d) + cdp_value_off))) {
          error_text_set("Unknown cf %s", cf_name);
        }
      }
    }
    return false;
  }
  if (step_ends == 0) return true;
  uint64_t pdps_per_row = get_u32(rra + rra_pdps_per_row_off);
  uint64_t row_count = get_u32(rra + rra_row_count_off);
  double ratio = get_f64(rra + rra_max_unknown_ratio_off);

  uint64_t to_first_row_end = pdps_per_row - first_step_index % pdps_per_row;  // 1 .. pdps_per_row
  if (step_ends < to_first_row_end) {
    add_to_rows(work, a, cf, step_ends);
    return true;
  }
  add_to_rows(work, a, cf, to_first_row_end);
  if (!end_row(work, a, cf)) return false;
  uint64_t rest = step_ends - to_first_row_end;
  uint64_t full_rows = rest / pdps_per_row;
  if (full_rows > 0) {
    // A full row starts empty and receives pdps_per_row equal primary values.
    unsigned char* full_row = work->row_scratch;
    for (uint32_t d = 0; d < ds_count; d++) {
      double value = unknown;
      uint32_t unknown_pdps = 0;
      add_primary_values(cf, &value, &unknown_pdps, work->pdp_temp[d], pdps_per_row);
      put_f64(full_row + size_t(d) * value_size, finish_row(cf, value, unknown_pdps, uint32_t(pdps_per_row), ratio));
    }
    if (full_rows > row_count) {
      // Only the last row_count rows survive in the ring: skip the others.
      uint64_t skipped = full_rows - row_count;
      uint64_t row = (uint64_t(rrd_current_row(image, a)) + skipped % row_count) % row_count;
      put_u32(image->rra_ptr + size_t(a) * rra_ptr_size + rra_current_row_off, uint32_t(row));
      pending_rows_reset(&work->pending[a]);
      full_rows = row_count;
    }
    for (uint64_t r = 0; r < full_rows; r++) {
      unsigned char* slot = next_row_slot(work, a);
      if (slot == nullptr) return false;
      memcpy(slot, full_row, size_t(ds_count) * value_size);
    }
  }
  add_to_rows(work, a, cf, rest % pdps_per_row);
  return true;
}

}  // namespace

// atof for a reading. Plain decimals ("12", "-3.25") of at most 19 significant digits and 22
// fraction digits are converted exactly the way strtod rounds them (an exact integer divided
// by an exact power of ten is correctly rounded); every other text goes to strtod.
double reading_value(const char* text) {
  static const double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* p = text;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  uint64_t mantissa = 0;
  int digits = 0;
  int fraction = 0;
  const char* start = p;
  while (*p >= '0' && *p <= '9') {
    if (++digits > 19) return strtod(text, nullptr);
    mantissa = mantissa * 10 + uint64_t(*p++ - '0');
  }
  bool any = p != start;
  if (*p == '.') {
    p++;
    const char* fraction_start = p;
    while (*p >= '0' && *p <= '9') {
      if (++digits > 19) return strtod(text, nullptr);
      mantissa = mantissa * 10 + uint64_t(*p++ - '0');
    }
    fraction = int(p - fraction_start);
    any = any || fraction > 0;
  }
  // Anything strtod might read further (an exponent, hex, inf, nan), or no digits at all.
  if (!any || fraction > 22 || mantissa > (uint64_t(1) << 53) || *p == 'e' || *p == 'E' || *p == 'x' ||
      *p == 'X' || (start == text && (*text == ' ' || (*text >= '\t' && *text <= '\r')))) {
    return strtod(text, nullptr);
  }
  double value = double(mantissa) / powers[fraction];
  return negative ? -value : value;
}

double decimal_diff(char* new_reading, char* prev_reading) {
  char* texts[2] = {new_reading, prev_reading};
  const char* digits[2] = {nullptr, nullptr};
  size_t lengths[2] = {0, 0};
  for (int i = 0; i < 2; i++) {
    char* p = texts[i];
    while (*p != '\0' && (*p < '0' || *p > '9')) p++;
    if (*p == '\0') continue;
    digits[i] = p;
    while (*p >= '0' && *p <= '9') p++;
    *p = '\0';
    lengths[i] = size_t(p - digits[i]);
  }
  if (digits[0] == nullptr || digits[1] == nullptr) return unknown;
  size_t width = lengths[0] > lengths[1] ? lengths[0] : lengths[1];
  if (width > decimal_digits_limit) return unknown;

  // Digit-by-digit subtraction from the right, into a sign and width digits.
  char result[decimal_digits_limit + 2];
  int borrow = 0;
  for (size_t k = 0; k < width; k++) {
    int a = k < lengths[0] ? digits[0][lengths[0] - 1 - k] - '0' : 0;
    int b = k < lengths[1] ? digits[1][lengths[1] - 1 - k] - '0' : 0;
    int digit = a - b - borrow;
    borrow = digit < 0 ? 1 : 0;
    if (digit < 0) digit += 10;
    result[1 + width - 1 - k] = char('0' + digit);
  }
  result[0] = '+';
  if (borrow != 0) {
    // a < b: the digits hold 10^width + a - b; its ten's complement is b - a.
    result[0] = '-';
    int carry = 1;
    for (size_t k = 0; k < width; k++) {
      char& c = result[1 + width - 1 - k];
      int digit = 9 - (c - '0') + carry;
      carry = digit / 10;
      c = char('0' + digit % 10);
    }
  }
  result[1 + width] = '\0';
  return strtod(result, nullptr);
}

bool consolidate_update(update_work* work, uint32_t t) {
  unsigned long generation = error_text_generation();
  rrd_image* image = work->image;
  uint32_t ds_count = rrd_ds_count(image);
  uint32_t rra_count = rrd_rra_count(image);
  uint32_t step = rrd_step_secs(image);
  uint32_t last = uint32_t(rrd_last_update(image));
  uint32_t interval = t - last;
  uint32_t prev_step_start = last - last % step;
  uint32_t new_step_start = t - t % step;
  bool boundary = new_step_start > prev_step_start;
  uint32_t pre_secs = boundary ? new_step_start - last : interval;
  uint32_t post_secs = boundary ? t % step : 0;

  for (uint32_t d = 0; d < ds_count; d++) {
    const unsigned char* ds = rrd_ds(image, d);
    unsigned char* pdp = rrd_pdp(image, d);
    const char* type_name = reinterpret_cast<const char*>(ds + ds_type_off);
    int type = work->ds_types[d];
    if (type < 0) ds_type_index(type_name);  // sets the text for the unknown name
    char* value = work->updvals[d + 1];
    work->pdp_new[d] = unknown;
    if (value[0] != 'U' && get_u32(ds + ds_max_gap_off) >= interval) {
      double rate = unknown;
      char* last_reading = reinterpret_cast<char*>(pdp + pdp_last_reading_off);
      switch (type) {
        case dst_counter:
        case dst_derive:
        case dst_difference:
          if (last_reading[0] != 'U') {
            double diff = decimal_diff(value, last_reading);
            if (type != dst_derive) {
              if (diff < 0) diff += 4294967296.0;
              if (diff < 0) diff += 18446744069414584320.0;
            }
            if (type == dst_difference) diff *= double(interval);
            work->pdp_new[d] = diff;
            rate = diff / double(interval);
          }
          break;
        case dst_absolute:
          work->pdp_new[d] = reading_value(value);
          rate = work->pdp_new[d] / double(interval);
          break;
        case dst_gauge:
          work->pdp_new[d] = reading_value(value) * double(interval);
          rate = work->pdp_new[d] / double(interval);
          break;
        default:
          error_text_set("rrd contains unknown DS type : '%s'", type_name);
          break;
      }
      if (error_text_generation() != generation) break;
      double min_rate = get_f64(ds + ds_min_rate_off);
      double max_rate = get_f64(ds + ds_max_rate_off);
      if (!std::isnan(rate) && ((!std::isnan(max_rate) && rate > max_rate) || (!std::isnan(min_rate) && rate < min_rate))) {
        work->pdp_new[d] = unknown;
      }
    }
    if (is_counter_like(type)) {
      char* last_reading = reinterpret_cast<char*>(pdp + pdp_last_reading_off);
      strncpy(last_reading, value, pdp_last_reading_size - 1);
      last_reading[pdp_last_reading_size - 1] = '\0';
    }
    for (int list = 0; list < 4; list++) {
      if (work->aval_given[list]) {
        put_i32(pdp + pdp_avalue_off + 4 * size_t(list), work->aval[size_t(list) * ds_count + d]);
      }
    }
  }
  if (error_text_generation() != generation) return false;

  if (!boundary && new_step_start == prev_step_start) {
    for (uint32_t d = 0; d < ds_count; d++) {
      unsigned char* pdp = rrd_pdp(image, d);
      if (std::isnan(work->pdp_new[d])) {
        put_u32(pdp + pdp_unknown_secs_off, get_u32(pdp + pdp_unknown_secs_off) + interval);
      } else {
        put_f64(pdp + pdp_sum_off, get_f64(pdp + pdp_sum_off) + work->pdp_new[d]);
      }
    }
    return true;
  }

  uint32_t span = new_step_start - prev_step_start;
  for (uint32_t d = 0; d < ds_count; d++) {
    unsigned char* pdp = rrd_pdp(image, d);
    uint32_t max_gap = get_u32(rrd_ds(image, d) + ds_max_gap_off);
    uint32_t unknown_secs = get_u32(pdp + pdp_unknown_secs_off);
    double sum = get_f64(pdp + pdp_sum_off);
    double amount = work->pdp_new[d];
    if (std::isnan(amount)) {
      unknown_secs += pre_secs;
    } else {
      sum += amount / double(interval) * double(pre_secs);
    }
    if (unknown_secs > max_gap || unknown_secs >= span) {
      work->pdp_temp[d] = unknown;
    } else {
      work->pdp_temp[d] = sum / double(span - unknown_secs);
    }
    if (std::isnan(amount)) {
      put_u32(pdp + pdp_unknown_secs_off, post_secs);
      put_f64(pdp + pdp_sum_off, 0.0);
    } else {
      put_u32(pdp + pdp_unknown_secs_off, 0);
      put_f64(pdp + pdp_sum_off, amount / double(interval) * double(post_secs));
    }
  }

  // Step ends run from prev_step_start + step up to new_step_start. Without a boundary
  // (a time that wrapped the unsigned range) there are none.
  uint64_t step_ends = boundary ? uint64_t(new_step_start - prev_step_start) / step : 0;
  uint64_t first_step_index = uint64_t(prev_step_start) / step;
  for (uint32_t a = 0; a < rra_count; a++) {
    if (!consolidate_archive(work, a, first_step_index, step_ends)) return false;
  }
  return error_text_generation() == generation;
}
