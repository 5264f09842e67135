// Fetch: the rows of the archive that serves a time range best, one row per interval.
#include <getopt.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "rrd/internal.h"
#include "rrd/rrd.h"
#include "rrd/timeexpr.h"

namespace {

using wide = __int128;  // row intervals reach 2^64 and archive spans 2^96

// Largest data area fetch hands out, in values; a larger range is treated as an allocation
// that cannot be served.
constexpr uint64_t fetch_values_limit = uint64_t(1) << 24;

// C's remainder (truncating towards zero), as the row-time formulas use it.
wide align_down(wide t, wide step) { return t - t % step; }

// Everything fetch_rrd_range acquires, kept together so that fetch_failed can release whatever
// exists at any exit; null pointers and a zero name_count mark what is not held yet.
struct fetch_state {
  FILE* stream = nullptr;
  rrd_image image;
  char** names = nullptr;
  unsigned long name_count = 0;
  double* data = nullptr;
};

// Releases image, stream, names and data, and clears *data_out only when a data area had been
// allocated; returns -1 so that each failure path can return it directly.
int fetch_failed(fetch_state* f, double** data_out) {
  free_rrd_image(&f->image);
  if (f->stream != nullptr) fclose(f->stream);
  free_fetch_results(f->name_count, f->names, f->data);
  if (f->data != nullptr) *data_out = nullptr;
  return -1;
}

// Picks the archive that serves [start, end] best for function cf; -1 when none may.
long choose_archive(const rrd_image* image, int cf, long start, long end, unsigned long wanted_step) {
  uint32_t rra_count = rrd_rra_count(image);
  wide last = rrd_last_update(image);
  wide step_secs = rrd_step_secs(image);
  long best_full = -1;
  wide best_full_diff = 0;
  long best_partial = -1;
  wide best_coverage = 0;
  for (uint32_t a = 0; a < rra_count; a++) {
    const char* name = reinterpret_cast<const char*>(rrd_rra(image, a) + rra_cf_name_off);
    bool same_function = cf >= 0 && cf < cf_count && strcmp(name, cf_names[cf]) == 0;
    wide pdps = rrd_pdps_per_row(image, a);
    // An archive of another function stays a candidate only when it keeps one primary step a row.
    if (!same_function && pdps != 1) continue;
    wide interval = pdps * step_secs;
    // The newest row ends at last_update aligned down to the interval, and the ring reaches
    // row_count intervals back: step 300, 1 step a row, 20 rows and last_update 37800 give
    // 31800..37800.
    wide arc_end = align_down(last, interval);
    wide arc_start = arc_end - pdps * wide(rrd_row_count(image, a)) * step_secs;
    // Any full cover beats every partial one; among full covers the interval nearest wanted_step
    // wins, and the strict < keeps the earlier archive on a tie.
    if (arc_end >= end && arc_start <= start) {
      wide diff = wide(wanted_step) - interval;
      if (diff < 0) diff = -diff;
      if (best_full < 0 || diff < best_full_diff) {
        best_full = a;
        best_full_diff = diff;
      }
    } else {
      // Coverage is the requested span minus the parts outside the archive, so it turns negative
      // for an archive wholly outside; the strict > again keeps the earlier archive on a tie.
      wide coverage = wide(end) - start;
      if (arc_start > start) coverage -= arc_start - start;
      if (arc_end < end) coverage -= wide(end) - arc_end;
      if (best_partial < 0 || coverage > best_coverage) {
        best_partial = a;
        best_coverage = coverage;
      }
    }
  }
  return best_full >= 0 ? best_full : best_partial;
}

}  // namespace

void free_fetch_results(unsigned long ds_count, char** ds_namv, double* data) {
  if (ds_namv != nullptr) {
    for (unsigned long d = 0; d < ds_count; d++) free(ds_namv[d]);
    free(ds_namv);
  }
  free(data);
}

int fetch_rrd_range(const char* file_name, int cf, long* start, long* end, unsigned long* step,
                    unsigned long* ds_count_out, char*** ds_namv, double** data) {
  fetch_state f;
  if (open_rrd(file_name, &f.stream, &f.image, 0) != 0) return -1;
  const rrd_image* image = &f.image;
  uint32_t ds_count = rrd_ds_count(image);
  // This position after the open is taken as the first byte of the first archive's rows; every
  // ring offset below adds to it.
  long row_area_start = ftell(f.stream);

  // Zeroed, so that entries not yet filled are null and fetch_failed may free all name_count of
  // them after a later failure.
  f.names = static_cast<char**>(engine_calloc(ds_count, sizeof(char*)));
  if (f.names == nullptr) {
    error_text_set("malloc fetch ds_namv array");
    return fetch_failed(&f, data);
  }
  f.name_count = ds_count;
  for (uint32_t d = 0; d < ds_count; d++) {
    f.names[d] = static_cast<char*>(engine_calloc(1, ds_name_size));
    if (f.names[d] == nullptr) {
      error_text_set("malloc fetch ds_namv entry");
      return fetch_failed(&f, data);
    }
    snprintf(f.names[d], ds_name_size, "%s", reinterpret_cast<const char*>(rrd_ds(image, d) + ds_name_off));
  }

  long chosen = choose_archive(image, cf, *start, *end, *step);
  if (chosen < 0) {
    error_text_set("the RRD does not contain an RRA matching the chosen CF");
    return fetch_failed(&f, data);
  }
  uint32_t a = uint32_t(chosen);
  wide interval = wide(rrd_pdps_per_row(image, a)) * rrd_step_secs(image);
  // The range widens to whole intervals, start rounded down, end rounded up, both ends counted:
  // with 300 s, 1000..1000 gives 900..1200, 2 rows, while 1000..500 gives 0 rows.
  wide first = align_down(*start, interval);
  wide last = *end;
  if (last % interval != 0) last = align_down(last, interval) + interval;
  wide rows = (last - first) / interval + 1;
  if (rows <= 0) {
    error_text_set("start (%ld) should be less than end (%ld)", *start, *end);
    return fetch_failed(&f, data);
  }
  // Times go back through long pointers, and the rows times ds_count bound also keeps the size_t
  // product of the allocation from overflowing.
  if (first < LONG_MIN || last > LONG_MAX || rows > wide(fetch_values_limit / ds_count)) {
    error_text_set("malloc fetch data area");
    return fetch_failed(&f, data);
  }
  f.data = static_cast<double*>(engine_malloc(size_t(rows) * ds_count * sizeof(double)));
  if (f.data == nullptr) {
    error_text_set("malloc fetch data area");
    return fetch_failed(&f, data);
  }

  wide row_bytes = wide(ds_count) * value_size;
  wide ring_start = row_area_start;
  for (uint32_t earlier = 0; earlier < a; earlier++) ring_start += row_bytes * rrd_row_count(image, earlier);
  wide row_count = rrd_row_count(image, a);
  wide current_row = rrd_current_row(image, a);
  // newest is the time of the row at current_row; the oldest sits in the next slot. The offsets
  // count intervals from oldest to first and from last to newest, and turn negative past either
  // end.
  wide newest = align_down(rrd_last_update(image), interval);
  wide oldest = newest - interval * (row_count - 1);
  wide start_offset = (first - oldest) / interval;
  wide end_offset = (newest - last) / interval;
  // position is the file slot of the first ring row read and may exceed row_count: 5 rows,
  // current_row 3 and start_offset 1 give 5, which the loop wraps to slot 0.
  wide position = start_offset <= 0 ? current_row + 1 : current_row + 1 + start_offset;
  // position reaches 2 * row_count only when start_offset is at least row_count (given current_row
  // below row_count), so every requested row lies after the newest, nothing is read and the seek
  // is skipped.
  if (position < row_count + row_count &&
      fseek(f.stream, long(ring_start + row_bytes * position), SEEK_SET) != 0) {
    error_text_set("seek error in RRA");
    return fetch_failed(&f, data);
  }

  double* out = f.data;
  double* out_end = f.data + size_t(rows) * ds_count;
  // i counts offsets from the oldest ring row; offsets outside 0..row_count - 1 yield rows of NaN,
  // and limit is one past the last offset wanted.
  wide limit = row_count - end_offset;
  for (wide i = start_offset; i < limit && out < out_end;) {
    if (i < 0 || i >= row_count) {
      for (uint32_t d = 0; d < ds_count; d++) *out++ = std::numeric_limits<double>::quiet_NaN();
      i++;
      continue;
    }
    if (position >= row_count) {
      position -= row_count;
      if (fseek(f.stream, long(ring_start + row_bytes * position), SEEK_SET) != 0) {
        error_text_set("wrap seek in RRA did fail");
        return fetch_failed(&f, data);
      }
    }
    // A run of rows that lie one after the other in the file: read at once.
    wide run = (limit < row_count ? limit : row_count) - i;
    // A run stops at the last wanted row in the ring, at the ring's physical end, where the next
    // pass wraps, and at the end of the output.
    if (run > row_count - position) run = row_count - position;
    if (run > (out_end - out) / wide(ds_count)) run = (out_end - out) / wide(ds_count);
    size_t values = size_t(run) * ds_count;
    // Bytes are read straight into the output and decoded in place: value k occupies the same 8
    // bytes as out[k], and get_f64 reads them before they are overwritten.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(out);
    if (fread(bytes, value_size, values, f.stream) != values) {
      error_text_set("fetching cdp from rra");
      return fetch_failed(&f, data);
    }
    for (size_t k = 0; k < values; k++) out[k] = get_f64(bytes + k * value_size);
    out += values;
    position += run;
    i += run;
  }
  // The loop fills exactly `rows` rows when every time is a multiple of the interval, as
  // the alignment guarantees; anything left would be unknown.
  while (out < out_end) *out++ = std::numeric_limits<double>::quiet_NaN();

  *start = long(first);
  *end = long(last);
  *step = (unsigned long)interval;
  *ds_count_out = ds_count;
  *ds_namv = f.names;
  *data = f.data;
  // Names and data now belong to the caller, who releases them with free_fetch_results.
  free_rrd_image(&f.image);
  fclose(f.stream);
  return 0;
}

int fetch_rrd(int argc, char** argv, long* start, long* end, unsigned long* step, unsigned long* ds_count,
              char*** ds_namv, double** data) {
  static const struct option long_options[] = {{"resolution", required_argument, nullptr, 'r'},
                                               {"start", required_argument, nullptr, 's'},
                                               {"end", required_argument, nullptr, 'e'},
                                               {nullptr, 0, nullptr, 0}};
  time_spec start_spec;
  time_spec end_spec;
  parse_time_spec("end-24h", &start_spec);
  parse_time_spec("now", &end_spec);
  long wanted_step = 1;
  for (;;) {
    int option_index = 0;
    int opt = getopt_long(argc, argv, "r:s:e:", long_options, &option_index);
    if (opt == -1) break;
    const char* problem = nullptr;
    switch (opt) {
      case 's':
        if ((problem = parse_time_spec(optarg, &start_spec)) != nullptr) {
          error_text_set("start time: %s", problem);
          return -1;
        }
        break;
      case 'e':
        if ((problem = parse_time_spec(optarg, &end_spec)) != nullptr) {
          error_text_set("end time: %s", problem);
          return -1;
        }
        break;
      case 'r':
        // atol gives 0 for text that is not a number, which the step check below refuses.
        wanted_step = atol(optarg);
        break;
      // getopt_long also returns '?' for an option missing its argument, so a trailing -s reports
      // as an unknown option.
      default:
        // A long option the parser does not know leaves no option character to show.
        if (optopt != 0) {
          error_text_set("unknown option '-%c'", optopt);
        } else {
          error_text_set("unknown option '%s'", argv[optind - 1]);
        }
        return -1;
    }
  }
  int64_t start_time = 0;
  int64_t end_time = 0;
  if (resolve_time_specs(&start_spec, &end_spec, int64_t(time(nullptr)), &start_time, &end_time) != 0) return -1;
  // The checks run in a fixed order that the front-end test relies on: 1980 limit, start after
  // end, step, operand count, then the function name.
  if (start_time < 315360000) {
    error_text_set("the first entry to fetch should be after 1980");
    return -1;
  }
  if (end_time < start_time) {
    error_text_set("start (%ld) should be less than end (%ld)", long(start_time), long(end_time));
    return -1;
  }
  *start = long(start_time);
  *end = long(end_time);
  if (wanted_step < 1) {
    error_text_set("step must be >= 1 second");
    return -1;
  }
  *step = (unsigned long)wanted_step;
  if (argc - optind < 2) {
    error_text_set("not enough arguments");
    return -1;
  }
  int cf = cf_index(argv[optind + 1]);
  if (cf < 0) return -1;
  return fetch_rrd_range(argv[optind], cf, start, end, step, ds_count, ds_namv, data);
}
