// vlroutersim: a simulated Cisco router on a UDP port, for trying out and testing the
// package without a real router. It answers SNMPv2c gets, get-nexts, get-bulks and sets
// for its system group, interface table and ping table until SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <getopt.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "snmp/routersim.h"

namespace {

// Written only by on_stop_signal and polled by the receive loop in main; volatile sig_atomic_t is
// the type a signal handler may set.
volatile sig_atomic_t stop_requested = 0;

void on_stop_signal(int) { stop_requested = 1; }

void usage(FILE* out) {
  fputs(
      "Usage: vlroutersim [--listen ADDRESS:PORT] [--config FILE] [--get-community TEXT]\n"
      "                   [--set-community TEXT] [--sysname TEXT] [--log FILE]\n"
      "\n"
      "A simulated Cisco router: an SNMPv2c agent on UDP that serves sysDescr.0,\n"
      "sysObjectID.0, sysUpTime.0, sysName.0, an interface table (ifDescr, ifInOctets,\n"
      "ifOutOctets, ifHCInOctets, ifHCOutOctets) and the Cisco ping table\n"
      "1.3.6.1.4.1.9.9.16.1.1.1, whose rows run simulated pings.\n"
      "\n"
      "  --listen ADDRESS:PORT  IPv4 address and UDP port to answer on (default\n"
      "                         127.0.0.1:16161; port 0 picks a free port)\n"
      "  --config FILE          per-target ping rules and extra objects (see below)\n"
      "  --get-community TEXT   community for get requests (default public)\n"
      "  --set-community TEXT   community for set and get requests (default private)\n"
      "  --sysname TEXT         sysName.0 (overrides the configuration file)\n"
      "  --log FILE             append one line per request received: the request type,\n"
      "                         the community, and per variable its OID, its type tag and\n"
      "                         its value bytes in hexadecimal ('-' when empty)\n"
      "  --help                 print this text\n"
      "\n"
      "Once listening it prints \"vlroutersim: listening on ADDRESS:PORT\" and runs in the\n"
      "foreground until SIGINT or SIGTERM, then exits 0. A set with the get community is\n"
      "answered noAccess; a request with any other community is not answered.\n"
      "\n"
      "Configuration file, one directive a line ('#' starts a comment line):\n"
      "  sysname TEXT                 sysName.0\n"
      "  sysdescr TEXT                sysDescr.0\n"
      "  interface DESCR [IN [OUT]]   an interface, its octets per second in and out\n"
      "                               (without any: two built-in interfaces)\n"
      "  target ADDRESS [replies N|all] [rtt MIN AVG MAX] [complete MS|first-poll|never]\n"
      "                               how a ping to ADDRESS goes: N replies (of the\n"
      "                               packets asked for), round-trip times in ms, time\n"
      "                               from active to completed\n"
      "  default [replies ...] [rtt ...] [complete ...]\n"
      "                               the rule for addresses without a target line (and\n"
      "                               the starting point of target lines after it);\n"
      "                               built in: replies all, times derived from the\n"
      "                               address, complete 300\n"
      "  object OID TYPE VALUE        an extra object; TYPE is integer, counter, gauge,\n"
      "                               timeticks, counter64, ipaddress, string, hex,\n"
      "                               opaque (hex digits), oid or null\n"
      "  fail REQUEST OID STATUS      answer REQUEST (get, getnext, getbulk, set or any)\n"
      "                               on OID or below with error status STATUS (1-18)\n"
      "\n"
      "Exit status: 0 after SIGINT or SIGTERM, 1 for a usage error, 2 for a bad\n"
      "configuration file, 3 when the address cannot be listened on.\n",
      out);
}

// Milliseconds from the monotonic clock, which wall-clock changes do not move. For example, 12 s
// and 345678901 ns give 12000 + 345 = 12345.
int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int parse_listen(const char* text, sockaddr_in& addr) {
  const char* colon = strrchr(text, ':');
  if (colon == nullptr || colon == text) return 1;
  std::string host(text, static_cast<size_t>(colon - text));
  char* end = nullptr;
  errno = 0;
  unsigned long port = strtoul(colon + 1, &end, 10);
  if (colon[1] == '\0' || *end != '\0' || errno != 0 || port > 65535) return 1;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* listen_text = "127.0.0.1:16161";
  const char* config_path = nullptr;
  const char* get_community = nullptr;
  const char* set_community = nullptr;
  const char* sysname = nullptr;
  const char* log_path = nullptr;

  // Long options only: the empty short-option string means each option is given by name, and its
  // letter only selects the case below.
  static const option options[] = {
      {"listen", required_argument, nullptr, 'l'},
      {"config", required_argument, nullptr, 'c'},
      {"get-community", required_argument, nullptr, 'g'},
      {"set-community", required_argument, nullptr, 's'},
      {"sysname", required_argument, nullptr, 'n'},
      {"log", required_argument, nullptr, 'o'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  int opt;
  while ((opt = getopt_long(argc, argv, "", options, nullptr)) != -1) {
    switch (opt) {
      case 'l': listen_text = optarg; break;
      case 'c': config_path = optarg; break;
      case 'g': get_community = optarg; break;
      case 's': set_community = optarg; break;
      case 'n': sysname = optarg; break;
      case 'o': log_path = optarg; break;
      case 'h': usage(stdout); return 0;
      // getopt_long returns '?' for an unknown option or for one missing its argument, which lands
      // here with status 1.
      default: usage(stderr); return 1;
    }
  }
  // Only options are accepted; any operand left after them is refused.
  if (optind < argc) {
    fprintf(stderr, "vlroutersim: unexpected argument \"%s\"\n", argv[optind]);
    usage(stderr);
    return 1;
  }

  sockaddr_in addr{};
  if (parse_listen(listen_text, addr) != 0) {
    fprintf(stderr, "vlroutersim: --listen needs an IPv4 ADDRESS:PORT, not \"%s\"\n", listen_text);
    return 1;
  }

  routersim_state state;
  if (config_path != nullptr) {
    std::string error;
    // The file is read first, so the --get-community, --set-community and --sysname values applied
    // just after it replace what the file or the defaults set.
    if (routersim_load_config(config_path, state.config, error) != 0) {
      fprintf(stderr, "vlroutersim: %s\n", error.c_str());
      return 2;
    }
  }
  if (get_community != nullptr) state.config.get_community = get_community;
  if (set_community != nullptr) state.config.set_community = set_community;
  if (sysname != nullptr) state.config.sysname = sysname;

  FILE* log = nullptr;
  if (log_path != nullptr) {
    // Append mode keeps the lines of earlier runs.
    log = fopen(log_path, "a");
    if (log == nullptr) {
      fprintf(stderr, "vlroutersim: cannot open log %s: %s\n", log_path, strerror(errno));
      return 1;
    }
  }

  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // A failure of either socket or bind exits with status 3, and the message takes errno from the
  // call that failed.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    fprintf(stderr, "vlroutersim: cannot listen on %s: %s\n", listen_text, strerror(errno));
    if (fd >= 0) close(fd);
    if (log != nullptr) fclose(log);
    return 3;
  }
  socklen_t addr_len = sizeof addr;
  // getsockname reads back the bound address, so with port 0 the printed line shows the port the
  // system chose. Flushing at once lets a process reading the pipe learn the port before any
  // request arrives.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addr_len);
  char host[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &addr.sin_addr, host, sizeof host);
  printf("vlroutersim: listening on %s:%u\n", host, static_cast<unsigned>(ntohs(addr.sin_port)));
  fflush(stdout);

  // sa_flags stays 0, so SA_RESTART is not set. A stop signal makes a blocked poll return -1 with
  // EINTR, and the loop sees stop_requested at once.
  struct sigaction sa{};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // SIGPIPE is ignored, so it cannot end the process.
  signal(SIGPIPE, SIG_IGN);

  // routersim_handle receives, as the time of each request, the milliseconds passed since this
  // point.
  const int64_t start_ms = monotonic_ms();
  // 65536 bytes hold any UDP payload, so recvfrom never cuts a datagram short; static keeps the
  // buffer off the stack.
  static char datagram[65536];
  // Both strings are reused for every request and handed to routersim_handle each time.
  std::string response;
  std::string log_line;
  while (!stop_requested) {
    pollfd p{fd, POLLIN, 0};
    // The timeout bounds how long a signal that lands just before poll can go unseen.
    int ready = poll(&p, 1, 200);
    // A timeout (0) or an interrupted poll (-1) goes back to check stop_requested.
    if (ready <= 0) continue;
    sockaddr_in peer{};
    socklen_t peer_len = sizeof peer;
    ssize_t n = recvfrom(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&peer), &peer_len);
    if (n < 0) continue;
    // When answer is false, the request gets no reply; the usage text says a request with an
    // unknown community is not answered.
    bool answer = routersim_handle(state, std::string_view(datagram, static_cast<size_t>(n)),
                                   monotonic_ms() - start_ms, response, log_line);
    // A log line is written for every datagram received, answered or not, and flushed so it can be
    // read while the simulator runs.
    if (log != nullptr) {
      fprintf(log, "%s\n", log_line.c_str());
      fflush(log);
    }
    if (answer) {
      // The reply goes to the address the request came from.
      sendto(fd, response.data(), response.size(), 0, reinterpret_cast<sockaddr*>(&peer), peer_len);
    }
  }
  // Reached only once a signal has set stop_requested; the socket and log are closed and the
  // status is 0.
  close(fd);
  if (log != nullptr) fclose(log);
  return 0;
}
