/*
 * Supports tests that run real programs and touch the file system: temporary directories and file
 * helpers, redirection of this process's own standard output and error into temporary files, a
 * lowered descriptor limit, and helpers that fork, exec and watch child programs. run_program runs
 * a child to its end with in-memory input and collects its output through pipes under a deadline.
 * start_program leaves a child running, and wait_exit, is_running and stop_program later reap it
 * through the caller's pid variable, which they set to -1 once the child is gone. Children lead
 * their own process group, so kills reach the whole group.
 */
#include "common/testkit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace testkit {

// Builds $TMPDIR/prefix-XXXXXX, using /tmp when TMPDIR is unset or empty, and returns an empty
// string if mkdtemp fails. Example: TMPDIR unset and prefix "run" give the pattern
// /tmp/run-XXXXXX.
std::string make_temp_dir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/" +
                        prefix + "-XXXXXX";
  // mkdtemp replaces the Xs in place, so it needs a writable, NUL-terminated copy rather than the
  // string's own data.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return "";
  return std::string(buffer.data());
}

void remove_tree(const std::string& dir) {
  // An empty path is what a failed make_temp_dir returns; every error below is ignored so a
  // destructor can call this.
  if (dir.empty()) return;
  std::error_code ignored;
  // Directories a test made unreadable must become traversable again to be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Links are skipped because permissions follows them and would change whatever they point to.
    if (it->is_symlink(ignored)) continue;
    // Adds owner read, write and search bits, leaving the other bits as they are.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(dir, ignored);
}

temp_dir::temp_dir(const std::string& prefix) : path_(make_temp_dir(prefix)) {
  // Aborts the whole test process rather than leave an object with no directory.
  if (path_.empty()) {
    std::perror("mkdtemp");
    std::abort();
  }
}

temp_dir::~temp_dir() { remove_tree(path_); }

// Returns false if the stream failed to open, write or close; a failed directory creation shows up
// as a failed open.
bool write_file(const std::string& path, const std::string& content) {
  std::error_code ignored;
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  return static_cast<bool>(out);
}

// A missing or unreadable file gives an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool file_exists(const std::string& path) {
  struct stat info;
  // lstat, so a dangling symbolic link still counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

std::string program_path(const std::string& name) {
  return std::string(VANTRELL_BIN_DIR) + "/" + name;
}

namespace {

// Rewinds because the writes through the redirected descriptor left the shared position at the
// end; the file is closed afterwards.
std::string slurp(FILE* f) {
  std::string text;
  if (f == nullptr) return text;
  rewind(f);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  fclose(f);
  return text;
}

}  // namespace

// Flushing first keeps text printed before the capture out of the file; dup keeps the real
// descriptors so finish can restore them.
capture::capture(bool with_stderr) : with_stderr_(with_stderr) {
  fflush(stdout);
  fflush(stderr);
  saved_out_ = dup(1);
  out_file_ = tmpfile();
  if (out_file_ == nullptr) abort();
  dup2(fileno(out_file_), 1);
  if (with_stderr_) {
    saved_err_ = dup(2);
    err_file_ = tmpfile();
    if (err_file_ == nullptr) abort();
    dup2(fileno(err_file_), 2);
  }
}

const std::string& capture::out() {
  finish();
  return out_;
}

const std::string& capture::err() {
  finish();
  return err_;
}

// Flushes what the code under test left in stdio buffers into the files, puts descriptors 1 and 2
// back, then reads and closes the files; err_ stays empty when standard error was not captured.
void capture::finish() {
  if (done_) return;
  done_ = true;
  fflush(stdout);
  fflush(stderr);
  dup2(saved_out_, 1);
  close(saved_out_);
  out_ = slurp(out_file_);
  if (with_stderr_) {
    dup2(saved_err_, 2);
    close(saved_err_);
    err_ = slurp(err_file_);
  }
}

// dup returns the lowest free descriptor number, and the soft limit is set to it, so every lower
// number is in use and any new descriptor would exceed the limit. Example: with 0 to 4 open, dup
// gives 5, the limit becomes 5 and the next open fails with EMFILE. The hard limit is kept.
no_free_descriptors::no_free_descriptors() {
  getrlimit(RLIMIT_NOFILE, &saved_);
  int lowest = dup(0);
  close(lowest);
  struct rlimit lowered = saved_;
  lowered.rlim_cur = static_cast<rlim_t>(lowest);
  setrlimit(RLIMIT_NOFILE, &lowered);
}

no_free_descriptors::~no_free_descriptors() { setrlimit(RLIMIT_NOFILE, &saved_); }

int64_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  // A monotonic clock, so changes to the wall clock do not move deadlines.
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void sleep_ms(long ms) {
  // Example: 1250 ms becomes 1 s and 250000000 ns; a signal can end the sleep early.
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

namespace {

// The child's environment: the test's own (or none) with the changes applied.
std::vector<std::string> child_environment(const std::vector<std::string>& changes, bool clean) {
  std::vector<std::string> entries;
  if (!clean) {
    for (char** e = environ; *e != nullptr; e++) entries.emplace_back(*e);
  }
  for (const std::string& change : changes) {
    // A change is NAME=value to set or a bare NAME to remove; an existing entry is dropped only
    // when NAME is followed by '=', so "HOME" removes HOME but not HOMEDIR, and each name ends up
    // once.
    const std::string name = change.substr(0, change.find('='));
    std::erase_if(entries, [&](const std::string& entry) {
      return entry.size() > name.size() && entry[name.size()] == '=' &&
             entry.compare(0, name.size(), name) == 0;
    });
    if (change.find('=') != std::string::npos) entries.push_back(change);
  }
  return entries;
}

// The argument and environment vectors of a child, built before the fork (nothing is
// allocated in the child). Not copied or moved: the vectors point into the strings.
class exec_plan {
 public:
  exec_plan(const std::vector<std::string>& argv, const std::vector<std::string>& env_changes,
            bool clean_env)
      : args_(argv), env_(child_environment(env_changes, clean_env)) {
    // The pointers go into the plan's own copies, which are not changed afterwards, so they stay
    // valid until exec.
    for (std::string& a : args_) arg_vector_.push_back(a.data());
    arg_vector_.push_back(nullptr);
    for (std::string& e : env_) env_vector_.push_back(e.data());
    env_vector_.push_back(nullptr);
  }
  exec_plan(const exec_plan&) = delete;
  exec_plan& operator=(const exec_plan&) = delete;

  // Runs the program in the child: a path as it is, a bare name looked up in PATH.
  [[noreturn]] void exec() {
    char** argv = arg_vector_.data();
    // execve does no PATH search, so a name with a slash runs exactly as given.
    if (std::strchr(argv[0], '/') != nullptr) {
      execve(argv[0], argv, env_vector_.data());
    } else {
      execvpe(argv[0], argv, env_vector_.data());
    }
    // _exit skips the parent's atexit handlers and the stdio buffers the child inherited.
    _exit(127);
  }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::vector<char*> arg_vector_;
  std::vector<char*> env_vector_;
};

// Forks a child that dies with the test process and leads a process group of its own;
// unwritten output is flushed first so that the child does not repeat it.
pid_t fork_child() {
  std::fflush(stdout);
  std::fflush(stderr);
  // Taken before the fork so the child can check that its parent is still this process.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl, the death signal would never come, so the child gives up
    // instead.
    if (getppid() != parent) _exit(127);
    // Its own group lets kill(-pid) reach anything the program starts.
    setpgid(0, 0);
  }
  return pid;
}

// A readable descriptor holding text from its start.
int text_descriptor(const std::string& text) {
  // An in-memory file receives all the text before the fork, so nobody has to feed a pipe; the
  // copy dup2 places on descriptor 0 loses close-on-exec.
  int fd = memfd_create("stdin", MFD_CLOEXEC);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    // A zero or failed write closes the file and returns -1; short writes are continued.
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Reads what is there; false once the stream has ended (or failed).
bool read_some(int fd, std::string& into) {
  char chunk[4096];
  for (;;) {
    // Returns after a single successful read so the caller goes back to poll; EAGAIN means nothing
    // yet, while end of file or another error ends the stream.
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) {
      into.append(chunk, static_cast<size_t>(got));
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return true;
    return false;
  }
}

// Reads what is left without waiting for writers that outlived the child.
void drain(int fd, std::string& into) {
  if (fd < 0) return;
  // With O_NONBLOCK an empty pipe returns EAGAIN, which ends the loop like end of file or an
  // error.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  char chunk[4096];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) {
      into.append(chunk, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

}  // namespace

// Empty argv, or failure to set up input, pipes or the fork, returns a default result without
// running anything.
run_result run_program(const std::vector<std::string>& argv, const run_options& options) {
  run_result result;
  if (argv.empty()) return result;
  exec_plan plan(argv, options.env, options.clean_env);
  int in_fd = text_descriptor(options.stdin_text);
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // O_CLOEXEC keeps the parent's pipe ends out of the program; the copies dup2 places on 0 to 2
  // stay open.
  if (in_fd < 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    for (int fd : {in_fd, out_pipe[0], out_pipe[1]}) {
      if (fd >= 0) close(fd);
    }
    return result;
  }
  const pid_t pid = fork_child();
  if (pid == 0) {
    dup2(in_fd, 0);
    dup2(out_pipe[1], 1);
    // With merge_stderr both streams interleave in result.out and result.err stays empty.
    dup2(options.merge_stderr ? out_pipe[1] : err_pipe[1], 2);
    if (options.file_size_limit > 0) {
      // A full disk, as far as the program can tell: writes past the limit fail.
      signal(SIGXFSZ, SIG_IGN);
      // Soft and hard limits are equal, so the program cannot raise its own limit.
      struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                             static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.as_user >= 0) {
      // Groups and gid are set before uid because after setuid the process may no longer change
      // them; as_user serves as both ids, and failure exits with 125, distinct from exec's 127.
      if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.as_user)) != 0 ||
          setuid(static_cast<uid_t>(options.as_user)) != 0) {
        _exit(125);
      }
    }
    plan.exec();
  }
  close(in_fd);
  // The write ends must close here, or the pipes never report end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }

  const int64_t deadline = now_ms() + options.timeout_ms;
  // The third descriptor becomes readable when the child ends, so its end is seen at once;
  // without it the loop looks every 20 ms.
  const int pid_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  // When pidfd_open failed, pid_fd is negative and poll ignores that entry.
  pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {pid_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int status = 0;
  for (;;) {
    // Reaping is checked first on each pass; output still in the pipes is collected afterwards by
    // drain.
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    const int64_t left = deadline - now_ms();
    if (left <= 0) {
      result.timed_out = true;
      // The group is killed, then the child itself in case it had not yet made its own group.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    // With a pidfd, poll may wait the whole remaining time; otherwise at most 20 ms, so 500 ms
    // left gives 20.
    const int wait = static_cast<int>(pid_fd >= 0 ? left : (left < 20 ? left : 20));
    if (poll(fds, 3, wait) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Only the two pipes are read; a ready pidfd just wakes the loop so waitpid sees the exit.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (!read_some(fds[i].fd, *sinks[i])) {
        // A finished pipe is closed and set to -1 so poll and drain skip it.
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  if (pid_fd >= 0) close(pid_fd);
  for (int i = 0; i < 2; ++i) {
    drain(fds[i].fd, *sinks[i]);
    if (fds[i].fd >= 0) close(fds[i].fd);
  }
  // After a timeout only the signal, SIGKILL, is reported.
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// The child reads /dev/null; output goes to the pipe whose read end lands in *pipe_fd, or is
// appended to out_path, with /dev/null for an empty or unopenable path. An err_path equal to
// out_path shares the same descriptor, and therefore the pipe too. Returns the pid or -1.
pid_t start_program(const std::vector<std::string>& argv, const start_options& options,
                    int* pipe_fd) {
  if (argv.empty()) return -1;
  exec_plan plan(argv, options.env, options.clean_env);
  int fds[2] = {-1, -1};
  if (pipe_fd != nullptr && pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork_child();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    auto output = [&](const std::string& path) {
      if (path.empty()) return null_fd;
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      return fd >= 0 ? fd : null_fd;
    };
    const int out_fd = pipe_fd != nullptr ? fds[1] : output(options.out_path);
    const int err_fd = !options.err_path.empty() && options.err_path == options.out_path
                           ? out_fd
                           : output(options.err_path);
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    plan.exec();
  }
  if (pipe_fd != nullptr) {
    // On fork failure both ends close and *pipe_fd is left alone.
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
    } else {
      *pipe_fd = fds[0];
    }
  }
  return pid < 0 ? -1 : pid;
}

// Polls every 10 ms; -1 means timeout, death by signal or a waitpid error, and pid turns -1 only
// when the child was reaped.
int wait_exit(pid_t& pid, int timeout_ms) {
  if (pid <= 0) return -1;
  const int64_t end = now_ms() + timeout_ms;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (r < 0 || now_ms() >= end) return -1;
    sleep_ms(10);
  }
}

bool is_running(pid_t& pid) {
  if (pid <= 0) return false;
  int status = 0;
  // A waitpid error counts as not running but leaves pid unchanged.
  const pid_t done = waitpid(pid, &status, WNOHANG);
  if (done == pid) {
    pid = -1;
    return false;
  }
  return done == 0;
}

// SIGTERM first with grace_ms to exit; a child still unreaped is killed with its group. Returns
// the exit code from the grace period, else -1.
int stop_program(pid_t& pid, int grace_ms) {
  if (pid <= 0) return -1;
  kill(pid, SIGTERM);
  const int code = wait_exit(pid, grace_ms);
  if (pid > 0) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
  }
  return code;
}

// Stops once the first occurrence of text has a newline somewhere after it, or on timeout, poll
// failure or end of stream; the result may run past that line or lack it.
std::string read_until_line(int fd, const std::string& text, int timeout_ms) {
  std::string got;
  const int64_t end = now_ms() + timeout_ms;
  for (;;) {
    const size_t at = got.find(text);
    if (at != std::string::npos && got.find('\n', at) != std::string::npos) break;
    const int64_t left = end - now_ms();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    if (!read_some(fd, got)) break;
  }
  return got;
}

// Reads the file before checking the child, so a line written just before exit is still found.
// Example: text "port " and a line "port 4312" give 4312. Returns 0 on timeout or once the child
// is gone, when is_running has set pid to -1.
int wait_for_number_after(const std::string& path, const std::string& text, pid_t& pid,
                          int timeout_ms) {
  const int64_t end = now_ms() + timeout_ms;
  for (;;) {
    const std::string content = read_file(path);
    const size_t at = content.find(text);
    if (at != std::string::npos && content.find('\n', at) != std::string::npos) {
      return std::atoi(content.c_str() + at + text.size());
    }
    if (!is_running(pid) || now_ms() >= end) return 0;
    sleep_ms(50);
  }
}

int bound_socket(bool tcp, int* port) {
  const int fd = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname reads the choice back, and *port is set only on
  // success.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

int free_port(bool tcp) {
  int port = 0;
  const int fd = bound_socket(tcp, &port);
  if (fd < 0) return 0;
  // Closing releases the port, so it is known to be free only at this moment.
  close(fd);
  return port;
}

bool accepts_connections(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // A blocking connect; true means something listens there, and the connection closes at once.
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

}  // namespace testkit
