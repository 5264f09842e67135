// Helpers for tests that drive the map tools as processes: a temporary installation
// directory, small files in it, and a bounded run of a program with its output captured.
#pragma once

#include <string>
#include <vector>

#include "common/testkit.h"

namespace ovw_testkit {

// A new directory under $TMPDIR (or /tmp); empty on failure.
inline std::string make_temp_dir() { return testkit::make_temp_dir("vantrell-map"); }
// Removes a directory made by make_temp_dir, with everything in it.
using testkit::remove_tree;
// Writes `content` to `path`, creating the parent directories.
using testkit::write_file;
// The whole file; empty when it cannot be read.
using testkit::read_file;
using testkit::file_exists;
using testkit::run_result;

// Runs `program` with `args`, its standard input from `stdin_text`, its outputs captured.
// `env` entries "NAME=VALUE" set a variable, "NAME" removes it; the rest of the
// environment is inherited. The program is killed after `timeout_seconds`. With `as_user`
// >= 0 (only for the superuser) the program runs under that user and group id; exit code
// 125 means the switch failed.
inline run_result run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& env,
                              const std::string& stdin_text = "", int timeout_seconds = 60,
                              int as_user = -1) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  testkit::run_options options;
  options.env = env;
  options.stdin_text = stdin_text;
  options.timeout_ms = timeout_seconds * 1000;
  options.as_user = as_user;
  return testkit::run_program(argv, options);
}

}  // namespace ovw_testkit
