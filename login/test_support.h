// Small helpers for the login tests: a private temporary directory, whole-file reads and
// writes, capturing what a call prints on the standard output, and bounded program runs.
#pragma once

#include <string>
#include <vector>

#include "common/testkit.h"

inline std::string make_temp_dir() { return testkit::make_temp_dir("vantrell-login"); }

using testkit::read_file;
using testkit::remove_tree;
using testkit::write_file;

// Runs body with the standard output sent to a temporary file; *out receives what was
// printed. Returns what body returns.
template <typename Body>
int capture_stdout(Body body, std::string* out) {
  testkit::capture printed(false);
  int result = body();
  *out = printed.out();
  return result;
}

// Runs a program with extra environment entries ("NAME=value"), the standard input read
// from stdin_text, and both output streams captured. The program is killed after
// timeout_seconds. Returns its exit status, or -1 when it did not exit normally.
inline int run_program(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::string& stdin_text, std::string* out, std::string* err,
                       int timeout_seconds = 30) {
  testkit::run_options options;
  options.env = env;
  options.stdin_text = stdin_text;
  options.timeout_ms = timeout_seconds * 1000;
  testkit::run_result result = testkit::run_program(args, options);
  if (out) *out = result.out;
  if (err) *err = result.err;
  return result.exit_code;
}
