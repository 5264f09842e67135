// Conversion requests, the last-update state of a device instance's round-robin file, and
// the per-variable conversion of the collector's data files into that file.
#include "collect/convert.h"

#include <getopt.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "collect/collected.h"
#include "common/settings.h"
#include "common/text.h"
#include "rrd/rrd.h"

conversion_state_record conversion_state = {0};
long conversion_records_read = 0;

namespace {
time_t system_clock() { return time(nullptr); }
}  // namespace

time_t (*conversion_clock)() = system_clock;
int (*conversion_update)(int argc, char** argv) = update_rrd;

int32_t conversion_step() { return settings.sample_interval; }
int32_t conversion_rows() { return settings.PrimaryDataPts; }

namespace {

// Longest round-robin path the conversion accepts: the update's text area must hold it
// together with a row and the four value lists.
constexpr size_t path_limit = 4096;
// Room kept in the text area for the four value lists (option words and up to four
// 11-character integers each).
constexpr size_t value_lists_room = 256;
// Longest row text: the time and four values printed with "%4.2f".
constexpr size_t row_text_size = 2048;
constexpr int max_variables = 4;

// A sign and decimal digits from the start of text, up to the first other character; 0
// without digits. Clamped to the 32-bit range.
int64_t leading_integer(const char* text) {
  bool negative = false;
  if (*text == '-' || *text == '+') {
    negative = *text == '-';
    ++text;
  }
  int64_t v = 0;
  while (*text >= '0' && *text <= '9') {
    if (v <= INT32_MAX) v = v * 10 + (*text - '0');
    ++text;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return v;
}

bool is_request(const char* text) {
  const char* first = strchr(text, '|');
  return first != nullptr && strchr(first + 1, '|') != nullptr;
}

// The address word a + b*256 + c*65536 + d*16777216 of "a.b.c.d"; trailing blanks (a line
// end left in a device file, say) are allowed, nothing else.
bool address_word(const char* text, uint32_t* word) {
  char copy[conversion_address_limit + 1];
  size_t length = strlen(text);
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t' || text[length - 1] == '\r' ||
                        text[length - 1] == '\n')) {
    --length;
  }
  if (length > conversion_address_limit) return false;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return collected_address_from_text(copy, word) == 0;
}

// Runs the last-update query on path with the given options. The values array is sized
// from the file's data-source count, asked for first.
int query_file(const std::string& path, const std::vector<const char*>& options, std::vector<int32_t>* values,
               int* cf_mask, uint32_t* first_rows) {
  auto run = [&](bool with_options, int32_t* out, uint32_t* ds_count) {
    std::vector<std::string> words = {"last"};
    if (with_options) words.insert(words.end(), options.begin(), options.end());
    words.push_back(path);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    opterr = 0;
    optind = 0;
    int mask = 0;
    uint32_t rows = 0;
    int result = query_last(static_cast<int>(words.size()), argv.data(), out, ds_count, &mask, &rows);
    if (result >= 0 && with_options) {
      *cf_mask = mask;
      *first_rows = rows;
    }
    return result;
  };
  int32_t first = 0;
  uint32_t ds_count = 0;
  int result = run(false, &first, &ds_count);
  if (result < 0) return result;
  values->assign(2 + 4 * size_t(ds_count), 0);
  uint32_t ds_again = 0;
  result = run(true, values->data(), &ds_again);
  if (result >= 0) values->resize(size_t(result));
  return result;
}

// Value groups of the entry types.
enum value_kind { bits_and_errors, sample_average };
struct variable_group {
  int count;
  int base;
  value_kind kind;
};

variable_group group_of(int32_t type) {
  switch (type) {
    case device_interface_octets:
      return {2, collected_group_interface, bits_and_errors};
    case device_cpu:
      return {1, collected_group_cpu, sample_average};
    case device_generic:
      return {1, collected_group_generic, sample_average};
    default:
      return {4, collected_group_interface, bits_and_errors};
  }
}

// The caller-defined integers of the group's data sources, by position.
struct value_lists {
  int32_t offset[max_variables];     // avalue: resume offset
  int32_t end_time[max_variables];   // bvalue: resume end time
  int32_t address[max_variables];    // cvalue: resume address
  int32_t missing[max_variables];    // dvalue: missing-since time
};

// The argument texts and vector of one update call.
struct update_batch {
  char area[conversion_area_size];
  size_t used;
  char* argv[conversion_vector_size + 1];
  int argc;
  int rows;
};

bool batch_push(update_batch* batch, const char* text) {
  size_t length = strlen(text);
  if (batch->used + length + 1 > sizeof batch->area || batch->argc >= conversion_vector_size) return false;
  char* at = batch->area + batch->used;
  memcpy(at, text, length + 1);
  batch->used += length + 1;
  batch->argv[batch->argc++] = at;
  batch->argv[batch->argc] = nullptr;
  return true;
}

struct variable_work {
  FILE* file = nullptr;
  bool exhausted = false;
  long position = 0;                // byte offset of the next record to be returned
  bool held = false;                // the record before position was stepped back over
  CollectedRecord last_read = {};   // the last record read (the held one when held)
  long consumed_offset = -1;        // resume point: the last record consumed
  int32_t consumed_end = 0;
  int32_t consumed_address = 0;
  double sum = 0;
  int64_t weight = 0;
};

// One conversion of one device instance.
struct conversion_run {
  const char* device;
  const char* instance;
  variable_group group;
  std::string path;
  int64_t step;
  int64_t now;
  int64_t file_last;    // last update time of the file when it was queried
  int64_t last;         // last update time as the passes advance it
  int64_t stored_last;  // last update time of the last batch that reached the file
  uint32_t address;
  bool debug;
  value_lists lists;
  variable_work vars[max_variables];
  update_batch batch;
};

bool read_next(variable_work* v, CollectedRecord* record) {
  if (v->held) {
    v->held = false;
    *record = v->last_read;
  } else {
    if (read_collected_record(v->file, record) == 0) return false;
    ++conversion_records_read;
  }
  v->position += collected_record_size;
  return true;
}

// Steps back over the record just read, so that the next read returns it again.
void step_back(variable_work* v) {
  v->held = true;
  v->position -= collected_record_size;
}

void print_record(const CollectedRecord& r) {
  printf("Record start %ld end %ld ip %ld val %10.2f\n", long(r.start_time), long(r.end_time),
         long(int32_t(r.address)), collected_value(r));
}

void close_files(conversion_run* run) {
  for (int i = run->group.count - 1; i >= 0; --i) {
    if (run->vars[i].file != nullptr) fclose(run->vars[i].file);
    run->vars[i].file = nullptr;
  }
}

void start_batch(conversion_run* run) {
  update_batch* b = &run->batch;
  b->used = 0;
  b->argc = 0;
  b->rows = 0;
  b->argv[0] = nullptr;
  batch_push(b, "update");
  batch_push(b, run->path.c_str());
  if (run->debug) printf("%s file:%s\n", b->argv[0], b->argv[1]);
}

// Appends "--avalue" LIST ... "--dvalue" LIST for the group's positions.
void append_value_lists(conversion_run* run, const value_lists& lists) {
  static const char* const words[4] = {"--avalue", "--bvalue", "--cvalue", "--dvalue"};
  const int32_t* columns[4] = {lists.offset, lists.end_time, lists.address, lists.missing};
  for (int k = 0; k < 4; ++k) {
    batch_push(&run->batch, words[k]);
    char text[value_lists_room];
    value_list_text(text, sizeof text, run->group.count, columns[k]);
    batch_push(&run->batch, text);
  }
}

void print_last_arguments(const update_batch& b, char separator) {
  for (int k = b.argc > 10 ? b.argc - 10 : 0; k < b.argc; ++k) printf("agc %d%c%s\n", k, separator, b.argv[k]);
}

// Sends the batch with the given value lists; 0, or the engine's result after its messages.
int send_batch(conversion_run* run, const value_lists& lists, bool inside_passes) {
  append_value_lists(run, lists);
  if (run->debug) {
    if (inside_passes) printf("length is %d\n", int(run->batch.used));
    print_last_arguments(run->batch, inside_passes ? '=' : '_');
  }
  opterr = 0;
  optind = 0;
  int result = conversion_update(run->batch.argc, run->batch.argv);
  if (result != 0) {
    printf("update file failed\n");
    error_text_report(stdout);
    return result < 0 ? result : -1;
  }
  return 0;
}

// True when a record of the device is one the file has not had yet. Without a resume
// point (bvalue 0) every record up to the file's last update counts as had, so that the
// first conversion of a new file does not fold all earlier history into its first row.
bool is_new_record(const conversion_run& run, int i, int32_t end_time) {
  int32_t resume_end = run.lists.end_time[i];
  if (resume_end != 0) return end_time > resume_end;
  return end_time > run.file_last;
}

// One pass: the records of every variable up to the end of the next step. Returns 1 when
// a row was added, 0 when none was (the pass is then undone), a negative engine result
// when a batch sent from inside the pass failed.
int run_pass(conversion_run* run) {
  const value_lists before = run->lists;
  const int64_t last_before = run->last;
  const int64_t step = run->step;
  bool all_had_data = true;
  bool have_next = false;
  int64_t next = 0;

  for (int i = 0; i < run->group.count; ++i) {
    variable_work* v = &run->vars[i];
    v->sum = 0;
    v->weight = 0;
    int64_t window_end = run->last + (3 * step) / 2;
    if (v->exhausted) {
      all_had_data = false;
    } else {
      for (;;) {
        CollectedRecord record;
        if (!read_next(v, &record)) {
          v->exhausted = true;
          if (run->debug) {
            printf("eof\n");
            print_record(v->last_read);
          }
          if (v->weight == 0) all_had_data = false;
          break;
        }
        v->last_read = record;
        if (record.end_time > window_end) {
          if (run->debug) {
            printf("entime (%ld) > (%ld) allowable gap since lastupdtm at rec %ld\n", long(record.end_time),
                   long(run->last), v->position);
            print_record(record);
          }
          step_back(v);
          if (run->debug) printf("now entime is %ld at rec %ld\n", long(v->consumed_end), v->position);
          if (v->weight == 0) all_had_data = false;
          break;
        }
        if (record.end_time > run->now) {
          if (run->debug) {
            printf("entime (%ld) is past now %ld\n", long(record.end_time), long(run->now));
            print_record(record);
          }
          step_back(v);
          if (v->weight == 0) all_had_data = false;
          break;
        }
        v->consumed_offset = v->position - collected_record_size;
        v->consumed_end = record.end_time;
        v->consumed_address = int32_t(record.address);
        if (record.address == run->address && is_new_record(*run, i, record.end_time)) {
          double value = collected_value(record);
          if (record.end_time > run->last && (!have_next || next > record.end_time)) {
            next = record.end_time;
            have_next = true;
          }
          if (run->group.kind == bits_and_errors) {
            int64_t duration = int64_t(record.end_time) - int64_t(record.start_time);
            v->sum += double(duration) * value;
            if (i < 2) {
              v->weight += duration;
            } else {
              v->weight = 1;
            }
          } else {
            v->sum += value;
            v->weight += 1;
          }
          window_end = run->last + step;
        }
        if (record.end_time > window_end) break;
      }
    }
    // The resume point: the last record consumed (an offset of -1 when none is known, which
    // the next run's resume check takes as out of range, starting at the first record).
    run->lists.offset[i] = v->consumed_offset > INT32_MAX ? -1 : int32_t(v->consumed_offset);
    run->lists.end_time[i] = v->consumed_end;
    run->lists.address[i] = v->consumed_address;
    if (run->debug) {
      printf("indx:%d entime %ld, end period srch time %ld, rec ip %ld, srch ip %ld, Tot %4.2f Cnt %ld\n", i,
             long(v->last_read.end_time), long(window_end), long(int32_t(v->last_read.address)),
             long(int32_t(run->address)), v->sum, long(v->weight));
    }
  }

  run->last = have_next ? next : run->last + step;
  if (!(double(run->now) - 1.5 * double(step) > double(run->last) || all_had_data)) {
    // No row: this pass is the last one. What it consumed is left for the next run.
    run->lists = before;
    run->last = last_before;
    return 0;
  }

  char row[row_text_size];
  size_t used = size_t(snprintf(row, sizeof row, "%" PRId64, run->last));
  for (int i = 0; i < run->group.count; ++i) {
    variable_work* v = &run->vars[i];
    int n;
    if (v->weight == 0) {
      n = snprintf(row + used, sizeof row - used, ":U");
      if (run->lists.missing[i] == 0) run->lists.missing[i] = int32_t(run->last);
    } else {
      double value;
      if (run->group.kind == sample_average) {
        value = v->sum / double(v->weight);
      } else if (i < 2) {
        value = v->sum * (8.0 / double(v->weight));
      } else {
        value = v->sum;
      }
      n = snprintf(row + used, sizeof row - used, ":%4.2f", value);
      run->lists.missing[i] = 0;
    }
    if (n > 0) used += size_t(n);
    if (used >= sizeof row) used = sizeof row - 1;
  }

  // A row too long for what is left of the area goes into the next batch: the present one
  // is sent first with the resume points it was built with.
  if (run->batch.rows > 0 && run->batch.used + used + 1 + value_lists_room > conversion_area_size) {
    int result = send_batch(run, before, true);
    if (result != 0) return result;
    run->stored_last = last_before;
    start_batch(run);
  }
  batch_push(&run->batch, row);
  ++run->batch.rows;

  if (run->batch.used > conversion_batch_text || run->batch.argc > conversion_batch_args) {
    int result = send_batch(run, run->lists, true);
    if (result != 0) return result;
    run->stored_last = run->last;
    start_batch(run);
  }
  return 1;
}

// The conversion of one instance given by device, address, instance text and type.
int convert_instance(const char* device, const char* address_text, const char* instance, int32_t type,
                     int* cf_mask) {
  const bool debug = debug_enabled();
  variable_group group = group_of(type);
  std::string path = conversion_file_path(device, instance);

  if (debug) printf("file %s\n", path.c_str());
  std::vector<int32_t> values;
  uint32_t first_rows = 0;
  int mask = 0;
  int result = query_file(path, {"--avalue", "--bvalue", "--cvalue", "--dvalue", "--step", "--confacs"}, &values,
                          &mask, &first_rows);
  if (result < 0) {
    printf("Problem getting last info from %s\n", path.c_str());
    error_text_report(stdout);
    return result;
  }
  if (cf_mask != nullptr) *cf_mask = mask;
  const size_t ds_count = (values.size() - 2) / 4;
  const int32_t step = values.back();
  if (debug) {
    printf("cnt %d step %d\n", int(values.size()), int(step));
    for (int32_t v : values) printf("%ld ", long(v));
  }
  conversion_state.last_update = values[0];
  settings.sample_interval = step;
  settings.PrimaryDataPts = int32_t(first_rows);

  auto run = std::make_unique<conversion_run>();
  run->device = device;
  run->instance = instance;
  run->group = group;
  run->path = path;
  run->step = step;
  run->debug = debug;
  run->file_last = values[0];
  run->last = values[0];
  run->stored_last = values[0];
  for (int i = 0; i < group.count; ++i) {
    // A file with fewer data sources than the group has variables is refused by the update;
    // the missing integers are taken as 0 until then.
    bool present = size_t(i) < ds_count;
    run->lists.offset[i] = present ? values[1 + i] : 0;
    run->lists.end_time[i] = present ? values[1 + ds_count + i] : 0;
    run->lists.address[i] = present ? values[1 + 2 * ds_count + i] : 0;
    run->lists.missing[i] = present ? values[1 + 3 * ds_count + i] : 0;
  }

  run->now = int64_t(conversion_clock());
  if (step < 1) {
    printf("Step of %ld seconds in %s is out of range\n", long(step), path.c_str());
    return 1;
  }
  if (run->last > run->now - step) return 0;

  if (!address_word(address_text, &run->address)) {
    printf("Address '%s' of %s is not a dotted IPv4 address\n", address_text, device);
    return 1;
  }
  if (path.size() > path_limit) {
    printf("Path too long: %s\n", path.c_str());
    return 1;
  }

  for (int i = 0; i < group.count; ++i) {
    variable_work* v = &run->vars[i];
    const long remembered = run->lists.offset[i];
    long offset = remembered;
    v->file = open_collected_file(group.base, i, instance, run->lists.end_time[i],
                                  uint32_t(run->lists.address[i]), &offset);
    if (v->file == nullptr) {
      if (group.base == collected_group_generic) {
        printf("Problem opening %s%s\n", settings.ov_dbs, instance);
      } else {
        printf("Problem opening %s%s.%s\n", settings.ov_dbs, settings.mib[group.base + i].name, instance);
      }
      close_files(run.get());
      return 1;
    }
    v->position = offset;
    // Opened at the remembered record: it stays the resume point until a newer one is
    // consumed. Otherwise reading starts at the first record and none is known yet.
    v->consumed_offset = offset == remembered && remembered > 0 ? remembered : -1;
    v->consumed_end = run->lists.end_time[i];
    v->consumed_address = run->lists.address[i];
  }

  start_batch(run.get());
  for (;;) {
    result = run_pass(run.get());
    if (result < 0) {
      close_files(run.get());
      conversion_state.last_update = int32_t(run->stored_last);
      return result;
    }
    if (result == 0) break;
  }
  close_files(run.get());

  if (run->batch.rows > 0) {
    result = send_batch(run.get(), run->lists, false);
    if (result != 0) {
      conversion_state.last_update = int32_t(run->stored_last);
      return result;
    }
  }
  conversion_state.last_update = int32_t(run->last);

  for (int i = 0; i < group.count; ++i) {
    const int32_t missing = run->lists.missing[i];
    if (debug) printf("uk %ld last %ld %ld\n", long(missing), long(run->last), long(run->now - 3 * step));
    if (missing != 0 && missing < run->last - 3 * step) {
      printf("%s Traffic for interface %s.%s.%s not collected for %s !!!%s\n", warning_prefix, device, instance,
             settings.mib[group.base + i].name, duration_text(uint32_t(run->now - missing)), warning_suffix);
    }
  }
  return 0;
}

}  // namespace

std::string conversion_file_path(const char* device, const char* instance) {
  std::string path = settings.rrddd;
  path += device;
  path += '/';
  path += device;
  path += '.';
  path += instance;
  path += ".rrd";
  return path;
}

char* value_list_text(char* destination, size_t room, int count, const int32_t* values) {
  if (room == 0) return nullptr;
  size_t used = 0;
  destination[0] = '\0';
  for (int i = 0; i < count; ++i) {
    int n = snprintf(destination + used, room - used, i == 0 ? "%ld" : ":%ld", long(values[i]));
    if (n < 0 || size_t(n) >= room - used) {
      destination[0] = '\0';
      return nullptr;
    }
    used += size_t(n);
  }
  return destination + used + 1;
}

int resolve_conversion_request(const char** device, char* address, char* instance, char* request, int32_t* type,
                               int mode, int* cf_mask) {
  device_entry entry;
  int found = find_device_entry(request, &entry);
  if (found == device_not_request) return 0;
  if (found != device_found) return 1;

  if (mode == 0) {
    FILE* list = fopen(settings.dnsfile, "rb");
    if (list == nullptr) {
      printf("Could not open '%s'\n", settings.dnsfile);
      return 1;
    }
    char line[config_line_size];
    while (fgets(line, sizeof line, list) != nullptr) {
      strip_newline(line);
      if (strcmp(line, entry.device) == 0) {
        fclose(list);
        return -1;
      }
    }
    fclose(list);
    return 0;
  }

  int result = 0;
  if (entry.type == device_channel_pair) {
    const int64_t n = leading_integer(entry.sub);
    char first[24];
    snprintf(first, sizeof first, "%" PRId64, n + 1);
    result = convert_variable(entry.device, entry.address, first, device_interface, 0, cf_mask);
    snprintf(entry.instance, sizeof entry.instance, "%" PRId64, n + 2);
    entry.type = device_interface;
  }
  *device = entry.device;
  memcpy(address, entry.address, sizeof entry.address);
  memcpy(instance, entry.instance, sizeof entry.instance);
  *type = entry.type;
  return result;
}

int last_info(const char* device, const char* instance, int* cf_mask) {
  std::string path = conversion_file_path(device, instance);
  std::vector<int32_t> values;
  uint32_t first_rows = 0;
  int mask = 0;
  int result = query_file(path, {"--avalue", "--step", "--confacs"}, &values, &mask, &first_rows);
  if (result < 0) {
    printf("Problem getting last info from %s\n", path.c_str());
    error_text_report(stdout);
    return result;
  }
  if (cf_mask != nullptr) *cf_mask = mask;
  conversion_state.last_update = values[0];
  settings.sample_interval = values.back();
  settings.PrimaryDataPts = int32_t(first_rows);
  return 0;
}

int convert_variable(const char* device, const char* address, const char* text, int32_t type, int offset,
                     int* cf_mask) {
  const size_t length = strlen(text);
  const char* at = offset >= 0 && size_t(offset) <= length ? text + offset : text + length;
  if (!is_request(at)) {
    return convert_instance(device != nullptr ? device : "", address != nullptr ? address : "", text, type,
                            cf_mask);
  }

  if (strlen(at) > conversion_request_limit) {
    printf("Conversion request too long (more than %zu characters): %.40s...\n", conversion_request_limit, at);
    return 1;
  }
  char request[conversion_request_limit + 1];
  snprintf(request, sizeof request, "%s", at);
  device_entry entry;
  if (find_device_entry(request, &entry) != device_found) return 1;
  if (entry.type == device_skipped_3 || entry.type == device_skipped_4) return 1;
  if (entry.type == device_channel_pair) {
    const int64_t n = leading_integer(entry.sub);
    char channel[24];
    snprintf(channel, sizeof channel, "%" PRId64, n + 1);
    int first = convert_variable(entry.device, entry.address, channel, device_interface, 0, cf_mask);
    snprintf(channel, sizeof channel, "%" PRId64, n + 2);
    int second = convert_variable(entry.device, entry.address, channel, device_interface, 0, cf_mask);
    return first != 0 ? first : second;
  }
  return convert_instance(entry.device, entry.address, entry.instance, entry.type, cf_mask);
}
