// Opening and checking a round-robin file, the image of its header sections, and the
// update lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "rrd/internal.h"
#include "rrd/rrd.h"

// Nulling every block lets free_rrd_image run on an image at any stage of filling, since free of
// null does nothing.
void init_rrd_image(rrd_image* image) {
  image->stat_head = nullptr;
  image->ds_def = nullptr;
  image->rra_def = nullptr;
  image->live_head = nullptr;
  image->pdp_prep = nullptr;
  image->cdp_prep = nullptr;
  image->rra_ptr = nullptr;
}

void free_rrd_image(rrd_image* image) {
  free(image->stat_head);
  free(image->ds_def);
  free(image->rra_def);
  free(image->live_head);
  free(image->pdp_prep);
  free(image->cdp_prep);
  free(image->rra_ptr);
  // Re-initialising after the frees makes a second free of the same image harmless.
  init_rrd_image(image);
}

namespace {

// Undoes a failed open: nothing it acquired stays behind.
int open_failed(FILE** stream, rrd_image* image) {
  // Every failure after fopen ends here, leaving *stream null and every image block freed.
  free_rrd_image(image);
  if (*stream != nullptr) fclose(*stream);
  *stream = nullptr;
  return -1;
}

bool terminated_within(const unsigned char* field, size_t size) { return memchr(field, '\0', size) != nullptr; }

// The first bytes of the file, read with one system call; most files' header sections fit.
struct header_reader {
  int fd;
  unsigned char prefix[4096];
  size_t prefix_size;  // bytes actually read into prefix
  uint64_t position;   // next section's offset
};

// Allocates one section block of `size` bytes and fills it from the file at the reader's
// position. Returns false with the error text set on failure.
bool read_section(header_reader* reader, unsigned char** block, size_t size, const char* malloc_text,
                  const char* file_name) {
  *block = static_cast<unsigned char*>(engine_malloc(size == 0 ? 1 : size));
  // A zero-sized section still gets a one-byte block, so a null result can only mean allocation
  // failed.
  if (*block == nullptr) {
    error_text_set("%s", malloc_text);
    return false;
  }
  size_t done = 0;
  // Takes whatever part of the section the prefix already holds. For example, prefix_size 4096,
  // position 4000 and size 224 give 96 bytes from the prefix and 128 from pread.
  if (reader->position < reader->prefix_size) {
    done = reader->prefix_size - size_t(reader->position);
    if (done > size) done = size;
    memcpy(*block, reader->prefix + reader->position, done);
  }
  while (done < size) {
    ssize_t got = pread(reader->fd, *block + done, size - done, off_t(reader->position + done));
    // An interrupted read is retried. End of file (0) or an error means the file stops inside its
    // header sections.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error_text_set("rrd file '%s' is damaged: it ends inside its header sections", file_name);
      return false;
    }
    done += size_t(got);
  }
  // Sections are read back to back, so after the last one the position is the start of the row
  // area.
  reader->position += size;
  return true;
}

// Checks the invariants that every engine operation relies on once the sections are read.
bool check_sections(const rrd_image* image, const char* file_name, uint64_t file_size, uint64_t header) {
  // This runs only after every section is read, because it reads fields from ds_def, pdp_prep,
  // rra_def and rra_ptr.
  uint32_t ds_count = rrd_ds_count(image);
  uint32_t rra_count = rrd_rra_count(image);
  for (uint32_t d = 0; d < ds_count; d++) {
    const unsigned char* ds = rrd_ds(image, d);
    if (!terminated_within(ds + ds_name_off, ds_name_size) || !terminated_within(ds + ds_type_off, ds_type_size)) {
      error_text_set("rrd file '%s' is damaged: data source %u has an unterminated name or type", file_name, d);
      return false;
    }
    if (!terminated_within(rrd_pdp(image, d) + pdp_last_reading_off, pdp_last_reading_size)) {
      error_text_set("rrd file '%s' is damaged: data source %u has an unterminated last reading", file_name, d);
      return false;
    }
  }
  uint64_t total_rows = 0;
  for (uint32_t a = 0; a < rra_count; a++) {
    if (!terminated_within(rrd_rra(image, a) + rra_cf_name_off, rra_cf_name_size)) {
      error_text_set("rrd file '%s' is damaged: archive %u has an unterminated function name", file_name, a);
      return false;
    }
    uint32_t rows = rrd_row_count(image, a);
    // Zero rows or zero steps per row are refused here, so later operations can rely on both being
    // positive.
    if (rows == 0 || rrd_pdps_per_row(image, a) == 0) {
      error_text_set("rrd file '%s' is damaged: archive %u has a zero row count or steps per row", file_name, a);
      return false;
    }
    uint32_t current = rrd_current_row(image, a);
    if (current >= rows) {
      error_text_set("rrd file '%s' is damaged: archive %u has current row %u outside its %u rows", file_name, a,
                     current, rows);
      return false;
    }
    total_rows += rows;  // at most 2^32 archives of fewer than 2^32 rows: no overflow
  }
  uint64_t row_bytes = 0;
  uint64_t needed = 0;
  // The row area needs total_rows * ds_count * value_size bytes after the header. Two sources with
  // archives of 4 and 3 rows of 8-byte values need 7 * 16 = 112 bytes past the header.
  if (__builtin_mul_overflow(total_rows, uint64_t(ds_count) * value_size, &row_bytes) ||
      __builtin_add_overflow(header, row_bytes, &needed) || needed > file_size) {
    error_text_set("rrd file '%s' is damaged: it is shorter than its sections and rows announce", file_name);
    return false;
  }
  return true;
}

}  // namespace

int open_rrd(const char* file_name, FILE** stream, rrd_image* image, int writable) {
  // The image is initialised before anything can fail, so open_failed always frees a consistent
  // image.
  init_rrd_image(image);
  *stream = fopen(file_name, writable != 0 ? "r+b" : "rb");
  if (*stream == nullptr) {
    error_text_set("rrdopen can't open '%s'", file_name);
    return -1;
  }
  // Unbuffered: the engine reads and writes whole sections and row runs itself, and a
  // buffered stream would read ahead on every seek.
  setvbuf(*stream, nullptr, _IONBF, 0);
  header_reader reader;
  reader.fd = fileno(*stream);
  // Section reading starts right after the static header.
  reader.position = stat_head_size;
  struct stat status;
  // Anything but a regular file is refused, and the size taken here bounds every count checked
  // below.
  if (fstat(reader.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error_text_set("rrdopen can't open '%s'", file_name);
    return open_failed(stream, image);
  }
  uint64_t file_size = uint64_t(status.st_size);
  ssize_t got_prefix = 0;
  // One read of up to 4096 bytes. A failed read leaves prefix_size 0, which then shows up as a
  // file too short for its fields.
  do {
    got_prefix = pread(reader.fd, reader.prefix, sizeof reader.prefix, 0);
  } while (got_prefix < 0 && errno == EINTR);
  reader.prefix_size = got_prefix > 0 ? size_t(got_prefix) : 0;

  image->stat_head = static_cast<unsigned char*>(engine_calloc(1, stat_head_size));
  if (image->stat_head == nullptr) {
    error_text_set("rrd->stat_head malloc");
    return open_failed(stream, image);
  }
  size_t got = reader.prefix_size < stat_head_size ? reader.prefix_size : stat_head_size;
  memcpy(image->stat_head, reader.prefix, got);
  const unsigned char* head = image->stat_head;
  // The checks run in this order: signature, version, length, float check. A short or foreign file
  // is reported by the first field it fails, so two bytes give "not an RRD file".
  if (got < stat_signature_size || memcmp(head + stat_signature_off, rrd_signature, stat_signature_size) != 0) {
    error_text_set("not an RRD file");
    return open_failed(stream, image);
  }
  if (got < stat_version_off + stat_version_size ||
      memcmp(head + stat_version_off, rrd_version, stat_version_size) != 0) {
    // The field need not be terminated in a foreign file: print at most its five bytes.
    error_text_set("cant handle RRD file version %.*s", int(stat_version_size),
                   reinterpret_cast<const char*>(head + stat_version_off));
    return open_failed(stream, image);
  }
  if (got < stat_head_size) {
    error_text_set("rrd file '%s' is damaged: it ends inside its static header", file_name);
    return open_failed(stream, image);
  }
  // The stored check value is compared as a native double, so a file whose bytes are in another
  // order fails here.
  if (get_f64(head + stat_float_check_off) != rrd_float_check) {
    error_text_set("This RRD created on other architecture");
    return open_failed(stream, image);
  }

  // The counts are widened to 64 bits so the products below cannot wrap at 32 bits.
  uint64_t ds_count = rrd_ds_count(image);
  uint64_t rra_count = rrd_rra_count(image);
  if (ds_count == 0 || rra_count == 0 || rrd_step_secs(image) == 0) {
    error_text_set("rrd file '%s' is damaged: it has no data sources, no archives or a zero step", file_name);
    return open_failed(stream, image);
  }
  // Every data source takes ds_def + pdp_prep bytes and every archive rra_def + rra_ptr
  // bytes; bounding the counts by the file size first keeps the size sums below 2^64.
  uint64_t cdp_records = 0;
  uint64_t cdp_bytes = 0;
  // For example, a source count of 0xFFFFFFFF in a small file exceeds file_size / (ds_def_size +
  // pdp_prep_size). It is refused before any size is computed from it.
  if (ds_count > file_size / (ds_def_size + pdp_prep_size) || rra_count > file_size / (rra_def_size + rra_ptr_size) ||
      __builtin_mul_overflow(ds_count, rra_count, &cdp_records) ||
      __builtin_mul_overflow(cdp_records, uint64_t(cdp_prep_size), &cdp_bytes) ||
      cdp_bytes > file_size || header_size(ds_count, rra_count) > file_size) {
    error_text_set("rrd file '%s' is damaged: it is shorter than its sections and rows announce", file_name);
    return open_failed(stream, image);
  }

  // The read order matches the file layout: ds_def, rra_def, live_head, pdp_prep, cdp_prep (one
  // record per source per archive), then rra_ptr.
  if (!read_section(&reader, &image->ds_def, ds_count * ds_def_size, "rrd->ds_def malloc", file_name) ||
      !read_section(&reader, &image->rra_def, rra_count * rra_def_size, "rrd->rra_def malloc", file_name) ||
      !read_section(&reader, &image->live_head, live_head_size, "rrd->live_head malloc", file_name) ||
      !read_section(&reader, &image->pdp_prep, ds_count * pdp_prep_size, "rrd->pdp_prep malloc", file_name) ||
      !read_section(&reader, &image->cdp_prep, cdp_bytes, "rrd->cdp_prep malloc", file_name) ||
      !read_section(&reader, &image->rra_ptr, rra_count * rra_ptr_size, "rrd->rra_ptr malloc", file_name) ||
      !check_sections(image, file_name, file_size, header_size(ds_count, rra_count))) {
    return open_failed(stream, image);
  }
  // Leaves the stream at the first row, offset header_size, which lock_rrd takes as the start of
  // its lock.
  if (fseek(*stream, long(reader.position), SEEK_SET) != 0) {
    error_text_set("rrdopen can't open '%s'", file_name);
    return open_failed(stream, image);
  }
  return 0;
}

// F_SETLK asks for a write lock without waiting, so it fails at once if another process holds a
// conflicting lock. The range starts at the stream's position (the row area after open_rrd) and
// spans st_size bytes from there. A write lock needs a descriptor open for writing, and it ends
// when the process closes the file or exits.
int lock_rrd(FILE* stream) {
  int fd = fileno(stream);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) return -1;
  long position = ftell(stream);
  if (position < 0) return -1;
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = position;
  lock.l_len = status.st_size;
  return fcntl(fd, F_SETLK, &lock) == 0 ? 0 : -1;
}
