#include "snmp/testkit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "snmp/ber.h"

namespace {

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Starts argv with standard output into a pipe (returned in out_fd, or -1 for /dev/null)
// and standard error into err_path (or /dev/null). The child dies with the test.
pid_t spawn(const std::vector<std::string>& argv, int* out_fd, const std::string& err_path,
            const std::vector<std::string>& env = {}) {
  int fds[2] = {-1, -1};
  if (out_fd != nullptr && pipe(fds) != 0) return -1;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    if (out_fd != nullptr) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
    } else {
      dup2(null_fd, 1);
    }
    int err = err_path.empty() ? null_fd : open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(err >= 0 ? err : null_fd, 2);
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  if (out_fd != nullptr) {
    close(fds[1]);
    *out_fd = fds[0];
  }
  return pid;
}

// Reads from fd until text appears or the time is up; returns what was read.
std::string read_until(int fd, const std::string& text, int timeout_ms) {
  std::string got;
  int64_t end = now_ms() + timeout_ms;
  char buf[512];
  while (got.find(text) == std::string::npos || got.find('\n', got.find(text)) == std::string::npos) {
    int64_t left = end - now_ms();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

int free_udp_port() {
  int port = 0;
  int fd = silent_udp_socket(port);
  if (fd >= 0) close(fd);
  return port;
}

// True when an agent on the port answers a get of sysUpTime.0 within timeout_ms.
bool answers(int port, int timeout_ms) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  snmp_message m;
  m.community = "public";
  m.request_id = 99;
  var_binding b;
  b.name = {1, 3, 6, 1, 2, 1, 1, 3, 0};
  m.bindings.push_back(b);
  std::string wire = ber_encode_message(m);
  sendto(fd, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  pollfd p{fd, POLLIN, 0};
  bool ok = poll(&p, 1, timeout_ms) == 1;
  close(fd);
  return ok;
}

}  // namespace

temp_dir::temp_dir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vantrell-snmp-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) != nullptr) path = buf.data();
}

temp_dir::~temp_dir() {
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

child_process::~child_process() { stop_process(*this); }

std::string program_path(const char* name) { return std::string(VANTRELL_BIN_DIR) + "/" + name; }

void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool start_routersim(const std::string& dir, const std::string& config, child_process& out,
                     const std::vector<std::string>& extra_args) {
  std::vector<std::string> argv = {program_path("vlroutersim"), "--listen", "127.0.0.1:0"};
  if (!config.empty()) {
    write_file(dir + "/router.conf", config);
    argv.push_back("--config");
    argv.push_back(dir + "/router.conf");
  }
  out.log_path = dir + "/router.log";
  argv.push_back("--log");
  argv.push_back(out.log_path);
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  int fd = -1;
  out.pid = spawn(argv, &fd, dir + "/router.err");
  if (out.pid < 0) return false;
  const std::string ready = "vlroutersim: listening on 127.0.0.1:";
  std::string said = read_until(fd, ready, 10000);
  close(fd);
  size_t at = said.find(ready);
  if (at == std::string::npos) {
    stop_process(out);
    return false;
  }
  out.port = atoi(said.c_str() + at + ready.size());
  return out.port > 0;
}

bool start_snmpd(const std::string& dir, child_process& out) {
  write_file(dir + "/snmpd.conf",
             "rocommunity public 127.0.0.1\n"
             "rwcommunity private 127.0.0.1\n"
             "sysName snmpd-test\n"
             "sysLocation test bench\n"
             "sysContact nobody\n");
  out.log_path = dir + "/snmpd.log";
  // A port picked this way can be taken by someone else before snmpd binds it: try again.
  for (int attempt = 0; attempt < 5; attempt++) {
    int port = free_udp_port();
    if (port <= 0) continue;
    std::string endpoint = "udp:127.0.0.1:" + std::to_string(port);
    out.pid = spawn({"/usr/sbin/snmpd", "-f", "-C", "-c", dir + "/snmpd.conf", "-Lf", out.log_path, endpoint},
                    nullptr, "", {"SNMP_PERSISTENT_DIR=" + dir, "MIBS="});
    if (out.pid < 0) return false;
    out.port = port;
    int64_t end = now_ms() + 10000;
    while (now_ms() < end) {
      if (answers(port, 200)) return true;
      int status = 0;
      if (waitpid(out.pid, &status, WNOHANG) == out.pid) {
        out.pid = -1;
        break;
      }
    }
    stop_process(out);
  }
  return false;
}

int wait_exit(child_process& p, int timeout_ms) {
  if (p.pid <= 0) return -1;
  int64_t end = now_ms() + timeout_ms;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(p.pid, &status, WNOHANG);
    if (r == p.pid) {
      p.pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (r < 0 || now_ms() >= end) return -1;
    usleep(10000);
  }
}

int stop_process(child_process& p) {
  if (p.pid <= 0) return -1;
  kill(p.pid, SIGTERM);
  int code = wait_exit(p, 5000);
  if (p.pid > 0) {
    kill(p.pid, SIGKILL);
    waitpid(p.pid, nullptr, 0);
    p.pid = -1;
  }
  return code;
}

void use_ovsnmp_conf(const std::string& dir, int port, const char* get_community, const char* set_community,
                     int timeout_ms, int retries) {
  std::filesystem::create_directories(dir + "/conf");
  write_file(dir + "/conf/ovsnmp.conf", std::string("# test peer\n* ") + get_community + " " + set_community + " " +
                                            std::to_string(port) + " " + std::to_string(timeout_ms) + " " +
                                            std::to_string(retries) + "\n");
  setenv("OV_PATH", dir.c_str(), 1);
}

int silent_udp_socket(int& port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

int run_program(const std::vector<std::string>& argv, std::string& output, int timeout_ms, bool both_streams) {
  output.clear();
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(fds[1], 1);
    dup2(both_streams ? fds[1] : null_fd, 2);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  int64_t end = now_ms() + timeout_ms;
  char buf[4096];
  for (;;) {
    int64_t left = end - now_ms();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  child_process c;
  c.pid = pid;
  int code = wait_exit(c, static_cast<int>(std::max<int64_t>(0, end - now_ms())));
  return code;  // the destructor kills a child that outlived its time
}
