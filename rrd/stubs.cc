// Temporary entry points until the engine's operations land.
#include "rrd/rrd.h"
#include "rrd/timespec.h"

// Value-initializing the aggregate makes all seven section pointers null, which is the empty image
// that open_rrd's failure contract describes.
void init_rrd_image(rrd_image* image) { *image = rrd_image{}; }
void free_rrd_image(rrd_image*) {}
// Refuses every file: the image is left empty, *stream is null and the open error text is set, so
// every caller takes its failure path; load_image, for one, records a test failure.
int open_rrd(const char* file_name, FILE** stream, rrd_image* image, int) {
  init_rrd_image(image);
  *stream = nullptr;
  error_text_set("rrdopen can't open '%s'", file_name);
  return -1;
}
// Reports the lock as not held and sets no error text, as lock_rrd's contract allows.
int lock_rrd(FILE*) { return -1; }
int update_rrd(int, char**) { error_text_set("not implemented"); return -1; }
int parse_value_list(char*, char, int32_t*, unsigned long) { return 0; }
double decimal_diff(char*, char*) { return 0; }
int query_last(int, char**, int32_t*, uint32_t*, int*, uint32_t*) { error_text_set("not implemented"); return -2; }
int fetch_rrd_range(const char*, int, long*, long*, unsigned long*, unsigned long*, char***, double**) {
  error_text_set("not implemented");
  return -1;
}
int fetch_rrd(int, char**, long*, long*, unsigned long*, unsigned long*, char***, double**) {
  error_text_set("not implemented");
  return -1;
}
void free_fetch_results(unsigned long, char**, double*) {}
// Every parse reports the same problem text, so callers always take their problem path.
const char* parse_time_spec(const char*, time_spec*) { return "not implemented"; }
int resolve_time_specs(const time_spec*, const time_spec*, int64_t, int64_t*, int64_t*) { return -1; }
