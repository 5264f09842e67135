// Small helpers shared by the tests of the collected-data files and their programs:
// temporary directories, whole-file reads and writes, records built in memory, capturing
// standard output, and running a program with a time limit.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/testkit.h"

// A fresh directory under /tmp, removed with its contents on destruction.
struct temp_dir {
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  std::string path;                      // without a trailing '/'
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string prefix() const { return path + "/"; }  // as a directory setting
};

using testkit::file_exists;
using testkit::read_file;
using testkit::write_file;
mode_t file_mode(const std::string& path);  // permission bits, 0 when missing

// One record's fields for building fixtures; `unused` and the value are stored as given.
struct test_record {
  int32_t start_time;
  int32_t end_time;
  const char* address;  // dotted text
  uint32_t unused;      // stored big-endian
  double value;
};
// The stored bytes of the records, one after the other.
std::string record_bytes(const std::vector<test_record>& records);
// Records ending at the given times for node 10.0.0.1, each with a distinct value and
// unused word, so that a copy that drops or shifts bytes shows.
std::string records_at(const std::vector<int32_t>& end_times);

// Runs `body` with standard output going to a file and returns what it printed.
std::string capture_stdout(const std::function<void()>& body);

// Result of running a program: exit_code (-1 when it did not exit normally), signal (the
// signal that ended it, if any) and out (what it wrote to standard output).
using testkit::run_result;
// Runs `argv` (argv[0] is the program path) with `env` added to the environment, standard
// error kept apart from out, killed after `timeout_seconds`. A positive `file_size_limit` caps the
// size of files the program may write (RLIMIT_FSIZE); writes beyond it fail instead of
// raising SIGXFSZ.
run_result run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       long file_size_limit = 0, int timeout_seconds = 20);

// Path of a built program.
using testkit::program_path;
