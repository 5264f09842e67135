// Helpers for tests that drive the map tools as processes: a temporary installation
// directory, small files in it, and a bounded run of a program with its output captured.
#pragma once

#include <string>
#include <vector>

namespace ovw_testkit {

// A new directory under $TMPDIR (or /tmp); empty on failure.
std::string make_temp_dir();
// Removes a directory made by make_temp_dir, with everything in it.
void remove_tree(const std::string& dir);
// Writes `content` to `path`, creating the parent directories.
bool write_file(const std::string& path, const std::string& content);
// The whole file; empty when it cannot be read.
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

struct run_result {
  int exit_code = -1;  // -1 when the program did not end by itself
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs `program` with `args`, its standard input from `stdin_text`, its outputs captured
// in files of `work_dir`. `env` entries "NAME=VALUE" set a variable, "NAME" removes it;
// the rest of the environment is inherited. The program is killed after
// `timeout_seconds`. With `as_user` >= 0 (only for the superuser) the program runs under
// that user and group id; exit code 125 means the switch failed.
run_result run_program(const std::string& work_dir, const std::string& program,
                       const std::vector<std::string>& args,
                       const std::vector<std::string>& env,
                       const std::string& stdin_text = "", int timeout_seconds = 60,
                       int as_user = -1);

}  // namespace ovw_testkit
