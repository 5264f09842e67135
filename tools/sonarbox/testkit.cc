#include "tools/sonarbox/testkit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

long long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void sleep_ms(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

std::vector<char*> c_vector(const std::vector<std::string>& items) {
  std::vector<char*> out;
  for (const auto& item : items) out.push_back(const_cast<char*>(item.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

scratch_dir::scratch_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/sonarbox-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path = buffer.data();
  chmod(path.c_str(), 0755);
}

scratch_dir::~scratch_dir() {
  if (!path.empty()) nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool file_exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

void make_dir(const std::string& path) {
  mkdir(path.c_str(), 0755);
  chmod(path.c_str(), 0755);
}

process_result run_process(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, int timeout_s) {
  process_result result;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0) return result;
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  std::vector<char*> args = c_vector(argv);
  std::vector<char*> envp = c_vector(env);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }
  const long long deadline = now_ms() + timeout_s * 1000LL;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0) {
    const long long left = deadline - now_ms();
    if (left <= 0) {
      result.timed_out = true;
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left > 1000 ? 1000 : left)) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        (i == 0 ? result.out : result.err).append(chunk, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  for (auto& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

background_process start_process(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env,
                                 const std::string& log_path) {
  background_process child;
  std::vector<char*> args = c_vector(argv);
  std::vector<char*> envp = c_vector(env);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int null_in = open("/dev/null", O_RDONLY);
    const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(null_in, 0);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  child.pid = pid;
  return child;
}

bool process_running(background_process& child) {
  if (child.pid <= 0) return false;
  int status = 0;
  const pid_t done = waitpid(child.pid, &status, WNOHANG);
  if (done == child.pid) {
    child.pid = -1;
    return false;
  }
  return done == 0;
}

void stop_process(background_process& child) {
  if (child.pid <= 0) return;
  kill(child.pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (!process_running(child)) return;
    sleep_ms(100);
  }
  kill(-child.pid, SIGKILL);
  kill(child.pid, SIGKILL);
  int status = 0;
  waitpid(child.pid, &status, 0);
  child.pid = -1;
}

int free_port(bool tcp) {
  const int fd = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int port = 0;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

std::string program_path(const std::string& name) {
  return std::string(VANTRELL_BIN_DIR) + "/" + name;
}

sample_install make_install(const std::string& dir, int sim_port, const std::string& extra_cfg) {
  sample_install install;
  install.root = dir + "/ov";
  install.devices = install.root + "/devices/";
  install.rrd = install.root + "/rrd/";
  make_dir(install.root);
  make_dir(install.root + "/bin");
  make_dir(install.root + "/conf");
  make_dir(install.devices);
  make_dir(install.rrd);
  write_file(install.root + "/conf/collector", "");
  write_file(install.root + "/bin/vantrell.cfg",
             "devcfgdir " + install.devices + "\n" + "rrddd " + install.rrd + "\n" +
                 "ovconf " + install.root + "/conf/collector\n" +
                 "websubdir /images/\n" + extra_cfg);
  // Short timeout, no retry: a refused or silent router costs little time in tests.
  write_file(install.root + "/conf/ovsnmp.conf",
             "# test router\n127.0.0.1 public private " + std::to_string(sim_port) +
                 " 500 0\n* public private " + std::to_string(sim_port) + " 500 0\n");
  return install;
}

std::vector<std::string> base_env(const sample_install& install) {
  return {"OV_PATH=" + install.root, "TZ=UTC", "PATH=/usr/bin:/bin"};
}

bool start_router_sim(const std::string& dir, const std::string& config_text, router_sim& sim,
                      const std::vector<std::string>& extra_args) {
  const std::string config_path = dir + "/router.conf";
  const std::string output_path = dir + "/router-output.txt";
  write_file(config_path, config_text);
  write_file(output_path, "");
  sim.log_path = dir + "/router.log";
  // Port 0: the simulator picks a free port itself and says which once it listens.
  std::vector<std::string> argv = {program_path("vlroutersim"), "--listen", "127.0.0.1:0",
                                   "--config", config_path, "--log", sim.log_path};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  sim.process = start_process(argv, {"PATH=/usr/bin:/bin"}, output_path);
  const std::string ready = "listening on 127.0.0.1:";
  for (int wait = 0; wait < 100; ++wait) {
    const std::string output = read_file(output_path);
    const size_t at = output.find(ready);
    if (at != std::string::npos && output.find('\n', at) != std::string::npos) {
      sim.port = std::atoi(output.c_str() + at + ready.size());
      return sim.port > 0;
    }
    if (!process_running(sim.process)) break;
    sleep_ms(50);
  }
  stop_process(sim.process);
  return false;
}

void stop_router_sim(router_sim& sim) { stop_process(sim.process); }

std::vector<std::string> sim_requests(const router_sim& sim) {
  std::vector<std::string> lines;
  std::istringstream log(read_file(sim.log_path));
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

namespace page {

const char header[] =
    "Content-type: text/html\n\n<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN//2.0\">\n";
const char table_head[] =
    "<table border=\"1\">\n<tr><td align=\"center\">Destination</td><td align=\"center\">% "
    "Loss</td><td align=\"center\">Minimum</td><td align=\"center\">Average</td><td "
    "align=\"center\">Maximum</td></tr>";

std::string head(const std::string& router_name, const std::string& router_word) {
  const std::string names = router_name + " (" + router_word + ")";
  return "<HTML>\n<HEAD>\n<TITLE>Response times from Cisco Router " + names +
         "</TITLE>\n</HEAD>\n<BODY bgcolor=\"#ececb0\">\n<H1>Response times from Cisco Router " +
         names + "</H1>\nas at <B>DATE</B><HR><BR>";
}

std::string row(const std::string& target, int loss, const std::string& min,
                const std::string& avg, const std::string& max) {
  return "<tr><td align=\"left\">" + target + "</td><td align=\"center\">" +
         std::to_string(loss) + "</td><td align=\"center\">" + min +
         "</td><td align=\"center\">" + avg + "</td><td align=\"center\">" + max +
         "</td></tr>\n";
}

std::string silent_row(const std::string& target) {
  return "<tr><td align=\"left\">" + target +
         "</td><td colspan=\"4\" align=\"center\"> --- DID NOT RESPOND ---</td></tr>";
}

std::string footer(const std::string& websubdir) {
  return "</table>\n<HR>Sonarbox by <A HREF=\"mailto:sonarbox@corvane.example\">Corvane</a>\n"
         "<A HREF=\"http://www.corvane.example/\"><IMG BORDER=0 SRC=\"" +
         websubdir + "corvane.gif\"></A><BR>\n<HR>Version 1.0.14 2004/01/18</HTML>\n";
}

std::string usage() {
  return "<HTML>Usage: sonarbox?10.10.2.3+10.28.4.5 ...<BR>       "
         "sonarbox?Cisco-RouterIP+target1+target2 ..</HTML>\n";
}

}  // namespace page

bool normalize_page_date(std::string& text) {
  const std::string open = "as at <B>";
  const size_t start = text.find(open);
  if (start == std::string::npos) return false;
  const size_t date_start = start + open.size();
  const size_t date_end = text.find("</B>", date_start);
  if (date_end == std::string::npos) return false;
  const std::string date = text.substr(date_start, date_end - date_start);
  static const std::regex date_form(
      "(Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday) [0-3][0-9] "
      "(January|February|March|April|May|June|July|August|September|October|November|"
      "December) 2[0-9]{3} at (0[1-9]|1[0-2]):[0-5][0-9](AM|PM) UTC");
  if (!std::regex_match(date, date_form)) return false;
  text.replace(date_start, date.size(), "DATE");
  return true;
}
