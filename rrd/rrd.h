// The round-robin database engine: error text, the in-memory image of a file's header
// sections, opening and locking, update, the last-update query and fetch.
//
// Operations taking an argument vector are called like command-line programs: element 0
// is the command word ("update", "last", "fetch"), options are parsed with the C library's
// getopt_long (GNU rules: permutation, abbreviated long options, "--" ends options).
// Before every such call the caller sets opterr = 0 and then optind = 0. The vector's
// order and some of its strings may be changed, so build a fresh vector for each call.
//
// A failing operation returns a negative result and leaves a message in the process-wide
// error text; the caller prints it ("ERROR: %s\n") and clears it. Nothing here prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "rrd/format.h"

// ---- Error text -------------------------------------------------------------------------

// Capacity of the error text buffer, terminator included; longer texts are truncated.
constexpr size_t error_text_size = 4096;

// Replaces any present text with the formatted one (truncated to error_text_size - 1).
void error_text_set(const char* format, ...) __attribute__((format(printf, 1, 2)));
// 1 when a text is present, else 0.
int error_text_present();
// The present text, owned by the error text, or null when there is none.
const char* error_text_get();
// Discards the text; afterwards error_text_get() yields null.
void error_text_clear();
// The callers' convention after a failed engine call: prints "ERROR: %s\n" with the text
// on the stream when one is present, then clears it.
void error_text_report(FILE* stream);

// ---- The image of an open file ----------------------------------------------------------

// The header sections of one open file, each member a separately allocated block holding
// that section's bytes exactly as they are in the file (see rrd/format.h for the fields).
// Empty (all null) after init_rrd_image; filled by one successful open_rrd; the caller
// owns it and releases it with free_rrd_image.
struct rrd_image {
  unsigned char* stat_head;  // stat_head_size bytes
  unsigned char* ds_def;     // ds_count records of ds_def_size
  unsigned char* rra_def;    // rra_count records of rra_def_size
  unsigned char* live_head;  // live_head_size bytes
  unsigned char* pdp_prep;   // ds_count records of pdp_prep_size
  unsigned char* cdp_prep;   // rra_count * ds_count records of cdp_prep_size, archive-major
  unsigned char* rra_ptr;    // rra_count records of rra_ptr_size
};

// Sets every member to null.
void init_rrd_image(rrd_image* image);
// Releases every non-null member and sets it to null; does not touch the stream.
void free_rrd_image(rrd_image* image);

// Opens file_name (read-only when writable is 0, else read and write without truncating),
// checks it and reads the header sections into image. On success returns 0 with *stream
// open and positioned at the first byte of the row area. On failure returns -1 with the
// error text set, *stream null and the image empty: nothing acquired is left behind.
// Besides the signature, version and float check, a file that breaks the layout's
// invariants (zero counts or step, zero row_count or pdps_per_row, current_row outside its
// ring, names or last_reading without terminator, a file shorter than it announces) is
// refused, so no engine operation reads or writes outside the sections or the rows.
int open_rrd(const char* file_name, FILE** stream, rrd_image* image, int writable);

// Field readers of an image filled by open_rrd.
inline uint32_t rrd_ds_count(const rrd_image* image) { return get_u32(image->stat_head + stat_ds_count_off); }
inline uint32_t rrd_rra_count(const rrd_image* image) { return get_u32(image->stat_head + stat_rra_count_off); }
inline uint32_t rrd_step_secs(const rrd_image* image) { return get_u32(image->stat_head + stat_step_secs_off); }
inline int32_t rrd_last_update(const rrd_image* image) { return get_i32(image->live_head + live_last_update_off); }
inline unsigned char* rrd_ds(const rrd_image* image, uint32_t d) { return image->ds_def + size_t(d) * ds_def_size; }
inline unsigned char* rrd_rra(const rrd_image* image, uint32_t a) { return image->rra_def + size_t(a) * rra_def_size; }
inline unsigned char* rrd_pdp(const rrd_image* image, uint32_t d) { return image->pdp_prep + size_t(d) * pdp_prep_size; }
inline unsigned char* rrd_cdp(const rrd_image* image, uint32_t a, uint32_t d) {
  return image->cdp_prep + (size_t(a) * rrd_ds_count(image) + d) * cdp_prep_size;
}
inline uint32_t rrd_row_count(const rrd_image* image, uint32_t a) { return get_u32(rrd_rra(image, a) + rra_row_count_off); }
inline uint32_t rrd_pdps_per_row(const rrd_image* image, uint32_t a) { return get_u32(rrd_rra(image, a) + rra_pdps_per_row_off); }
inline uint32_t rrd_current_row(const rrd_image* image, uint32_t a) {
  return get_u32(image->rra_ptr + size_t(a) * rra_ptr_size + rra_current_row_off);
}

// ---- Name lookups -----------------------------------------------------------------------

// Index of a data-source type name (COUNTER 0, ABSOLUTE 1, GAUGE 2, DERIVE 3,
// DIFFERENCE 4; exact, case-sensitive); else sets "unknown date aquisition function '%s'"
// and returns -1.
int ds_type_index(const char* type_name);
// Index of a consolidation function name (AVERAGE 0, MIN 1, MAX 2, LAST 3; exact); else
// sets "unknown consolidation function '%s'" and returns -1.
int cf_index(const char* cf_name);
// Index of the first data source whose ds_name equals name; else sets
// "unknown data source name '%s'" and returns -1.
int find_ds(const rrd_image* image, const char* name);

// ---- Locking ----------------------------------------------------------------------------

// Takes, without waiting, an exclusive byte-range lock from the stream's current position
// for as many bytes as the file is long (so it covers every row when the stream stands at
// the row area). 0 when held, -1 otherwise; sets no error text. Closing the stream ends it.
int lock_rrd(FILE* stream);

// ---- Update -----------------------------------------------------------------------------

// Records update strings ("TIME:V1:V2...", TIME "N" for now or seconds since 1970) into
// the file: argv is {"update", [options], FILE, STRING...}; options -t/--template
// NAME:NAME..., -a/--avalue, -b/--bvalue, -c/--cvalue, -d/--dvalue INT:INT... (one integer
// per data source, stored as the caller-defined integers). The file is locked for the
// call. Returns 0, or -1 with the error text set; after a failure the file is unchanged
// (rows and header sections are written only once every update string has been accepted).
// Colons of the value-list arguments are replaced by NUL bytes.
int update_rrd(int argc, char** argv);

// Parses a colon-separated list of exactly count integers (atol rules, empty field 0) into
// dest, cutting the text at its colons. A null list returns 0 and leaves dest alone. Too
// many or too few values set "X-Vals contains more DS definitions than RRD" (X the letter,
// "less" for too few) and return -1.
int parse_value_list(char* list, char letter, int32_t* dest, unsigned long count);

// The difference new_reading - prev_reading of two readings taken as unsigned decimal
// integers (the first run of digits of each; both texts are cut right after it). NaN when
// either has no digit or a run is longer than 30 digits.
double decimal_diff(char* new_reading, char* prev_reading);

// ---- Last-update query ------------------------------------------------------------------

// argv is {"last", [options], FILE}; options -a/--avalue, -b/--bvalue, -c/--cvalue,
// -d/--dvalue, -s/--step, -f/--confacs (long forms take no argument; the short forms take
// one, which is ignored). Stores last_update in values[0], then the requested avalue,
// bvalue, cvalue, dvalue blocks (ds_count entries each, in that order) and step_secs;
// values needs room for 2 + 4 * ds_count entries. *ds_count and *first_row_count are set
// on every success; *cf_mask (bit 1 << cf_index per archive) only with --confacs.
// Returns the number of entries stored (at least 1), -1 for bad options or a missing
// file operand, -2 when the file cannot be opened or is refused. Takes no lock.
int query_last(int argc, char** argv, int32_t* values, uint32_t* ds_count, int* cf_mask,
               uint32_t* first_row_count);

// ---- Fetch ------------------------------------------------------------------------------

// Reads the rows of the archive that serves [*start, *end] best for consolidation function
// index cf at the wanted resolution *step. On success returns 0 and sets *start (aligned
// down), *end (aligned up), *step (the archive's row interval), *ds_count, *ds_namv
// (ds_count malloc'd names) and *data ((end - start) / step + 1 rows of ds_count values,
// row k at time start + k * step, NaN for unknown). The caller releases the results with
// free_fetch_results. On failure returns -1 with the error text set and allocates nothing.
// Takes no lock.
int fetch_rrd_range(const char* file_name, int cf, long* start, long* end, unsigned long* step,
                    unsigned long* ds_count, char*** ds_namv, double** data);

// Front end of fetch_rrd_range: argv is {"fetch", [options], FILE, CF}; options
// -r/--resolution SECS (default 1), -s/--start SPEC (default "end-24h"), -e/--end SPEC
// (default "now") in the language of rrd/timeexpr.h. Returns 0 or -1 with the error text
// set; outputs as for fetch_rrd_range.
int fetch_rrd(int argc, char** argv, long* start, long* end, unsigned long* step, unsigned long* ds_count,
              char*** ds_namv, double** data);

// Releases what a successful fetch handed out (null pointers are skipped).
void free_fetch_results(unsigned long ds_count, char** ds_namv, double* data);
