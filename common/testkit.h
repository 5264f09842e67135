// Test support shared by every area: private temporary directories, whole-file reads and
// writes, capture of what the code under test prints, bounded runs of programs as child
// processes, and servers started in the background, waited for and ended. Every child is
// bounded in time and killed at the end; every socket is on 127.0.0.1.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testkit {

// A new directory $TMPDIR/<prefix>-XXXXXX (or under /tmp); empty on failure.
std::string make_temp_dir(const std::string& prefix);
// Removes a directory with everything in it; directories a test made unreadable are made
// traversable first.
void remove_tree(const std::string& dir);

// A directory of its own, removed with everything in it at the end. Aborts when none can
// be made.
class temp_dir {
 public:
  explicit temp_dir(const std::string& prefix = "vantrell-test");
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::string& path() const { return path_; }
  // path + "/" + name
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string operator/(const std::string& name) const { return file(name); }

 private:
  std::string path_;
};

// Writes `content` to `path`, creating missing parent directories; false on failure.
bool write_file(const std::string& path, const std::string& content);
// The whole file; empty when it cannot be read.
std::string read_file(const std::string& path);
// True when the name exists (a dangling symbolic link counts).
bool file_exists(const std::string& path);
// Path of a program of the build.
std::string program_path(const std::string& name);

// Sends standard output (and standard error, unless told otherwise) to files while it
// lives; out() and err() end the capture (once) and return what was printed.
class capture {
 public:
  explicit capture(bool with_stderr = true);
  ~capture() { finish(); }
  capture(const capture&) = delete;
  capture& operator=(const capture&) = delete;
  const std::string& out();
  const std::string& err();

 private:
  void finish();
  bool with_stderr_;
  bool done_ = false;
  int saved_out_ = -1;
  int saved_err_ = -1;
  FILE* out_file_ = nullptr;
  FILE* err_file_ = nullptr;
  std::string out_;
  std::string err_;
};

// While it lives, no new file descriptor can be opened (the soft limit is lowered to the
// lowest free descriptor), so the next open of the code under test fails.
class no_free_descriptors {
 public:
  no_free_descriptors();
  ~no_free_descriptors();
  no_free_descriptors(const no_free_descriptors&) = delete;
  no_free_descriptors& operator=(const no_free_descriptors&) = delete;

 private:
  struct rlimit saved_;
};

// Milliseconds of a monotonic clock, and a pause.
int64_t now_ms();
void sleep_ms(long ms);

// How a program is run. The environment is the test's own (or an empty one with
// clean_env) changed by `env`: "NAME=VALUE" sets a variable, "NAME" removes it.
struct run_options {
  std::vector<std::string> env;
  bool clean_env = false;
  std::string stdin_text;     // all of its standard input
  bool merge_stderr = false;  // standard error goes into out as well
  int timeout_ms = 60000;     // then it is killed
  // With as_user >= 0 (only for the superuser) the program runs under that user and group
  // id; exit code 125 means the switch failed.
  int as_user = -1;
  // A positive limit caps the size of files the program may write (RLIMIT_FSIZE); writes
  // beyond it fail instead of raising SIGXFSZ.
  long file_size_limit = 0;
};

struct run_result {
  int exit_code = -1;  // -1 when the program did not exit by itself
  int signal = 0;      // the signal that ended it, if any
  bool timed_out = false;
  std::string out;
  std::string err;  // empty with merge_stderr
};

// Runs argv (argv[0] a path, or a name looked up in PATH) in a process group of its own
// and waits for it; on time out the group is killed. Also ends it when the test process
// dies.
run_result run_program(const std::vector<std::string>& argv, const run_options& options = {});

// How a program is started in the background. Output paths are appended to; "" means
// /dev/null. With stdout_pipe, standard output goes into a pipe whose reading end
// start_program returns in *pipe_fd instead.
struct start_options {
  std::vector<std::string> env;  // as in run_options
  bool clean_env = false;
  std::string out_path;
  std::string err_path;
};

// Starts argv in a process group of its own; the pid, or -1. The child dies with the test
// process.
pid_t start_program(const std::vector<std::string>& argv, const start_options& options,
                    int* pipe_fd = nullptr);
// Waits up to timeout_ms for the child to end by itself; returns its exit status, or -1
// (it is then still running, or ended by a signal). pid becomes -1 once it is reaped.
int wait_exit(pid_t& pid, int timeout_ms);
// True while the child has not ended; reaps it (pid = -1) when it has.
bool is_running(pid_t& pid);
// SIGTERM, then SIGKILL to its group if it has not ended within grace_ms; reaps it.
// Returns its exit status (-1 when it did not exit normally or was not running).
int stop_program(pid_t& pid, int grace_ms = 5000);

// Reads fd until `text` and the end of its line have arrived, the stream ends or timeout_ms
// pass; returns what was read.
std::string read_until_line(int fd, const std::string& text, int timeout_ms);
// The number after `text` once a whole line holding it is in the file at path; polls until
// timeout_ms pass or `pid` ends. 0 when it never came.
int wait_for_number_after(const std::string& path, const std::string& text, pid_t& pid,
                          int timeout_ms);

// A socket bound to a port of 127.0.0.1 chosen by the system, returned in *port; -1 on
// failure.
int bound_socket(bool tcp, int* port);
// A TCP or UDP port of 127.0.0.1 that was free a moment ago; 0 on failure.
int free_port(bool tcp);
// True when a TCP connection to 127.0.0.1:port is accepted.
bool accepts_connections(int port);

}  // namespace testkit
