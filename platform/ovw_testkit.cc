/*
 * Test helpers for the map tools: a temporary directory, best-effort recursive removal, whole-file
 * writes and reads, an existence check, and a program run as a child process. run_program writes
 * the child's standard input and both captured outputs as files in work_dir, edits the child's
 * environment, optionally switches its user and group, and polls for its end until a time limit,
 * killing it when that passes.
 */
#include "platform/ovw_testkit.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ovw_testkit {

std::string make_temp_dir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                        "/vantrell-map-XXXXXX";
  // mkdtemp rewrites the X's in place, so it needs a writable NUL-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return "";
  return std::string(buffer.data());
}

void remove_tree(const std::string& dir) {
  if (dir.empty()) return;
  std::error_code ignored;
  // Directories a test made unreadable must become traversable again to be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(dir, ignored);
}

bool write_file(const std::string& path, const std::string& content) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  return static_cast<bool>(f);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream content;
  content << f.rdbuf();
  return content.str();
}

bool file_exists(const std::string& path) {
  struct stat st;
  // lstat does not follow a final symbolic link, so a dangling link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

run_result run_program(const std::string& work_dir, const std::string& program,
                       const std::vector<std::string>& args,
                       const std::vector<std::string>& env, const std::string& stdin_text,
                       int timeout_seconds, int as_user) {
  run_result result;
  std::string in_path = work_dir + "/run.in";
  std::string out_path = work_dir + "/run.out";
  std::string err_path = work_dir + "/run.err";
  write_file(in_path, stdin_text);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Flushed before fork so output still buffered is not written twice, once by each process.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // 126 reports that the child could not open its redirection files.
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (const std::string& e : env) {
      size_t eq = e.find('=');
      if (eq == std::string::npos) {
        unsetenv(e.c_str());
      } else {
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
      }
    }
    if (as_user >= 0) {
      // Supplementary groups and the group id must change before setuid, which gives up the right
      // to change them.
      if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(as_user)) != 0 ||
          setuid(static_cast<uid_t>(as_user)) != 0) {
        _exit(125);
      }
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }

  // Poll for the end of the child, up to the time limit, then kill it.
  const long step_ns = 10 * 1000 * 1000;
  long waited_ns = 0;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (waited_ns >= static_cast<long>(timeout_seconds) * 1000 * 1000 * 1000) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.timed_out = true;
      break;
    }
    struct timespec pause = {0, step_ns};
    nanosleep(&pause, nullptr);
    waited_ns += step_ns;
  }
  // exit_code is set only for a normal exit; a child killed by the time limit or by a signal
  // leaves it as run_result initialises it.
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

}  // namespace ovw_testkit
