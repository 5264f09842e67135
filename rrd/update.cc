// The update operation: argument vector, template, value lists, the per-string loop and
// the write-back of rows and header sections.
#include <getopt.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "rrd/internal.h"
#include "rrd/rrd.h"

namespace {

// The value of a data source for which an update string has no field.
char unknown_field[] = "U";

// Template of the value-list failure text; the letter and "more"/"less" are patched in.
constexpr char value_list_text[] = "B-Vals contains more DS definitions than RRD";
// Offset of "more" in the template: "B-Vals contains " is 16 characters long, so copying the four
// letters of "less" there changes the text without moving the rest.
constexpr size_t value_list_word_pos = 16;

// Position of name in a table of names, or -1; sets no error text.
int name_index(const char* name, const char* const* names, int count) {
  // Linear scan with exact, case-sensitive comparison. If a name repeats in the table, the first
  // match wins.
  for (int i = 0; i < count; i++) {
    if (strcmp(name, names[i]) == 0) return i;
  }
  return -1;
}

// Writes all n bytes at offset; false if the system writes fewer.
bool write_all_at(int fd, const unsigned char* data, size_t n, uint64_t offset, size_t* written) {
  *written = 0;
  // Loops because pwrite may take only part of the request. Each pass continues at offset plus the
  // bytes already written.
  while (*written < n) {
    size_t want = n - *written;
    // A budget below zero means no limit. Otherwise the budget caps the bytes that may still be
    // written, and at zero the write fails as a short write would. Example: a budget of 24 against
    // 48 bytes writes 24 bytes, then fails on the next pass.
    if (write_fault_budget >= 0) {
      if (write_fault_budget == 0) return false;
      if (want > size_t(write_fault_budget)) want = size_t(write_fault_budget);
    }
    ssize_t got = pwrite(fd, data + *written, want, off_t(offset + *written));
    // An interrupted call is simply retried.
    if (got < 0 && errno == EINTR) continue;
    // A write of zero bytes also counts as a failure, so the loop cannot spin.
    if (got <= 0) return false;
    *written += size_t(got);
    // The budget shrinks by exactly what reached the file.
    if (write_fault_budget >= 0) write_fault_budget -= long(got);
  }
  return true;
}

// Writes the blocks one after the other from offset with gathered writes; false if the
// system writes fewer bytes than they hold. *written counts what was written.
bool write_sections_at(int fd, unsigned char* const* blocks, const size_t* sizes, int count, uint64_t offset,
                       size_t* written) {
  *written = 0;
  // total is the length of all blocks laid end to end, which is the byte count the file must
  // receive from offset.
  size_t total = 0;
  for (int i = 0; i < count; i++) total += sizes[i];
  while (*written < total) {
    struct iovec parts[4];
    int used = 0;
    // skip walks past the blocks, or the part of a block, that earlier passes already wrote.
    // Example: with sizes 4 and 336 and 10 bytes written, block 0 is passed (skip becomes 6) and
    // block 1 starts at its byte 6.
    size_t skip = *written;
    // Without a fault budget, the whole remainder may go out in one call.
    size_t budget = write_fault_budget >= 0 ? size_t(write_fault_budget) : total;
    if (budget == 0) return false;
    // At most four parts fit in one call. The caller in this file passes count 4, so every
    // unwritten block gets a part.
    for (int i = 0; i < count && used < 4 && budget > 0; i++) {
      if (skip >= sizes[i]) {
        skip -= sizes[i];
        continue;
      }
      size_t length = sizes[i] - skip;
      if (length > budget) length = budget;
      parts[used].iov_base = blocks[i] + skip;
      parts[used].iov_len = length;
      used++;
      budget -= length;
      skip = 0;
    }
    // The write goes to offset plus progress, so a partial write resumes exactly where the file
    // stopped.
    ssize_t got = pwritev(fd, parts, used, off_t(offset + *written));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    *written += size_t(got);
    if (write_fault_budget >= 0) write_fault_budget -= long(got);
  }
  return true;
}

// Everything one call allocates after the open, released in one place.
struct update_storage {
  // Pointers into copy. Index 0 is the time field, and index k is the reading of source k-1; any
  // slot not filled points to unknown_field.
  char** updvals = nullptr;
  double* pdp_temp = nullptr;
  // Maps a field number to an updvals index. Entry 0 stays 0 for the time field.
  unsigned long* tmpl_idx = nullptr;
  // Four blocks of ds_count integers, holding the A, B, C and D lists in that order.
  int32_t* aval = nullptr;
  double* pdp_new = nullptr;
  // One run of rows per archive, held until write_back. rra_count tells release_storage how many
  // buffers to free.
  pending_rows* pending = nullptr;
  uint32_t rra_count = 0;
  unsigned char* row_scratch = nullptr;
  // Index of each source's type in the known-name table, or -1 if the type is unknown.
  int* ds_types = nullptr;
  // Index of each archive's function in the known-name table, or -1 if the function is unknown.
  int* cf_indexes = nullptr;
  char* copy = nullptr;  // the update string being cut up
  // Capacity of copy, which is reused from one update string to the next.
  size_t copy_size = 0;
};

// free accepts null pointers, so storage that was filled only in part is released the same way.
// The reset to defaults makes a second release harmless.
void release_storage(update_storage* s) {
  free(s->updvals);
  free(s->pdp_temp);
  free(s->tmpl_idx);
  free(s->aval);
  free(s->pdp_new);
  free(s->row_scratch);
  free(s->ds_types);
  free(s->cf_indexes);
  free(s->copy);
  // rra_count is set before pending is allocated, so every buffer counted here belongs to an entry
  // that exists.
  if (s->pending != nullptr) {
    for (uint32_t a = 0; a < s->rra_count; a++) free(s->pending[a].buffer);
    free(s->pending);
  }
  *s = update_storage{};
}

// Releases the per-call storage, the image and the stream, then returns the failure code, so each
// error path is a single return. Nothing reaches the file before write_back, so the file stays as
// it was.
int fail_after_open(update_storage* s, rrd_image* image, FILE* stream) {
  release_storage(s);
  free_rrd_image(image);
  fclose(stream);
  return -1;
}

// Writes the pending rows of every archive, in ring runs, then live_head, pdp_prep,
// cdp_prep and rra_ptr in one pass from the live_head offset.
bool write_back(FILE* stream, rrd_image* image, const update_storage* s, uint64_t row_area_start) {
  // Writes go through the descriptor at fixed positions, not through the FILE buffer.
  int fd = fileno(stream);
  uint64_t ds_count = rrd_ds_count(image);
  uint64_t rra_count = rrd_rra_count(image);
  // A row holds one value per source. The rings lie one after another from the row area start.
  size_t row_bytes = size_t(ds_count) * value_size;
  uint64_t ring_start = row_area_start;
  for (uint32_t a = 0; a < rra_count; a++) {
    const pending_rows* p = &s->pending[a];
    uint32_t row_count = rrd_row_count(image, a);
    // Pending rows can wrap in two places: in the file ring (row) and in the buffer (slot). Each
    // run stops at whichever end comes first. Example: with row_count 10, first_row 8, start_slot
    // 3 and count 5, the first run writes slots 3 and 4 to rows 8 and 9, and the second writes
    // slots 5 to 7 to rows 0 to 2.
    for (uint32_t j = 0; j < p->count;) {
      uint32_t row = uint32_t((uint64_t(p->first_row) + j) % row_count);
      uint32_t slot = p->start_slot + j;
      if (slot >= row_count) slot -= row_count;
      uint32_t run = p->count - j;
      if (run > row_count - row) run = row_count - row;
      if (run > row_count - slot) run = row_count - slot;
      size_t written = 0;
      if (!write_all_at(fd, p->buffer + size_t(slot) * row_bytes, size_t(run) * row_bytes,
                        ring_start + uint64_t(row) * row_bytes, &written)) {
        error_text_set("writing rrd");
        return false;
      }
      j += run;
    }
    // The next archive's ring starts after every row of this one.
    ring_start += uint64_t(row_count) * row_bytes;
  }

  // The four sections lie one after the other from the live_head offset: one gathered write.
  const size_t sizes[4] = {live_head_size, size_t(ds_count) * pdp_prep_size,
                           size_t(rra_count * ds_count) * cdp_prep_size, size_t(rra_count) * rra_ptr_size};
  // This order matches the sizes, the texts and the file layout from the live_head offset.
  unsigned char* const blocks[4] = {image->live_head, image->pdp_prep, image->cdp_prep, image->rra_ptr};
  static const char* const texts[4] = {"fwrite live_head to rrd", "ftwrite pdp_prep to rrd", "ftwrite cdp_prep to rrd",
                                       "fwrite rra_ptr to rrd"};
  size_t written = 0;
  // Example of the search below: with sizes 4, 336, 480 and 8 and 340 bytes written, the running
  // end passes 4 and 340 without stopping and stops at 820, naming cdp_prep. The loop ends at i =
  // 3, so rra_ptr is named once the first three sections have all arrived.
  if (!write_sections_at(fd, blocks, sizes, 4, live_head_offset(ds_count, rra_count), &written)) {
    // Name the first section that did not reach the file completely.
    size_t end = 0;
    int i = 0;
    for (; i < 3; i++) {
      end += sizes[i];
      if (written < end) break;
    }
    error_text_set("%s", texts[i]);
    return false;
  }
  return true;
}

}  // namespace

// Fault budget in bytes, shared by the two writers. -1 turns it off, and the tests set it to cut
// writes short.
long write_fault_budget = -1;

// Keeps buffer and capacity, so the next run reuses the memory.
void pending_rows_reset(pending_rows* pending) {
  pending->count = 0;
  pending->first_row = 0;
  pending->start_slot = 0;
}

// Hands back room for the next row of an archive's run. row is read only when the run is empty,
// and later calls are taken to add the rows that follow it. Returns null, with an error text set,
// when the buffer cannot grow.
unsigned char* pending_row_slot(pending_rows* p, uint32_t row, uint32_t row_count, size_t row_bytes) {
  if (p->count == 0) {
    p->first_row = row;
    p->start_slot = 0;
  }
  // Once the run holds a whole ring of rows, the oldest pending row is also the one the new row
  // replaces in the file. Its slot is therefore reused, and both starts move on by one, wrapping
  // at row_count.
  if (p->count == row_count) {
    // The run covers the ring: the new row is the oldest pending one, replaced in place.
    uint32_t slot = p->start_slot;
    p->start_slot = slot + 1 == row_count ? 0 : slot + 1;
    p->first_row = p->first_row + 1 == row_count ? 0 : p->first_row + 1;
    return p->buffer + size_t(slot) * row_bytes;
  }
  if (p->count == p->capacity) {
    // Capacity goes 16, 32, 64 and so on but never beyond row_count, so the full-ring case above
    // is reached before growth could pass the ring. Example: for row_count 20, the capacity grows
    // to 16 and then to 20.
    uint64_t grown = p->capacity == 0 ? 16 : uint64_t(p->capacity) * 2;
    if (grown > row_count) grown = row_count;
    unsigned char* buffer = static_cast<unsigned char*>(engine_realloc(p->buffer, size_t(grown) * row_bytes));
    if (buffer == nullptr) {
      error_text_set("allocating rows of the update");
      return nullptr;
    }
    p->buffer = buffer;
    p->capacity = uint32_t(grown);
  }
  // count rises only after a slot has been handed out.
  return p->buffer + size_t(p->count++) * row_bytes;
}

// Reads a colon-separated list of integers into dest and cuts the text in place, turning each
// colon into a NUL. A null list succeeds and leaves dest unchanged. Otherwise exactly count fields
// are required.
int parse_value_list(char* list, char letter, int32_t* dest, unsigned long count) {
  if (list == nullptr) return 0;
  unsigned long stored = 0;
  for (char* field = list;;) {
    char* cut = field;
    while (*cut != '\0' && *cut != ':') cut++;
    // An empty list counts as one empty field, so "" with count 1 stores 0. A trailing colon adds
    // one more field.
    bool at_end = *cut == '\0';
    *cut = '\0';
    // The check comes before storing, so dest never gets more than count values. "1:2:3:" with
    // count 3 fails here on its fourth, empty field.
    if (stored == count) {
      char text[sizeof value_list_text];
      memcpy(text, value_list_text, sizeof text);
      text[0] = letter;
      error_text_set("%s", text);
      return -1;
    }
    // atol skips leading blanks, reads a sign and stops at the first other character, so a field
    // with no digits stores 0.
    dest[stored++] = int32_t(atol(field));
    if (at_end) break;
    field = cut + 1;
  }
  if (stored < count) {
    char text[sizeof value_list_text];
    memcpy(text, value_list_text, sizeof text);
    text[0] = letter;
    memcpy(text + value_list_word_pos, "less", 4);
    error_text_set("%s", text);
    return -1;
  }
  return 0;
}

// Parses the options, opens and locks the file, and builds the field map and the lists. It then
// feeds each update string to consolidate_update against the in-memory image. Rows and header are
// written back only when every string succeeds.
int update_rrd(int argc, char** argv) {
  static const struct option long_options[] = {{"template", required_argument, nullptr, 't'},
                                               {"avalue", required_argument, nullptr, 'a'},
                                               {"bvalue", required_argument, nullptr, 'b'},
                                               {"cvalue", required_argument, nullptr, 'c'},
                                               {"dvalue", required_argument, nullptr, 'd'},
                                               {nullptr, 0, nullptr, 0}};
  char* template_text = nullptr;
  char* lists[4] = {nullptr, nullptr, nullptr, nullptr};
  for (;;) {
    int option_index = 0;
    // getopt_long permutes the vector, so options that come after the file name and the update
    // strings are read too.
    int opt = getopt_long(argc, argv, "t:a:b:c:d:", long_options, &option_index);
    if (opt == -1) break;
    switch (opt) {
      case 't':
        template_text = optarg;
        break;
      case 'a':
      case 'b':
      case 'c':
      case 'd':
        // The letters 'a' to 'd' index lists 0 to 3.
        lists[opt - 'a'] = optarg;
        break;
      case '?':
      case ':':
        // Both an unknown option and an option missing its argument end here. The message names
        // the argument getopt has just consumed.
        error_text_set("unknown option '%s'", argv[optind - 1]);
        return -1;
      default:
        break;
    }
  }
  // The call needs a file name and at least one update string.
  if (argc - optind < 2) {
    error_text_set("not enough arguments");
    return -1;
  }

  const char* file_name = argv[optind];
  FILE* stream = nullptr;
  rrd_image image;
  if (open_rrd(file_name, &stream, &image, 1) != 0) return -1;
  // Starts empty, so fail_after_open can run before anything is allocated.
  update_storage s;
  // The open left the stream at the row area; rows and header sections are written with
  // positioned writes, so the stream's own position never moves after this.
  long row_area_start = long(header_size(rrd_ds_count(&image), rrd_rra_count(&image)));
  if (lock_rrd(stream) != 0) {
    error_text_set("could not lock RRD");
    return fail_after_open(&s, &image, stream);
  }

  unsigned long ds_count = rrd_ds_count(&image);
  uint32_t rra_count = rrd_rra_count(&image);
  // One extra slot, because index 0 holds the time field.
  if ((s.updvals = static_cast<char**>(engine_calloc(ds_count + 1, sizeof(char*)))) == nullptr) {
    error_text_set("allocating updvals pointer array");
    return fail_after_open(&s, &image, stream);
  }
  if ((s.pdp_temp = static_cast<double*>(engine_calloc(ds_count, sizeof(double)))) == nullptr) {
    error_text_set("allocating pdp_temp ...");
    return fail_after_open(&s, &image, stream);
  }
  if ((s.tmpl_idx = static_cast<unsigned long*>(engine_calloc(ds_count + 1, sizeof(unsigned long)))) == nullptr) {
    error_text_set("allocating tmpl_idx ...");
    return fail_after_open(&s, &image, stream);
  }
  if ((s.aval = static_cast<int32_t*>(engine_calloc(4 * ds_count, sizeof(int32_t)))) == nullptr) {
    error_text_set("allocating aval ...");
    return fail_after_open(&s, &image, stream);
  }

  // Without a template, field k fills source k-1, in order.
  for (unsigned long k = 0; k <= ds_count; k++) s.tmpl_idx[k] = k;
  unsigned long field_count = ds_count;
  if (template_text != nullptr) {
    field_count = 0;
    for (char* name = template_text;;) {
      char* cut = name;
      while (*cut != '\0' && *cut != ':') cut++;
      // The cut is undone after each name, so the caller's template text comes back unchanged.
      bool at_colon = *cut == ':';
      *cut = '\0';
      bool failed = false;
      // This check comes before the lookup, so a fourth name on three sources fails here even if
      // it repeats a known name.
      if (field_count == ds_count) {
        error_text_set("Template contains more DS definitions than RRD");
        failed = true;
      } else {
        int d = find_ds(&image, name);
        if (d < 0) {
          error_text_set("unknown DS name '%s'", name);
          failed = true;
        } else {
          // Field field_count+1 names source d, stored one-based to match updvals. A repeated name
          // maps two fields to one source, and the later field then wins.
          s.tmpl_idx[++field_count] = static_cast<unsigned long>(d) + 1;
        }
      }
      if (at_colon) *cut = ':';
      if (failed) return fail_after_open(&s, &image, stream);
      if (!at_colon) break;
      name = cut + 1;
    }
  }

  update_work work;
  work.image = &image;
  work.updvals = s.updvals;
  // List k goes to block k of aval and is lettered 'A'+k in its failure text. aval_given records
  // which lists were supplied.
  for (int list = 0; list < 4; list++) {
    if (parse_value_list(lists[list], char('A' + list), s.aval + size_t(list) * ds_count, ds_count) != 0) {
      return fail_after_open(&s, &image, stream);
    }
    work.aval_given[list] = lists[list] != nullptr;
  }
  if ((s.pdp_new = static_cast<double*>(engine_calloc(ds_count, sizeof(double)))) == nullptr) {
    error_text_set("allocating pdp_new ...");
    return fail_after_open(&s, &image, stream);
  }
  s.rra_count = rra_count;
  if ((s.pending = static_cast<pending_rows*>(engine_calloc(rra_count, sizeof(pending_rows)))) == nullptr ||
      (s.row_scratch = static_cast<unsigned char*>(engine_malloc(ds_count * value_size))) == nullptr) {
    error_text_set("allocating rows of the update");
    return fail_after_open(&s, &image, stream);
  }
  // Type and function indices, looked up once per call. An unknown name stays -1 and is
  // reported by the consolidation step when it matters, with the lookup's own text.
  s.ds_types = static_cast<int*>(engine_calloc(ds_count, sizeof(int)));
  s.cf_indexes = static_cast<int*>(engine_calloc(rra_count, sizeof(int)));
  if (s.ds_types == nullptr || s.cf_indexes == nullptr) {
    error_text_set("allocating pdp_new ...");
    return fail_after_open(&s, &image, stream);
  }
  // The lookups happen once per call rather than once per string.
  for (unsigned long d = 0; d < ds_count; d++) {
    s.ds_types[d] = name_index(reinterpret_cast<const char*>(rrd_ds(&image, uint32_t(d)) + ds_type_off),
                               ds_type_names, ds_type_count);
  }
  for (uint32_t a = 0; a < rra_count; a++) {
    s.cf_indexes[a] = name_index(reinterpret_cast<const char*>(rrd_rra(&image, a) + rra_cf_name_off), cf_names, cf_count);
  }
  work.ds_types = s.ds_types;
  work.cf_indexes = s.cf_indexes;
  work.pdp_new = s.pdp_new;
  work.pdp_temp = s.pdp_temp;
  work.aval = s.aval;
  work.pending = s.pending;
  work.row_scratch = s.row_scratch;
  work.row_area_start = uint64_t(row_area_start);

  bool failed = false;
  // Strings are handled in order. The first failure stops the loop with nothing written.
  for (int i = optind + 1; i < argc && !failed; i++) {
    size_t length = strlen(argv[i]) + 1;
    if (length > s.copy_size) {
      // The buffer is at least 256 bytes, so short strings share one buffer.
      size_t size = length < 256 ? 256 : length;
      char* grown = static_cast<char*>(engine_realloc(s.copy, size));
      if (grown == nullptr) {
        error_text_set("faild duplication argv entry");
        return fail_after_open(&s, &image, stream);
      }
      s.copy = grown;
      s.copy_size = size;
    }
    // Working on a copy keeps argv's update strings intact.
    char* copy = s.copy;
    memcpy(copy, argv[i], length);
    // Every source starts as unknown for this string. Sources that no field names keep that value.
    for (unsigned long k = 1; k <= ds_count; k++) s.updvals[k] = unknown_field;
    s.updvals[0] = copy;
    unsigned long colons = 0;
    for (char* p = copy; *p != '\0'; p++) {
      if (*p != ':') continue;
      *p = '\0';
      colons++;
      // Fields past field_count are counted but not stored, so the count check below can report
      // them.
      if (colons <= field_count) s.updvals[s.tmpl_idx[colons]] = p + 1;
    }
    // Example: "1300:1:2" on three sources has two colons against three fields, so it fails.
    if (colons != field_count) {
      error_text_set("expected %lu data source readings (got %lu) from %s:...", field_count, colons, argv[i]);
      failed = true;
    } else {
      long t = 0;
      // "N" means the current time. Any other text reads like atol, so "abc" becomes 0, and
      // leading blanks or trailing letters are allowed.
      if (strcmp(copy, "N") == 0) {
        t = long(time(nullptr));
      } else {
        t = strtol(copy, nullptr, 10);  // atol's reading; out-of-range texts saturate
      }
      long last = rrd_last_update(&image);
      // strtol saturates on overflow, so a huge number also lands outside this range.
      if (t < INT32_MIN || t > INT32_MAX) {
        // The file keeps times as signed 32-bit numbers: a later time could not be stored.
        error_text_set("illegal update time %s: beyond the 32-bit time range of the file", copy);
        failed = true;
      } else if (t <= last) {
        error_text_set("illegal attempt to update using time %ld when last update time is %ld (minimum one second step)",
                       t, last);
        failed = true;
      } else if (!consolidate_update(&work, uint32_t(t))) {
        failed = true;
      } else {
        // The time is recorded in the image before the next string is read, so that string's check
        // compares against it.
        put_i32(image.live_head + live_last_update_off, int32_t(t));
      }
    }
  }
  if (failed) return fail_after_open(&s, &image, stream);

  // The file is written only here, after every string has been accepted.
  if (!write_back(stream, &image, &s, uint64_t(row_area_start))) return fail_after_open(&s, &image, stream);
  release_storage(&s);
  free_rrd_image(&image);
  // fclose can report a failed flush, and the update then fails even though its writes were
  // issued.
  if (fclose(stream) != 0) {
    error_text_set("closing rrd");
    return -1;
  }
  return 0;
}
