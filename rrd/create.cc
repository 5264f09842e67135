// Writing a new, empty round-robin file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "rrd/create.h"
#include "rrd/rrd.h"

namespace {

constexpr double unknown = std::numeric_limits<double>::quiet_NaN();

// Splits text at commas into at most `max` fields copied into `fields` (each at most
// field_size - 1 characters). Returns the number of fields, or -1 when a field is too long
// or there are too many.
constexpr size_t field_size = 64;
// An empty text gives one empty field, and a trailing comma gives a trailing empty field. When
// there are more than max fields the result is -1, not max. Callers compare against the exact
// count, so too few fields also fails there.
int split_fields(const char* text, char fields[][field_size], int max) {
  int count = 0;
  const char* p = text;
  for (;;) {
    const char* comma = strchr(p, ',');
    size_t length = comma != nullptr ? size_t(comma - p) : strlen(p);
    // Checking count == max before copying keeps writes inside fields[max - 1]. Checking length >=
    // field_size leaves room for the NUL.
    if (count == max || length >= field_size) return -1;
    memcpy(fields[count], p, length);
    fields[count][length] = '\0';
    count++;
    if (comma == nullptr) return count;
    p = comma + 1;
  }
}

// A whole decimal number from 1 (or 0 when zero_ok) to 2^32 - 1.
bool parse_count(const char* text, bool zero_ok, uint32_t* value) {
  // Only plain digits pass, so a sign, spaces or "0x", which strtoull would accept, are rejected.
  // errno catches values beyond unsigned long long, and the UINT32_MAX test catches, for example,
  // 4294967296.
  if (*text == '\0' || strspn(text, "0123456789") != strlen(text)) return false;
  errno = 0;
  unsigned long long v = strtoull(text, nullptr, 10);
  if (errno != 0 || v > UINT32_MAX || (v == 0 && !zero_ok)) return false;
  *value = uint32_t(v);
  return true;
}

// A finite number, or U for none.
bool parse_limit(const char* text, double* value) {
  // The exact text U means no limit and is stored as NaN. Every other NaN is kept out by the
  // isfinite test below, so "nan" and "inf" are rejected.
  if (strcmp(text, "U") == 0) {
    *value = unknown;
    return true;
  }
  char* end = nullptr;
  double v = strtod(text, &end);
  if (*text == '\0' || *end != '\0' || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

// Loops over partial writes and retries a write interrupted by a signal. A return of 0 counts as
// failure so the loop cannot spin forever.
bool write_all(int fd, const unsigned char* data, size_t n) {
  while (n > 0) {
    ssize_t got = write(fd, data, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    n -= size_t(got);
  }
  return true;
}

}  // namespace

// Fills def only after the name is checked. The five fields are name, type, MAX_GAP (at least 1),
// MIN_RATE and MAX_RATE. The rates are compared only when both are given.
int parse_source_def(const char* text, rrd_source_def* def) {
  char fields[5][field_size];
  if (split_fields(text, fields, 5) != 5) {
    error_text_set("source '%s' is not NAME,TYPE,MAX_GAP,MIN_RATE,MAX_RATE", text);
    return -1;
  }
  size_t name_length = strlen(fields[0]);
  if (name_length == 0 || name_length >= ds_name_size ||
      strspn(fields[0], "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") != name_length) {
    error_text_set("source name '%s' must be 1 to %zu letters, digits, '_' or '-'", fields[0], ds_name_size - 1);
    return -1;
  }
  // Zeroing first leaves the name NUL-padded to ds_name_size, which create_rrd later checks with
  // memchr.
  memset(def, 0, sizeof *def);
  memcpy(def->name, fields[0], name_length);
  def->type = ds_type_index(fields[1]);
  if (def->type < 0) return -1;
  if (!parse_count(fields[2], false, &def->max_gap)) {
    error_text_set("source '%s': MAX_GAP '%s' must be a whole number of seconds from 1", def->name, fields[2]);
    return -1;
  }
  if (!parse_limit(fields[3], &def->min_rate) || !parse_limit(fields[4], &def->max_rate)) {
    error_text_set("source '%s': MIN_RATE and MAX_RATE must be numbers or U", def->name);
    return -1;
  }
  if (!std::isnan(def->min_rate) && !std::isnan(def->max_rate) && def->min_rate > def->max_rate) {
    error_text_set("source '%s': MIN_RATE is above MAX_RATE", def->name);
    return -1;
  }
  return 0;
}

int parse_archive_def(const char* text, rrd_archive_def* def) {
  char fields[4][field_size];
  if (split_fields(text, fields, 4) != 4) {
    error_text_set("archive '%s' is not CF,PDPS_PER_ROW,ROW_COUNT,MAX_UNKNOWN_RATIO", text);
    return -1;
  }
  memset(def, 0, sizeof *def);
  def->cf = cf_index(fields[0]);
  if (def->cf < 0) return -1;
  if (!parse_count(fields[1], false, &def->pdps_per_row) || !parse_count(fields[2], false, &def->row_count)) {
    error_text_set("archive '%s': PDPS_PER_ROW and ROW_COUNT must be whole numbers from 1", text);
    return -1;
  }
  char* end = nullptr;
  def->max_unknown_ratio = strtod(fields[3], &end);
  // The test is written as "not within 0 to 1" so that a ratio strtod reads as NaN fails as well.
  if (fields[3][0] == '\0' || *end != '\0' || !(def->max_unknown_ratio >= 0.0 && def->max_unknown_ratio <= 1.0)) {
    error_text_set("archive '%s': MAX_UNKNOWN_RATIO must be a number from 0 to 1", text);
    return -1;
  }
  return 0;
}

// The sources and archives are validated again here, since they can come from callers other than
// the parse functions. The file is created only after all checks pass.
int create_rrd(const char* file_name, uint32_t step_secs, int64_t start, const rrd_source_def* sources,
               uint32_t ds_count, const rrd_archive_def* archives, uint32_t rra_count) {
  if (step_secs == 0) {
    error_text_set("the step must be at least 1 second");
    return -1;
  }
  if (start < 0 || start > INT32_MAX) {
    error_text_set("the start time %lld is outside 0 to %d", (long long)start, INT32_MAX);
    return -1;
  }
  if (ds_count == 0 || rra_count == 0) {
    error_text_set("a file needs at least one source and one archive");
    return -1;
  }
  // Each name must end inside ds_name_size, must not be empty and must not repeat an earlier one.
  // Duplicates are found by comparing against every earlier source.
  for (uint32_t d = 0; d < ds_count; d++) {
    if (memchr(sources[d].name, '\0', ds_name_size) == nullptr || sources[d].name[0] == '\0' ||
        sources[d].type < 0 || sources[d].type >= ds_type_count) {
      error_text_set("source %u is not a valid definition", d);
      return -1;
    }
    for (uint32_t e = 0; e < d; e++) {
      if (strcmp(sources[d].name, sources[e].name) == 0) {
        error_text_set("source name '%s' is given twice", sources[d].name);
        return -1;
      }
    }
  }
  uint64_t total_rows = 0;
  for (uint32_t a = 0; a < rra_count; a++) {
    if (archives[a].cf < 0 || archives[a].cf >= cf_count || archives[a].pdps_per_row == 0 ||
        archives[a].row_count == 0) {
      error_text_set("archive %u is not a valid definition", a);
      return -1;
    }
    total_rows += archives[a].row_count;
  }
  // Both counts are bounded here, so the products below stay far from overflow.
  if (ds_count > create_size_limit / ds_def_size || rra_count > create_size_limit / rra_def_size ||
      total_rows > create_size_limit / value_size ||
      header_size(ds_count, rra_count) + total_rows * ds_count * value_size > create_size_limit) {
    error_text_set("the file would be larger than %llu bytes", (unsigned long long)create_size_limit);
    return -1;
  }

  // calloc leaves every byte not set below at zero. That zero supplies the NUL padding of names
  // and type texts, and current_row 0 for each archive.
  size_t header = size_t(header_size(ds_count, rra_count));
  unsigned char* block = static_cast<unsigned char*>(calloc(1, header));
  if (block == nullptr) {
    error_text_set("out of memory for the header of '%s'", file_name);
    return -1;
  }
  // The header is written in order: the static head, one definition per source, one per archive,
  // the live head, then one pdp prep per source, then one cdp prep per archive and source.
  unsigned char* p = block;
  memcpy(p + stat_signature_off, rrd_signature, stat_signature_size);
  memcpy(p + stat_version_off, rrd_version, stat_version_size);
  put_f64(p + stat_float_check_off, rrd_float_check);
  put_u32(p + stat_ds_count_off, ds_count);
  put_u32(p + stat_rra_count_off, rra_count);
  put_u32(p + stat_step_secs_off, step_secs);
  p += stat_head_size;
  for (uint32_t d = 0; d < ds_count; d++, p += ds_def_size) {
    memcpy(p + ds_name_off, sources[d].name, strlen(sources[d].name));
    memcpy(p + ds_type_off, ds_type_names[sources[d].type], strlen(ds_type_names[sources[d].type]));
    put_u32(p + ds_max_gap_off, sources[d].max_gap);
    put_f64(p + ds_min_rate_off, sources[d].min_rate);
    put_f64(p + ds_max_rate_off, sources[d].max_rate);
  }
  for (uint32_t a = 0; a < rra_count; a++, p += rra_def_size) {
    memcpy(p + rra_cf_name_off, cf_names[archives[a].cf], strlen(cf_names[archives[a].cf]));
    put_u32(p + rra_row_count_off, archives[a].row_count);
    put_u32(p + rra_pdps_per_row_off, archives[a].pdps_per_row);
    put_f64(p + rra_max_unknown_ratio_off, archives[a].max_unknown_ratio);
  }
  uint64_t last = uint64_t(start);
  put_i32(p + live_last_update_off, int32_t(start));
  p += live_head_size;
  for (uint32_t d = 0; d < ds_count; d++, p += pdp_prep_size) {
    p[pdp_last_reading_off] = 'U';
    // The seconds of the current primary step before the start hold no reading.
    put_u32(p + pdp_unknown_secs_off, uint32_t(last % step_secs));
    put_f64(p + pdp_sum_off, 0.0);
  }
  uint64_t step_start = last - last % step_secs;
  for (uint32_t a = 0; a < rra_count; a++) {
    // The primary steps of the current row before the start are unknown too.
    uint64_t row_interval = uint64_t(archives[a].pdps_per_row) * step_secs;
    // For example, step 100, start 3400 and 4 steps per row give a row interval of 400. 3400 % 400
    // = 200, which is 2 unknown primary steps.
    uint32_t unknown_pdps = uint32_t((step_start % row_interval) / step_secs);
    for (uint32_t d = 0; d < ds_count; d++, p += cdp_prep_size) {
      put_f64(p + cdp_value_off, unknown);
      put_u32(p + cdp_unknown_pdps_off, unknown_pdps);
    }
  }
  // current_row stays 0 for every archive.

  int fd = open(file_name, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    if (errno == EEXIST) {
      error_text_set("'%s' already exists; it is not overwritten", file_name);
    } else {
      error_text_set("cannot create '%s': %s", file_name, strerror(errno));
    }
    free(block);
    return -1;
  }
  bool ok = write_all(fd, block, header);
  int write_errno = ok ? 0 : errno;
  free(block);
  // Rows: unknown values, written in chunks.
  constexpr size_t chunk_values = 4096;
  // One buffer of NaN values is reused to write total_rows × ds_count values without allocating
  // the whole row area.
  unsigned char chunk[chunk_values * value_size];
  for (size_t k = 0; k < chunk_values; k++) put_f64(chunk + k * value_size, unknown);
  uint64_t remaining = total_rows * ds_count;
  while (ok && remaining > 0) {
    size_t n = remaining < chunk_values ? size_t(remaining) : chunk_values;
    ok = write_all(fd, chunk, n * value_size);
    if (!ok) write_errno = errno;
    remaining -= n;
  }
  // A close error is reported only if every write before it succeeded, so the first failure's
  // errno is kept.
  if (close(fd) != 0 && ok) {
    ok = false;
    write_errno = errno;
  }
  if (!ok) {
    // EIO is used when no errno was recorded. The file is removed so that no partially written
    // file is left behind.
    error_text_set("cannot write '%s': %s", file_name, strerror(write_errno != 0 ? write_errno : EIO));
    unlink(file_name);
    return -1;
  }
  return 0;
}
