// Culling the collector's data files: removing the records older than a cutoff time, and
// deleting (with its companion) a file that holds nothing newer. The work behind vlcullall.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

// Records moved per read when scanning and copying a data file.
constexpr int cull_buffer_records = 500;

// The file operations the cull relies on for its safety, process-wide so that tests can
// make each of them fail. They default to rename, fsync and remove.
struct cull_file_ops {
  int (*rename_file)(const char* from, const char* to);
  int (*sync_file)(int fd);
  int (*remove_file)(const char* path);
};
extern cull_file_ops cull_ops;

// What happened to one directory entry.
enum cull_outcome {
  cull_companion = 0,        // a companion file: passed over without a message
  cull_not_data = 1,         // cannot be examined, or has no companion
  cull_empty = 2,            // empty data file, ignored
  cull_open_failed = 3,      // data file cannot be opened
  cull_deleted = 4,          // every record was old: file and companion deleted
  cull_delete_failed = 5,    // every record was old, but the file could not be deleted
  cull_nothing_old = 6,      // no record was old: file left as it was
  cull_trimmed = 7,          // old records removed, the rest kept
  cull_copy_open_failed = 8, // the copy could not be created: file left as it was
  cull_copy_failed = 9,      // the copy could not be written in full: file left as it was
  cull_rename_failed = 10,   // the copy could not replace the file: file left as it was
};

// Days to keep as given on the command line: leading blanks, an optional sign, then the
// leading decimal digits; text without leading digits counts as 0. Values too large for an
// int come back as INT_MAX (or INT_MIN), which no range check accepts.
int cull_parse_days(const char* text);

// The cutoff time for keeping `days` days of data at time `now`: records whose end time
// lies strictly before it are old.
int32_t cull_cutoff(time_t now, int days);

// Culls one directory entry `name` of `directory` (a plain prefix: ends in '/', or is empty
// for the current directory), printing the per-file lines to `out`. Whole records removed
// are added to *records_removed. A trimmed file is replaced in one atomic rename by a copy
// that was flushed to disk and carries the data file's own permission bits; whatever
// fails, the original stays in place and no partial copy is left behind (a failed rename
// leaves the complete copy beside it, with a message). `debug` adds the "Copy from Record"
// line.
cull_outcome cull_collected_file(const char* directory, const char* name, int32_t cutoff, bool debug, FILE* out,
                                 long* records_removed);

// Culls every entry of `directory` in byte order of the names, flushes the directory's
// changes to disk, then prints the saved bytes and the closing line. A directory that cannot be listed saves 0 bytes. Returns the
// number of whole records removed.
long cull_collected_directory(const char* directory, int32_t cutoff, bool debug, FILE* out);
