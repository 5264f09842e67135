/*
 * Starts the peers the SNMP tests talk to and cleans up after them: a simulated router that
 * reports its own port on startup, or the system snmpd on a free port, which counts as ready once
 * it answers a probe. The temporary directory holds each peer's configuration and log files, and
 * use_ovsnmp_conf writes the platform configuration there and points OV_PATH at it. Stopping the
 * child in its destructor ties each peer's lifetime to the fixture that owns it.
 */
#include "snmp/testkit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "snmp/ber.h"

namespace {

// True when an agent on the port answers a get of sysUpTime.0 within timeout_ms.
bool answers(int port, int timeout_ms) {
  // Any readable datagram counts as an answer; the reply is not parsed.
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
  // poll returns 1 when the socket is readable; a timeout (0) and an error (-1) both count as no
  // answer.
  bool ok = poll(&p, 1, timeout_ms) == 1;
  close(fd);
  return ok;
}

}  // namespace

temp_dir::temp_dir() : path(testkit::make_temp_dir("vantrell-snmp")) {}

temp_dir::~temp_dir() { testkit::remove_tree(path); }

// The child is stopped when its owner is destroyed, so no peer outlives its fixture.
child_process::~child_process() { stop_process(*this); }

std::string program_path(const char* name) { return testkit::program_path(name); }

bool start_routersim(const std::string& dir, const std::string& config, child_process& out,
                     const std::vector<std::string>& extra_args) {
  // Port 0 lets the simulator pick a port; the real one is read from its ready line.
  std::vector<std::string> argv = {program_path("vlroutersim"), "--listen", "127.0.0.1:0"};
  // Without a config the simulator runs with its built-in objects only.
  if (!config.empty()) {
    write_file(dir + "/router.conf", config);
    argv.push_back("--config");
    argv.push_back(dir + "/router.conf");
  }
  out.log_path = dir + "/router.log";
  argv.push_back("--log");
  argv.push_back(out.log_path);
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  testkit::start_options options;
  options.err_path = dir + "/router.err";
  int fd = -1;
  out.pid = testkit::start_program(argv, options, &fd);
  if (out.pid < 0) return false;
  const std::string ready = "vlroutersim: listening on 127.0.0.1:";
  // Waits up to 10 seconds for the ready line on the child's output.
  std::string said = testkit::read_until_line(fd, ready, 10000);
  close(fd);
  size_t at = said.find(ready);
  if (at == std::string::npos) {
    stop_process(out);
    return false;
  }
  // atoi gives 0 when no number follows the prefix, which makes the start fail.
  out.port = atoi(said.c_str() + at + ready.size());
  return out.port > 0;
}

bool start_snmpd(const std::string& dir, child_process& out) {
  // Gets may use public, while sets need private; the tests rely on this to provoke noAccess.
  write_file(dir + "/snmpd.conf",
             "rocommunity public 127.0.0.1\n"
             "rwcommunity private 127.0.0.1\n"
             "sysName snmpd-test\n"
             "sysLocation test bench\n"
             "sysContact nobody\n");
  out.log_path = dir + "/snmpd.log";
  // A port picked this way can be taken by someone else before snmpd binds it: try again.
  for (int attempt = 0; attempt < 5; attempt++) {
    int port = testkit::free_port(false);
    if (port <= 0) continue;
    std::string endpoint = "udp:127.0.0.1:" + std::to_string(port);
    testkit::start_options options;
    // Keeps the agent's persistent files inside the temporary directory.
    options.env = {"SNMP_PERSISTENT_DIR=" + dir, "MIBS="};
    out.pid = testkit::start_program(
        {"/usr/sbin/snmpd", "-f", "-C", "-c", dir + "/snmpd.conf", "-Lf", out.log_path, endpoint},
        options);
    if (out.pid < 0) return false;
    out.port = port;
    // Probes every 200 ms for up to 10 seconds and gives up early when the agent has exited, for
    // instance after failing to bind.
    int64_t end = testkit::now_ms() + 10000;
    while (testkit::now_ms() < end) {
      if (answers(port, 200)) return true;
      if (!testkit::is_running(out.pid)) break;
    }
    // Stops the agent of a failed attempt before trying the next port.
    stop_process(out);
  }
  return false;
}

int wait_exit(child_process& p, int timeout_ms) { return testkit::wait_exit(p.pid, timeout_ms); }

int stop_process(child_process& p) { return testkit::stop_program(p.pid); }

void use_ovsnmp_conf(const std::string& dir, int port, const char* get_community, const char* set_community,
                     int timeout_ms, int retries) {
  std::filesystem::create_directories(dir + "/conf");
  // One wildcard line: get community, set community, port, timeout in ms and retry count.
  write_file(dir + "/conf/ovsnmp.conf", std::string("# test peer\n* ") + get_community + " " + set_community + " " +
                                            std::to_string(port) + " " + std::to_string(timeout_ms) + " " +
                                            std::to_string(retries) + "\n");
  // Overwrites OV_PATH, so later calls to this function switch the platform layer to their new
  // settings.
  setenv("OV_PATH", dir.c_str(), 1);
}

int silent_udp_socket(int& port) { return testkit::bound_socket(false, &port); }

// Returns the exit code and stores standard output, or both streams merged when both_streams is
// set.
int run_program(const std::vector<std::string>& argv, std::string& output, int timeout_ms, bool both_streams) {
  testkit::run_options options;
  options.timeout_ms = timeout_ms;
  options.merge_stderr = both_streams;
  testkit::run_result result = testkit::run_program(argv, options);
  output = result.out;
  return result.exit_code;
}
