#include "collect/collected_cull.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "collect/collected.h"
#include "platform/dirlist.h"

cull_file_ops cull_ops = {::rename, ::fsync, ::remove};

int cull_parse_days(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > INT_MAX) return negative ? INT_MIN : INT_MAX;
  }
  return static_cast<int>(negative ? -value : value);
}

int32_t cull_cutoff(time_t now, int days) {
  long long cutoff = static_cast<long long>(now) - static_cast<long long>(days) * 86400;
  return static_cast<int32_t>(cutoff);
}

namespace {

constexpr size_t buffer_bytes = static_cast<size_t>(cull_buffer_records) * collected_record_size;

// Reads up to `size` bytes at `offset`, retrying interrupted and short reads; returns the
// bytes read (fewer only at the end of the file) or -1.
ssize_t read_at(int fd, unsigned char* buffer, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// Offset of the first whole record whose end time is at or after the cutoff, or, when
// there is none, the offset just past the last whole record.
long find_keep_point(int fd, int32_t cutoff) {
  unsigned char buffer[buffer_bytes];
  long offset = 0;
  for (;;) {
    ssize_t got = read_at(fd, buffer, sizeof buffer, offset);
    if (got < collected_record_size) return offset;
    size_t records = static_cast<size_t>(got) / collected_record_size;
    for (size_t i = 0; i < records; ++i) {
      const unsigned char* record = buffer + i * collected_record_size;
      if (decode_be32(record + collected_end_time_offset) >= cutoff)
        return offset + static_cast<long>(i * collected_record_size);
    }
    offset += static_cast<long>(records * collected_record_size);
  }
}

// Writes all of `size` bytes; false on any failure, a full disk included.
bool write_all(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Copies the whole records of `from` starting at `offset` to `to`, byte for byte; a
// trailing partial record is not copied. Returns false when a read or write fails or
// comes up short; *copied holds the bytes copied.
bool copy_records(int from, long offset, int to, long* copied) {
  *copied = 0;
  // The kernel copies without passing the data through this process where it can.
  loff_t in_offset = offset;
  bool kernel_copy = true;
  for (;;) {
    ssize_t moved = copy_file_range(from, &in_offset, to, nullptr, 1 << 30, 0);
    if (moved > 0) {
      *copied += moved;
      continue;
    }
    if (moved == 0) break;
    if (errno == EINTR) continue;
    if (*copied == 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
      kernel_copy = false;
      break;
    }
    return false;
  }
  if (kernel_copy) {
    long whole = *copied - *copied % collected_record_size;
    if (whole != *copied) {
      // A record still being written at the end of the file is not kept half.
      if (ftruncate(to, whole) != 0) return false;
      *copied = whole;
    }
    return true;
  }
  unsigned char buffer[buffer_bytes];
  long position = offset;
  for (;;) {
    ssize_t got = read_at(from, buffer, sizeof buffer, position);
    if (got < 0) return false;
    size_t whole = static_cast<size_t>(got) - static_cast<size_t>(got) % collected_record_size;
    if (whole == 0) return true;
    if (!write_all(to, buffer, whole)) return false;
    *copied += static_cast<long>(whole);
    position += static_cast<long>(whole);
  }
}

// Makes the renames and deletions done in `directory` durable. Until then a crash can only
// undo them (the flushed copies are complete), so once per directory is enough. Failure
// only weakens durability.
void sync_directory(const char* directory) {
  int fd = open(directory[0] != '\0' ? directory : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

cull_outcome cull_collected_file(const char* directory, const char* name, int32_t cutoff, bool debug, FILE* out,
                                 long* records_removed) {
  const size_t name_length = std::strlen(name);
  if (name_length > 0 && name[name_length - 1] == collected_companion_suffix) return cull_companion;

  fprintf(out, "Look at %s\n", name);
  const std::string path = std::string(directory) + name;
  const std::string companion = path + collected_companion_suffix;
  const std::string copy_path = path + "~";

  struct stat info;
  if (stat(path.c_str(), &info) != 0) return cull_not_data;
  struct stat companion_info;
  if (stat(companion.c_str(), &companion_info) != 0) return cull_not_data;

  fprintf(out, "%s ", name);
  const long size = static_cast<long>(info.st_size);
  if (size == 0) {
    fprintf(out, "is empty - Ignored\n");
    return cull_empty;
  }

  FILE* data = fopen(path.c_str(), "rb");
  if (data == nullptr) {
    fprintf(out, "Could not open %s\n", path.c_str());
    return cull_open_failed;
  }

  // The newest record is the last whole one; bytes of a record still being written after
  // it are not a time.
  CollectedRecord newest;
  if (size >= collected_record_size) {
    long newest_offset = (size - collected_record_size) / collected_record_size * collected_record_size;
    if (fseek(data, newest_offset, SEEK_SET) == 0 && read_collected_record(data, &newest) == 1 &&
        newest.end_time < cutoff) {
      fclose(data);
      if (cull_ops.remove_file(path.c_str()) != 0) {
        fprintf(out, "Could not delete %s\n", path.c_str());
        return cull_delete_failed;
      }
      fprintf(out, "%s has no data within limit. *** deleted ***\n", path.c_str());
      *records_removed += size / collected_record_size;
      cull_ops.remove_file(companion.c_str());
      return cull_deleted;
    }
  }

  const int data_fd = fileno(data);
  // The file is read once from the start: let the kernel read ahead generously.
  posix_fadvise(data_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const long keep_point = find_keep_point(data_fd, cutoff);
  if (keep_point == 0) {
    fprintf(out, "No data older than limit - ignored\n");
    fclose(data);
    return cull_nothing_old;
  }

  int copy_fd = open(copy_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (copy_fd < 0) {
    fprintf(out, "Could not open %s\n", copy_path.c_str());
    fclose(data);
    return cull_copy_open_failed;
  }
  // The copy takes the data file's place: same owner where this process may set it, and
  // the same permission bits whatever the process's file-creation mask.
  if (fchown(copy_fd, info.st_uid, info.st_gid) != 0) {
    // Only a privileged process can give a file away; an unprivileged one keeps its own.
  }
  bool copied_ok = fchmod(copy_fd, info.st_mode & 07777) == 0;

  if (debug) fprintf(out, "Copy from Record %ld\n", keep_point);
  long copied = 0;
  if (copied_ok && !copy_records(data_fd, keep_point, copy_fd, &copied)) copied_ok = false;
  if (!copied_ok) fprintf(out, "*** Error Copying File ***\n");

  // A full disk often shows only when the data reaches it: a copy that cannot be flushed
  // or closed is a failed copy.
  bool flushed = copied_ok ? cull_ops.sync_file(copy_fd) == 0 : true;
  if (close(copy_fd) != 0) flushed = false;
  if (copied_ok && !flushed) {
    fprintf(out, "*** Error Copying File ***\n");
    copied_ok = false;
  }
  if (copied_ok) fprintf(out, "recovered %ld bytes and kept %ld bytes", keep_point, copied);
  fclose(data);

  cull_outcome outcome = cull_trimmed;
  if (copied_ok) {
    // One atomic step: the data file is at every moment either the old or the new one.
    if (cull_ops.rename_file(copy_path.c_str(), path.c_str()) != 0) {
      fprintf(out, " *** Could not rename %s - data may be lost ***\n", copy_path.c_str());
      outcome = cull_rename_failed;
    } else {
      *records_removed += keep_point / collected_record_size;
    }
  } else {
    cull_ops.remove_file(copy_path.c_str());
    outcome = cull_copy_failed;
  }
  fprintf(out, "\n");
  return outcome;
}

long cull_collected_directory(const char* directory, int32_t cutoff, bool debug, FILE* out) {
  const std::string pattern = std::string(directory) + "*.*";
  dir_listing listing;
  dirlist_open(&listing, pattern.c_str());
  long records_removed = 0;
  while (const char* name = dirlist_next(&listing)) {
    cull_collected_file(directory, name, cutoff, debug, out, &records_removed);
    fflush(out);
  }
  dirlist_close(&listing);
  sync_directory(directory);
  fprintf(out, "Saved %ld bytes\nvlcullall processing finished.\n", records_removed * collected_record_size);
  return records_removed;
}
