// vlrrd: create, update, query, fetch and show round-robin database files.
#include <getopt.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "rrd/create.h"
#include "rrd/rrd.h"
#include "rrd/timeexpr.h"

namespace {

int usage() {
  fprintf(stderr,
          "usage: vlrrd create FILE --step SECS [--start TIME]\n"
          "                  --source NAME,TYPE,MAX_GAP,MIN_RATE,MAX_RATE ...\n"
          "                  --archive CF,PDPS_PER_ROW,ROW_COUNT,MAX_UNKNOWN_RATIO ...\n"
          "       vlrrd update [--template NAMES] [--avalue LIST] ... FILE TIME:VALUE... ...\n"
          "       vlrrd last [--avalue] [--bvalue] [--cvalue] [--dvalue] [--step] [--confacs] FILE\n"
          "       vlrrd fetch [--start SPEC] [--end SPEC] [--resolution SECS] FILE CF\n"
          "       vlrrd show FILE\n"
          "TYPE is COUNTER, ABSOLUTE, GAUGE, DERIVE or DIFFERENCE; CF is AVERAGE, MIN, MAX or LAST;\n"
          "U stands for no rate limit.\n");
  return 1;
}

int report_error() {
  const char* text = error_text_get();
  fprintf(stderr, "ERROR: %s\n", text != nullptr ? text : "unknown failure");
  error_text_clear();
  return 1;
}

// Builds the engine's vector {word, args...}: fresh copies, since the engine may change them.
std::vector<char*> engine_vector(const char* word, int argc, char** argv) {
  std::vector<char*> v;
  v.push_back(strdup(word));
  for (int i = 0; i < argc; i++) v.push_back(strdup(argv[i]));
  v.push_back(nullptr);
  return v;
}

void free_vector(std::vector<char*>& v) {
  for (char* s : v) free(s);
}

int command_create(int argc, char** argv) {
  static const struct option options[] = {{"step", required_argument, nullptr, 'S'},
                                          {"start", required_argument, nullptr, 'B'},
                                          {"source", required_argument, nullptr, 'D'},
                                          {"archive", required_argument, nullptr, 'A'},
                                          {nullptr, 0, nullptr, 0}};
  std::vector<rrd_source_def> sources;
  std::vector<rrd_archive_def> archives;
  const char* step_text = nullptr;
  int64_t start = int64_t(time(nullptr)) - 10;
  opterr = 0;
  optind = 0;
  for (;;) {
    int opt = getopt_long(argc, argv, "", options, nullptr);
    if (opt == -1) break;
    switch (opt) {
      case 'S':
        step_text = optarg;
        break;
      case 'B': {
        time_spec when;
        const char* problem = parse_time_spec(optarg, &when);
        if (problem == nullptr && (when.reference == time_absolute || when.reference == time_now)) {
          int64_t now = int64_t(time(nullptr));
          start = (when.reference == time_now ? now : when.seconds) + when.offset;
        } else {
          fprintf(stderr, "ERROR: start time: %s\n", problem != nullptr ? problem : "must be seconds or now[+-offset]");
          return 1;
        }
        break;
      }
      case 'D': {
        rrd_source_def def;
        if (parse_source_def(optarg, &def) != 0) return report_error();
        sources.push_back(def);
        break;
      }
      case 'A': {
        rrd_archive_def def;
        if (parse_archive_def(optarg, &def) != 0) return report_error();
        archives.push_back(def);
        break;
      }
      default:
        return usage();
    }
  }
  if (argc - optind != 1 || step_text == nullptr || sources.empty() || archives.empty()) return usage();
  char* end = nullptr;
  unsigned long long step = strtoull(step_text, &end, 10);
  if (step_text[0] < '0' || step_text[0] > '9' || *end != '\0' || step == 0 || step > UINT32_MAX) {
    fprintf(stderr, "ERROR: --step '%s' must be a whole number of seconds from 1\n", step_text);
    return 1;
  }
  if (create_rrd(argv[optind], uint32_t(step), start, sources.data(), uint32_t(sources.size()), archives.data(),
                 uint32_t(archives.size())) != 0) {
    return report_error();
  }
  return 0;
}

int command_update(int argc, char** argv) {
  std::vector<char*> v = engine_vector("update", argc, argv);
  opterr = 0;
  optind = 0;
  int result = update_rrd(int(v.size()) - 1, v.data());
  free_vector(v);
  return result == 0 ? 0 : report_error();
}

// The number of data sources of the file that a "last" vector names, found the way the
// engine finds its operand; 0 when that file cannot be read (the real call reports it).
uint32_t last_file_ds_count(int argc, char** argv) {
  static const struct option options[] = {{"avalue", no_argument, nullptr, 'a'}, {"bvalue", no_argument, nullptr, 'b'},
                                          {"cvalue", no_argument, nullptr, 'c'}, {"dvalue", no_argument, nullptr, 'd'},
                                          {"step", no_argument, nullptr, 's'},   {"confacs", no_argument, nullptr, 'f'},
                                          {nullptr, 0, nullptr, 0}};
  std::vector<char*> v = engine_vector("last", argc, argv);
  opterr = 0;
  optind = 0;
  while (getopt_long(int(v.size()) - 1, v.data(), "a:b:c:d:s:f:", options, nullptr) != -1) {
  }
  uint32_t ds_count = 0;
  FILE* stream = nullptr;
  rrd_image image;
  if (optind < int(v.size()) - 1 && open_rrd(v[size_t(optind)], &stream, &image, 0) == 0) {
    ds_count = rrd_ds_count(&image);
    free_rrd_image(&image);
    fclose(stream);
  }
  error_text_clear();
  free_vector(v);
  return ds_count;
}

int command_last(int argc, char** argv) {
  std::vector<int32_t> values(2 + 4 * size_t(last_file_ds_count(argc, argv)));
  std::vector<char*> v = engine_vector("last", argc, argv);
  uint32_t ds_count = 0;
  uint32_t row_count = 0;
  int mask = -1;  // stays -1 unless the query writes the mask
  opterr = 0;
  optind = 0;
  int stored = query_last(int(v.size()) - 1, v.data(), values.data(), &ds_count, &mask, &row_count);
  free_vector(v);
  if (stored < 0) {
    report_error();
    return stored == -2 ? 2 : 1;
  }
  for (int i = 0; i < stored; i++) printf(i == 0 ? "%d" : " %d", values[size_t(i)]);
  printf("\n%u %u\n", ds_count, row_count);
  if (mask != -1) printf("%d\n", mask);
  return 0;
}

int command_fetch(int argc, char** argv) {
  std::vector<char*> v = engine_vector("fetch", argc, argv);
  long start = 0;
  long end = 0;
  unsigned long step = 0;
  unsigned long ds_count = 0;
  char** names = nullptr;
  double* data = nullptr;
  opterr = 0;
  optind = 0;
  int result = fetch_rrd(int(v.size()) - 1, v.data(), &start, &end, &step, &ds_count, &names, &data);
  free_vector(v);
  if (result != 0) return report_error();
  printf("%ld %ld %lu %lu\n", start, end, step, ds_count);
  for (unsigned long d = 0; d < ds_count; d++) printf(d == 0 ? "%s" : " %s", names[d]);
  printf("\n");
  unsigned long rows = (unsigned long)(end - start) / step + 1;
  for (unsigned long r = 0; r < rows; r++) {
    printf("%ld:", long(start + long(r * step)));
    for (unsigned long d = 0; d < ds_count; d++) {
      double value = data[r * ds_count + d];
      if (std::isnan(value)) {
        printf(" nan");
      } else {
        printf(" %.17g", value);
      }
    }
    printf("\n");
  }
  free_fetch_results(ds_count, names, data);
  return 0;
}

// A binary64 for a person: "U" when unknown.
void print_value(double value) {
  if (std::isnan(value)) {
    printf("U");
  } else {
    printf("%.17g", value);
  }
}

int command_show(int argc, char** argv) {
  if (argc != 1) return usage();
  FILE* stream = nullptr;
  rrd_image image;
  if (open_rrd(argv[0], &stream, &image, 0) != 0) return report_error();
  uint32_t ds_count = rrd_ds_count(&image);
  uint32_t rra_count = rrd_rra_count(&image);
  uint32_t step = rrd_step_secs(&image);
  long row_area_start = ftell(stream);
  const unsigned char* head = image.stat_head;
  printf("file: %s\n", argv[0]);
  printf("signature: %.3s\nversion: %.4s\n", reinterpret_cast<const char*>(head + stat_signature_off),
         reinterpret_cast<const char*>(head + stat_version_off));
  printf("float_check: %.7g\n", get_f64(head + stat_float_check_off));
  printf("ds_count: %u\nrra_count: %u\nstep_secs: %u\n", ds_count, rra_count, step);
  int32_t last = rrd_last_update(&image);
  char when[64] = "";
  time_t last_time = last;
  struct tm utc;
  if (gmtime_r(&last_time, &utc) != nullptr) strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
  printf("last_update: %d (%s)\n", last, when);
  for (uint32_t d = 0; d < ds_count; d++) {
    const unsigned char* ds = rrd_ds(&image, d);
    const unsigned char* pdp = rrd_pdp(&image, d);
    printf("source %u: name %s, type %s, max_gap %u, min_rate ", d,
           reinterpret_cast<const char*>(ds + ds_name_off), reinterpret_cast<const char*>(ds + ds_type_off),
           get_u32(ds + ds_max_gap_off));
    print_value(get_f64(ds + ds_min_rate_off));
    printf(", max_rate ");
    print_value(get_f64(ds + ds_max_rate_off));
    printf("\n  last_reading %s, unknown_secs %u, pdp_sum ", reinterpret_cast<const char*>(pdp + pdp_last_reading_off),
           get_u32(pdp + pdp_unknown_secs_off));
    print_value(get_f64(pdp + pdp_sum_off));
    printf(", avalue %d, bvalue %d, cvalue %d, dvalue %d\n", get_i32(pdp + pdp_avalue_off), get_i32(pdp + pdp_bvalue_off),
           get_i32(pdp + pdp_cvalue_off), get_i32(pdp + pdp_dvalue_off));
  }
  long ring_start = row_area_start;
  size_t row_bytes = size_t(ds_count) * value_size;
  std::vector<unsigned char> row(row_bytes);
  int status = 0;
  for (uint32_t a = 0; a < rra_count; a++) {
    const unsigned char* rra = rrd_rra(&image, a);
    uint32_t rows = rrd_row_count(&image, a);
    uint32_t pdps = rrd_pdps_per_row(&image, a);
    uint32_t current = rrd_current_row(&image, a);
    printf("archive %u: cf %s, pdps_per_row %u, row_count %u, max_unknown_ratio ", a,
           reinterpret_cast<const char*>(rra + rra_cf_name_off), pdps, rows);
    print_value(get_f64(rra + rra_max_unknown_ratio_off));
    printf(", current_row %u\n", current);
    for (uint32_t d = 0; d < ds_count; d++) {
      const unsigned char* cdp = rrd_cdp(&image, a, d);
      printf("  building source %u: cdp_value ", d);
      print_value(get_f64(cdp + cdp_value_off));
      printf(", unknown_pdps %u\n", get_u32(cdp + cdp_unknown_pdps_off));
    }
    int64_t interval = int64_t(pdps) * step;
    int64_t newest = int64_t(last) - int64_t(last) % interval;
    printf("  rows, oldest first:\n");
    for (uint32_t k = 0; k < rows; k++) {
      uint32_t r = uint32_t((uint64_t(current) + 1 + k) % rows);
      int64_t when_row = newest - int64_t(rows - 1 - k) * interval;
      if (fseek(stream, ring_start + long(r) * long(row_bytes), SEEK_SET) != 0 ||
          fread(row.data(), 1, row_bytes, stream) != row_bytes) {
        fprintf(stderr, "ERROR: cannot read row %u of archive %u\n", r, a);
        status = 1;
        break;
      }
      printf("  %" PRId64 ":", when_row);
      for (uint32_t d = 0; d < ds_count; d++) {
        printf(" ");
        print_value(get_f64(row.data() + size_t(d) * value_size));
      }
      printf("\n");
    }
    ring_start += long(rows) * long(row_bytes);
  }
  free_rrd_image(&image);
  fclose(stream);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const char* command = argv[1];
  if (strcmp(command, "create") == 0) return command_create(argc - 1, argv + 1);
  if (strcmp(command, "update") == 0) return command_update(argc - 2, argv + 2);
  if (strcmp(command, "last") == 0) return command_last(argc - 2, argv + 2);
  if (strcmp(command, "fetch") == 0) return command_fetch(argc - 2, argv + 2);
  if (strcmp(command, "show") == 0) return command_show(argc - 2, argv + 2);
  return usage();
}
