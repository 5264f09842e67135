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
