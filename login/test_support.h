// Small helpers for the login tests: a private temporary directory, whole-file reads and
// writes, and capturing what a call prints on the standard output.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline std::string make_temp_dir() {
  char pattern[] = "/tmp/vantrell-login-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? std::string(dir) : std::string();
}

inline void remove_tree(const std::string& dir) {
  std::error_code ignored;
  if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs body with the standard output sent to a temporary file; *out receives what was
// printed. Returns what body returns.
template <typename Body>
int capture_stdout(Body body, std::string* out) {
  std::fflush(stdout);
  char path[] = "/tmp/vantrell-login-out-XXXXXX";
  int fd = mkstemp(path);
  int saved = dup(1);
  dup2(fd, 1);
  int result = body();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(fd);
  *out = read_file(path);
  unlink(path);
  return result;
}

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <vector>

extern char** environ;

// Runs a program with extra environment entries ("NAME=value"), the standard input read
// from stdin_text, and both output streams captured. The program is killed after
// timeout_seconds. Returns its exit status, or -1 when it did not exit normally.
inline int run_program(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::string& stdin_text, std::string* out, std::string* err,
                       int timeout_seconds = 30) {
  std::string dir = make_temp_dir();
  std::string in_path = dir + "/in", out_path = dir + "/out", err_path = dir + "/err";
  write_file(in_path, stdin_text);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; e++) {
    std::string entry(*e);
    bool replaced = false;
    for (const std::string& extra : env) {
      std::string name = extra.substr(0, extra.find('=') + 1);
      if (entry.compare(0, name.size(), name) == 0) replaced = true;
    }
    if (!replaced) env_text.push_back(entry);
  }
  for (const std::string& e : env) env_text.push_back(e);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t child = -1;
  int status = -1;
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    timespec pause{0, 20 * 1000 * 1000};
    int waited = 0;
    for (;;) {
      pid_t done = waitpid(child, &status, WNOHANG);
      if (done == child) break;
      if (++waited > timeout_seconds * 50) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        status = -1;
        break;
      }
      nanosleep(&pause, nullptr);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  if (out) *out = read_file(out_path);
  if (err) *err = read_file(err_path);
  remove_tree(dir);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
