// Test helpers for the SNMP area: temporary directories, and SNMP peers on loopback that a
// test starts and ends itself (the simulated router and net-snmp's snmpd), each on a free
// UDP port of 127.0.0.1. Every child is killed when its owner goes out of scope, and also
// when the test process dies.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/testkit.h"

// A directory from mkdtemp, removed with its contents at the end.
struct temp_dir {
  std::string path;
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
};

// A started program.
struct child_process {
  pid_t pid = -1;
  int port = 0;
  std::string log_path;  // request log (vlroutersim) or agent log (snmpd)
  child_process() = default;
  ~child_process();
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;
};

// Path of a built program.
std::string program_path(const char* name);

using testkit::read_file;
using testkit::write_file;

// Starts vlroutersim on 127.0.0.1, port chosen by the system, with the configuration text
// (written to dir/router.conf when not empty), the request log dir/router.log and extra
// arguments. Returns true once it listens; out.port is its port.
bool start_routersim(const std::string& dir, const std::string& config, child_process& out,
                     const std::vector<std::string>& extra_args = {});

// Starts snmpd in the foreground on a free port of 127.0.0.1 with a configuration of its
// own in dir (read community "public", write community "private", sysName "snmpd-test").
// Returns true once it answers a get.
bool start_snmpd(const std::string& dir, child_process& out);

// SIGTERM, then SIGKILL if it has not ended within five seconds. Returns the exit status
// (-1 when it did not exit normally or was not running).
int stop_process(child_process& p);

// Waits up to timeout_ms for the child to end by itself; returns its exit status, or -1
// (the child is then still running, or ended by a signal).
int wait_exit(child_process& p, int timeout_ms);

// Writes dir/conf/ovsnmp.conf with one "*" line and points OV_PATH at dir.
void use_ovsnmp_conf(const std::string& dir, int port, const char* get_community = "public",
                     const char* set_community = "private", int timeout_ms = 1000, int retries = 1);

// A UDP socket bound to a free port of 127.0.0.1 that never answers; the port is returned
// in port. Close with close().
int silent_udp_socket(int& port);

// Runs a program with arguments, waits at most timeout_ms; returns its exit status (-1 on
// a signal or timeout) and its standard output (and error, when both_streams) in output.
int run_program(const std::vector<std::string>& argv, std::string& output, int timeout_ms = 20000,
                bool both_streams = false);
