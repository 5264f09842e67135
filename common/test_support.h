// Helpers for the tests: a private temporary directory, small files, capture of what the
// code under test prints on standard output and standard error, and a way to make the
// next file open fail.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace test_support {

// A directory of its own under $TMPDIR (or /tmp), removed with everything in it at the end.
class temp_dir {
 public:
  temp_dir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                          "/vantrell-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    path_ = pattern;
  }
  ~temp_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::string& path() const { return path_; }
  // path + "/" + name
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sends standard output and standard error to files while it lives; out() and err() end
// the capture (once) and return what was printed.
class capture {
 public:
  capture() {
    fflush(stdout);
    fflush(stderr);
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    out_file_ = tmpfile();
    err_file_ = tmpfile();
    if (out_file_ == nullptr || err_file_ == nullptr) abort();
    dup2(fileno(out_file_), 1);
    dup2(fileno(err_file_), 2);
  }
  ~capture() { finish(); }
  capture(const capture&) = delete;
  capture& operator=(const capture&) = delete;

  const std::string& out() {
    finish();
    return out_;
  }
  const std::string& err() {
    finish();
    return err_;
  }

 private:
  static std::string slurp(FILE* f) {
    std::string text;
    rewind(f);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
    return text;
  }
  void finish() {
    if (done_) return;
    done_ = true;
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    close(saved_out_);
    close(saved_err_);
    out_ = slurp(out_file_);
    err_ = slurp(err_file_);
  }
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
  no_free_descriptors() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int lowest = dup(0);
    close(lowest);
    struct rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowest);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~no_free_descriptors() { setrlimit(RLIMIT_NOFILE, &saved_); }
  no_free_descriptors(const no_free_descriptors&) = delete;
  no_free_descriptors& operator=(const no_free_descriptors&) = delete;

 private:
  struct rlimit saved_;
};

}  // namespace test_support
