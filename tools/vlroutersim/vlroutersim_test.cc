// vlroutersim as a program: net-snmp's own command-line clients against it, its command
// line, and what it does with datagrams that are not proper requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "snmp/ber.h"
#include "snmp/testkit.h"

namespace {

const std::string entry = "1.3.6.1.4.1.9.9.16.1.1.1";

std::string peer_of(const child_process& p) { return "127.0.0.1:" + std::to_string(p.port); }

// Runs a net-snmp client against the simulator: numeric OIDs, values only.
int client(const char* tool, const std::string& community, const child_process& sim,
           std::vector<std::string> args, std::string& out) {
  std::vector<std::string> argv = {tool, "-v2c", "-c", community, "-On", "-Oqv", "-t", "1", "-r", "0", peer_of(sim)};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, out, 20000, true);
}

std::string column(int c, const std::string& row) { return entry + "." + std::to_string(c) + "." + row; }

// Sends one datagram and waits up to timeout_ms for an answer; returns it ("" if none).
std::string send_datagram(int port, const std::string& datagram, int timeout_ms = 500) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  std::string answer;
  pollfd p{fd, POLLIN, 0};
  if (timeout_ms > 0 && poll(&p, 1, timeout_ms) == 1) {
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) answer.assign(buf, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

std::string get_request(const std::string& community, int32_t request_id, int64_t version = 1) {
  snmp_message m;
  m.version = version;
  m.community = community;
  m.request_id = request_id;
  var_binding b;
  b.name = {1, 3, 6, 1, 2, 1, 1, 5, 0};
  m.bindings.push_back(b);
  return ber_encode_message(m);
}

class RouterSimProgram : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.path.empty()); }
  temp_dir dir;
  child_process sim;
};

TEST_F(RouterSimProgram, ServesAPingTableConversationToNetSnmpClients) {
  ASSERT_TRUE(start_routersim(dir.path, "target 192.0.2.2 replies 4 rtt 10 25 60 complete 200\n", sim));
  const std::string row = "1765540000";
  std::string out;
  ASSERT_EQ(client("snmpset", "private", sim, {column(16, row), "i", "6"}, out), 0) << out;
  ASSERT_EQ(client("snmpset", "private", sim, {column(16, row), "i", "5"}, out), 0) << out;
  ASSERT_EQ(client("snmpset", "private", sim, {column(15, row), "s", "Sonarbox"}, out), 0) << out;
  ASSERT_EQ(client("snmpset", "private", sim, {column(2, row), "i", "1"}, out), 0) << out;
  ASSERT_EQ(client("snmpset", "private", sim, {column(3, row), "x", "C0000202"}, out), 0) << out;
  ASSERT_EQ(client("snmpset", "private", sim, {column(4, row), "i", "7"}, out), 0) << out;
  ASSERT_EQ(client("snmpset", "private", sim, {column(5, row), "i", "100"}, out), 0) << out;
  ASSERT_EQ(client("snmpset", "private", sim, {column(16, row), "i", "1"}, out), 0) << out;

  int polls = 0;
  for (;; polls++) {
    ASSERT_LT(polls, 200) << "the ping never completed";
    ASSERT_EQ(client("snmpget", "public", sim, {column(9, row), column(14, row)}, out), 0) << out;
    if (out.substr(out.find('\n') + 1) == "1\n") break;
    usleep(20000);
  }
  ASSERT_EQ(client("snmpget", "public", sim, {column(10, row), column(11, row), column(12, row), column(13, row)}, out), 0);
  EXPECT_EQ(out, "4\n10\n25\n60\n");
  ASSERT_EQ(client("snmpget", "public", sim, {column(9, row), column(15, row), column(3, row)}, out), 0);
  EXPECT_EQ(out, "7\n\"Sonarbox\"\n\"C0 00 02 02 \"\n");

  // The whole row, walked.
  ASSERT_EQ(client("snmpwalk", "public", sim, {entry}, out), 0) << out;
  // Fifteen columns; the table is the end of the agent's view, which the client reports.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 16) << out;
  EXPECT_NE(out.find("No more variables left in this MIB View"), std::string::npos) << out;

  ASSERT_EQ(client("snmpset", "private", sim, {column(16, row), "i", "6"}, out), 0) << out;
  client("snmpget", "public", sim, {column(14, row)}, out);
  EXPECT_NE(out.find("No Such Instance"), std::string::npos) << out;

  // The log holds exactly what the clients sent, in order.
  std::string log = read_file(sim.log_path);
  const std::string sets[] = {
      "set private " + column(16, row) + " 02 06",        "set private " + column(16, row) + " 02 05",
      "set private " + column(15, row) + " 04 536F6E6172626F78", "set private " + column(2, row) + " 02 01",
      "set private " + column(3, row) + " 04 C0000202",   "set private " + column(4, row) + " 02 07",
      "set private " + column(5, row) + " 02 64",         "set private " + column(16, row) + " 02 01",
  };
  size_t at = 0;
  for (const std::string& s : sets) {
    size_t found = log.find(s + "\n", at);
    ASSERT_NE(found, std::string::npos) << s << "\n" << log;
    at = found;
  }
}

TEST_F(RouterSimProgram, RefusesWrongCommunitiesAsAnAgentDoes) {
  ASSERT_TRUE(start_routersim(dir.path, "", sim, {"--get-community", "watch", "--set-community", "steer",
                                                  "--sysname", "core-9"}));
  std::string out;
  ASSERT_EQ(client("snmpget", "watch", sim, {"1.3.6.1.2.1.1.5.0"}, out), 0);
  EXPECT_EQ(out, "\"core-9\"\n");
  EXPECT_EQ(client("snmpget", "steer", sim, {"1.3.6.1.2.1.1.5.0"}, out), 0);
  EXPECT_NE(client("snmpset", "watch", sim, {column(16, "1"), "i", "6"}, out), 0);
  EXPECT_NE(out.find("noAccess"), std::string::npos) << out;
  EXPECT_NE(client("snmpget", "public", sim, {"1.3.6.1.2.1.1.5.0"}, out), 0);
  EXPECT_NE(out.find("Timeout"), std::string::npos) << out;
  EXPECT_NE(read_file(sim.log_path).find("dropped community get public 1.3.6.1.2.1.1.5.0 05 -\n"), std::string::npos);
}

TEST_F(RouterSimProgram, KeepsServingThroughGarbage) {
  ASSERT_TRUE(start_routersim(dir.path, "", sim));
  std::mt19937 random(20261212);
  const std::string valid = get_request("public", 7);
  for (int i = 0; i < 400; i++) {
    std::string d;
    switch (i % 5) {
      case 0:  // random bytes
        d.resize(random() % 200);
        for (char& c : d) c = static_cast<char>(random());
        break;
      case 1:  // a valid request cut short
        d = valid.substr(0, random() % valid.size());
        break;
      case 2: {  // a valid request with a few bytes changed
        d = valid;
        for (int k = 0; k < 3; k++) d[random() % d.size()] = static_cast<char>(random());
        break;
      }
      case 3:  // SNMPv1 and SNMPv3 version numbers
        d = get_request("public", i, i % 2 ? 0 : 3);
        break;
      default:  // a request with a length that claims more than there is
        d = valid;
        d[1] = static_cast<char>(0x7F);
        break;
    }
    send_datagram(sim.port, d, 0);
    // Now and then a proper get, which also lets the backlog drain before the socket's
    // receive buffer could overflow.
    if (i % 50 == 49) {
      ASSERT_FALSE(send_datagram(sim.port, get_request("public", i), 5000).empty()) << i;
    }
  }
  // Oversized: a datagram of 65000 bytes, and a request of 2000 bindings.
  send_datagram(sim.port, std::string(65000, '\x30'), 0);
  snmp_message big;
  big.community = "public";
  for (int i = 0; i < 2000; i++) {
    var_binding b;
    b.name = {1, 3, 6, 1, 2, 1, 1, 5, 0};
    big.bindings.push_back(b);
  }
  std::string too_big_answer = send_datagram(sim.port, ber_encode_message(big), 5000);
  snmp_message decoded;
  ASSERT_EQ(ber_decode_message(too_big_answer, decoded), 0);
  EXPECT_EQ(decoded.error_status, err_too_big);

  std::string answer = send_datagram(sim.port, get_request("public", 4711), 5000);
  ASSERT_EQ(ber_decode_message(answer, decoded), 0);
  EXPECT_EQ(decoded.request_id, 4711);
  ASSERT_EQ(decoded.bindings.size(), 1u);
  EXPECT_EQ(decoded.bindings[0].value.bytes, "vlroutersim");
  std::string log = read_file(sim.log_path);
  EXPECT_NE(log.find("dropped malformed"), std::string::npos);
  EXPECT_NE(log.find("dropped version 0 get public"), std::string::npos);
  EXPECT_NE(log.find("dropped version 3 get public"), std::string::npos);
}

TEST_F(RouterSimProgram, CommandLineAndExitStatuses) {
  std::string out;
  EXPECT_EQ(run_program({program_path("vlroutersim"), "--help"}, out), 0);
  for (const char* option : {"--listen ADDRESS:PORT", "--config FILE", "--get-community TEXT", "--set-community TEXT",
                             "--sysname TEXT", "--log FILE", "127.0.0.1:16161", "target ADDRESS"})
    EXPECT_NE(out.find(option), std::string::npos) << option;

  struct bad_case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  write_file(dir.path + "/bad.conf", "sysname ok\ntarget 192.0.2.1 replies many\n");
  int busy_port = 0;
  int busy = silent_udp_socket(busy_port);
  ASSERT_GE(busy, 0);
  const bad_case cases[] = {
      {{"--frobnicate"}, 1, "Usage: vlroutersim"},
      {{"stray"}, 1, "vlroutersim: unexpected argument \"stray\""},
      {{"--listen", "localhost"}, 1, "vlroutersim: --listen needs an IPv4 ADDRESS:PORT, not \"localhost\""},
      {{"--listen", "127.0.0.1:70000"}, 1, "--listen needs an IPv4 ADDRESS:PORT"},
      {{"--config", dir.path + "/bad.conf"}, 2, "vlroutersim: " },
      {{"--config", dir.path + "/missing.conf"}, 2, "missing.conf: No such file or directory"},
      {{"--listen", "127.0.0.1:" + std::to_string(busy_port)}, 3, "vlroutersim: cannot listen on 127.0.0.1:"},
  };
  for (const bad_case& c : cases) {
    std::vector<std::string> argv = {program_path("vlroutersim")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(run_program(argv, out, 10000, true), c.status) << c.args[0];
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
  run_program({program_path("vlroutersim"), "--config", dir.path + "/bad.conf"}, out, 10000, true);
  EXPECT_NE(out.find("bad.conf:2: replies needs a count or \"all\""), std::string::npos) << out;
  close(busy);
}

TEST_F(RouterSimProgram, StopsCleanlyOnSigtermAndSigintAndAppendsToItsLog) {
  for (int sig : {SIGTERM, SIGINT}) {
    child_process p;
    ASSERT_TRUE(start_routersim(dir.path, "", p));
    EXPECT_FALSE(send_datagram(p.port, get_request("public", sig)).empty());
    kill(p.pid, sig);
    EXPECT_EQ(wait_exit(p, 5000), 0) << sig;
  }
  // Both runs logged into the same file, one line each.
  EXPECT_EQ(read_file(dir.path + "/router.log"),
            "get public 1.3.6.1.2.1.1.5.0 05 -\nget public 1.3.6.1.2.1.1.5.0 05 -\n");
}

}  // namespace
