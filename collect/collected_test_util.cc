#include "collect/collected_test_util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "collect/collected.h"

temp_dir::temp_dir() {
  char pattern[] = "/tmp/vantrell_collect.XXXXXX";
  if (mkdtemp(pattern) != nullptr) path = pattern;
}

temp_dir::~temp_dir() {
  if (path.empty()) return;
  std::string command = "rm -rf '" + path + "'";
  if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path.c_str());
}

std::string read_file(const std::string& path) {
  std::string bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
  fclose(f);
  return bytes;
}

bool write_file(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

bool file_exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

mode_t file_mode(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

std::string record_bytes(const std::vector<test_record>& records) {
  std::string bytes;
  for (const test_record& r : records) {
    CollectedRecord record;
    record.start_time = r.start_time;
    record.end_time = r.end_time;
    record.address = 0;
    collected_address_from_text(r.address, &record.address);
    encode_be32(record.unused, static_cast<int32_t>(r.unused));
    set_collected_value(&record, r.value);
    unsigned char stored[collected_record_size];
    encode_collected_record(record, stored);
    bytes.append(reinterpret_cast<const char*>(stored), sizeof stored);
  }
  return bytes;
}

std::string records_at(const std::vector<int32_t>& end_times) {
  std::vector<test_record> records;
  uint32_t n = 0;
  for (int32_t t : end_times) {
    ++n;
    records.push_back({t - 300, t, "10.0.0.1", 0xA5000000u + n, 1000.5 + n});
  }
  return record_bytes(records);
}

std::string capture_stdout(const std::function<void()>& body) {
  fflush(stdout);
  char name[] = "/tmp/vantrell_stdout.XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return "<capture failed>";
  unlink(name);
  int saved = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  body();
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  close(fd);
  return text;
}

run_result run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       long file_size_limit, int timeout_seconds) {
  run_result result;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  pid_t child = fork();
  if (child < 0) return result;
  if (child == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, STDERR_FILENO);
    for (const std::string& setting : env) putenv(const_cast<char*>(setting.c_str()));
    if (file_size_limit > 0) {
      // A full disk, as far as the program can tell: writes past the limit fail.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool killed = false;
  for (;;) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long elapsed_ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    long left_ms = timeout_seconds * 1000L - elapsed_ms;
    if (left_ms <= 0) {
      kill(child, SIGKILL);
      killed = true;
      break;
    }
    struct pollfd p = {pipe_fds[0], POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left_ms));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[4096];
    ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    result.out.append(buffer, static_cast<size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!killed && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string program_path(const char* name) { return std::string(VANTRELL_BIN_DIR) + "/" + name; }
