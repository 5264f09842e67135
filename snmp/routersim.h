// The agent behind vlroutersim: a simulated Cisco router that answers SNMPv2c requests
// for the system group, a small interface table, extra objects from its configuration
// and the ping table, whose rows run simulated pings. Everything here is plain data and
// pure request handling: the caller owns the socket and passes the time in, so that the
// behaviour over time can be checked without waiting for a clock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "snmp/ber.h"

// How a simulated ping to one target behaves.
struct ping_rule {
  uint8_t address[4] = {0, 0, 0, 0};  // the target (unused in the default rule)
  int32_t replies = -1;               // replies out of the packets sent; -1 = all of them
  bool has_rtt = false;               // false: times are derived from the address
  int32_t min_rtt = 0;
  int32_t avg_rtt = 0;
  int32_t max_rtt = 0;
  int64_t duration_ms = 300;          // time to completion; 0 = done at once, -1 = never
};

struct sim_interface {
  std::string descr;
  uint64_t in_rate = 0;   // octets per second
  uint64_t out_rate = 0;
};

// An object served as configured, for values the built-in tables do not produce.
struct sim_object {
  oid_value name;
  ber_value value;
};

// A forced error: requests of the given type naming an OID under the prefix are answered
// with the status. Request type 0 matches every request type.
struct sim_failure {
  uint8_t request = 0;
  oid_value prefix;
  int32_t status = 0;
};

struct routersim_config {
  std::string sysname = "vlroutersim";
  std::string sysdescr = "Simulated Cisco router (vlroutersim), IOS-like ping table";
  std::string get_community = "public";
  std::string set_community = "private";
  std::vector<sim_interface> interfaces;  // empty: two built-in interfaces
  std::vector<ping_rule> targets;
  ping_rule default_rule;
  std::vector<sim_object> objects;
  std::vector<sim_failure> failures;
};

// One row of the ping table.
struct ping_row {
  int32_t status = 3;        // RowStatus: 1 active, 2 notInService, 3 notReady
  int32_t protocol = 1;      // 1 = IP
  std::string address;
  int32_t packet_count = 5;
  int32_t packet_size = 100;
  int32_t packet_timeout = 2000;
  int32_t delay = 0;
  int32_t trap_on_completion = 2;
  std::string owner;
  int64_t started_ms = -1;   // when it was set active; -1 = never
};

struct routersim_state {
  routersim_config config;
  std::map<uint32_t, ping_row> rows;
};

// Where a running ping stands at a moment.
struct ping_progress {
  uint32_t sent = 0;
  uint32_t received = 0;
  int32_t min_rtt = 0;
  int32_t avg_rtt = 0;
  int32_t max_rtt = 0;
  bool completed = false;
};

// Largest response the agent sends, in bytes; a larger answer becomes tooBig.
constexpr size_t routersim_max_response = 1500;
// Most rows the ping table holds; a further createAndWait gets resourceUnavailable.
constexpr size_t routersim_max_rows = 1000;
// Longest configuration line, in bytes.
constexpr size_t routersim_max_line = 8192;

// Reads the configuration text; `source` names it in messages. Returns 0, or 1 with a
// message "SOURCE:LINE: reason" in error (cfg then holds the lines before the bad one).
int routersim_parse_config(std::string_view text, const char* source, routersim_config& cfg,
                           std::string& error);

// Reads a configuration file. Returns 0, or 1 with a message in error.
int routersim_load_config(const char* path, routersim_config& cfg, std::string& error);

// The rule that applies to a target address: its own, else the default rule with times
// derived from the address.
ping_rule routersim_rule_for(const routersim_config& cfg, const std::string& address);

// Progress of a row at now_ms.
ping_progress routersim_progress(const routersim_config& cfg, const ping_row& row, int64_t now_ms);

// Handles one received datagram at now_ms (milliseconds since the agent started). Returns
// true and fills response when an answer is due; false when the datagram is dropped
// (malformed, wrong version, unknown community, not a request). log_line always receives
// one line (without line end) describing what was received.
bool routersim_handle(routersim_state& st, std::string_view request, int64_t now_ms,
                      std::string& response, std::string& log_line);
