// The last-update query: the time of the last update and, on request, the caller-defined
// integers, the step and the set of consolidation functions of a file.
#include <getopt.h>

#include <cstring>

#include "rrd/rrd.h"

int query_last(int argc, char** argv, int32_t* values, uint32_t* ds_count_out, int* cf_mask,
               uint32_t* first_row_count) {
  // Long options take no argument, but each short form in the option string takes one, which is
  // read and then ignored, so "-s x" asks for the step. GNU getopt_long also accepts unambiguous
  // abbreviations such as "--st", and it handles options that come after the file name.
  static const struct option long_options[] = {{"avalue", no_argument, nullptr, 'a'},
                                               {"bvalue", no_argument, nullptr, 'b'},
                                               {"cvalue", no_argument, nullptr, 'c'},
                                               {"dvalue", no_argument, nullptr, 'd'},
                                               {"step", no_argument, nullptr, 's'},
                                               {"confacs", no_argument, nullptr, 'f'},
                                               {nullptr, 0, nullptr, 0}};
  bool want[4] = {false, false, false, false};
  bool want_step = false;
  bool want_mask = false;
  for (;;) {
    int option_index = 0;
    int opt = getopt_long(argc, argv, "a:b:c:d:s:f:", long_options, &option_index);
    if (opt == -1) break;
    switch (opt) {
      case 'a':
      case 'b':
      case 'c':
      case 'd':
        // Repeating an option only sets the same flag again, and the order of the options does not
        // change the output.
        want[opt - 'a'] = true;
        break;
      case 's':
        want_step = true;
        break;
      case 'f':
        want_mask = true;
        break;
      // A short option with its argument missing also lands here, so a trailing "-a" reports
      // unknown option '-a'.
      default:
        error_text_set("unknown option '%s'", argv[optind - 1]);
        return -1;
    }
  }
  if (optind >= argc) {
    error_text_set("please specify an rrd");
    return -1;
  }
  FILE* stream = nullptr;
  rrd_image image;
  // The file is opened read-only and no lock is taken, so this query still reads while an update
  // holds the lock.
  if (open_rrd(argv[optind], &stream, &image, 0) != 0) return -2;

  uint32_t ds_count = rrd_ds_count(&image);
  uint32_t rra_count = rrd_rra_count(&image);
  int stored = 0;
  // values needs room for 1 + 4 * ds_count + 1 entries, and blocks always follow in the order
  // time, A, B, C, D, step.
  values[stored++] = rrd_last_update(&image);
  *ds_count_out = ds_count;
  *first_row_count = rrd_row_count(&image, 0);
  for (int list = 0; list < 4; list++) {
    if (!want[list]) continue;
    for (uint32_t d = 0; d < ds_count; d++) {
      // Each source's four lists are consecutive 4-byte integers in its pdp record, so list B of a
      // source is read at pdp_avalue_off + 4.
      values[stored++] = get_i32(rrd_pdp(&image, d) + pdp_avalue_off + 4 * size_t(list));
    }
  }
  if (want_step) values[stored++] = int32_t(rrd_step_secs(&image));
  if (want_mask) {
    // An archive whose function is not one of the four contributes no bit.
    int mask = 0;
    for (uint32_t a = 0; a < rra_count; a++) {
      const char* name = reinterpret_cast<const char*>(rrd_rra(&image, a) + rra_cf_name_off);
      for (int cf = 0; cf < cf_count; cf++) {
        // Bit cf follows the order of cf_names. Archives with AVERAGE and MAX give 1 | 4 = 5, and
        // archives sharing a function set the same bit.
        if (strcmp(name, cf_names[cf]) == 0) mask |= 1 << cf;
      }
    }
    *cf_mask = mask;
  }
  free_rrd_image(&image);
  fclose(stream);
  // Returns the count of values written. Argument errors give -1 and a file that fails to open
  // gives -2.
  return stored;
}
