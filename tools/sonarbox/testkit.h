// Test helpers for the ping reporter: a scratch directory the web server's user can read,
// bounded runs of the programs, a sample installation directory and the simulated router.
// Every child is bounded in time and killed at the end; every server listens on 127.0.0.1.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/testkit.h"
#include "snmp/testkit.h"

// A fresh directory under the system's temporary directory, removed with everything in
// it when the record goes out of scope. Readable by every user (the web server's CGI
// programs run as an unprivileged user).
struct scratch_dir {
  std::string path;
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
};

using testkit::file_exists;
using testkit::read_file;
using testkit::write_file;
// A directory readable and traversable by every user.
void make_dir(const std::string& path);

// The outcome of a finished child.
struct process_result {
  int exit_status = -1;  // -1 when it did not exit normally
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs argv[0] (a path) with exactly the given environment ("NAME=value" entries), no
// standard input, and waits at most timeout_s seconds; then it is killed.
process_result run_process(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, int timeout_s = 60);

// Programs of the build.
using testkit::program_path;

// A sample installation directory: bin/vantrell.cfg, conf/ovsnmp.conf, conf/collector
// (an empty collector configuration), devices/, rrd/.
struct sample_install {
  std::string root;     // OV_PATH
  std::string devices;  // devcfgdir, with its trailing '/'
  std::string rrd;      // rrddd, with its trailing '/'
};
// Lays the installation out under dir. extra_cfg lines are appended to vantrell.cfg
// (each ending in '\n'); the router on 127.0.0.1 is reached on sim_port with a short
// timeout and no retry.
sample_install make_install(const std::string& dir, int sim_port,
                            const std::string& extra_cfg = "");

// The environment for a run of sonarbox against an installation: OV_PATH, TZ=UTC, PATH.
std::vector<std::string> base_env(const sample_install& install);

// The simulated router, running in the background on 127.0.0.1: its pid, port and
// log_path (the simulator's record of every request it received). It is ended at the
// latest when the record goes out of scope.
using router_sim = child_process;
// Starts vlroutersim on a free port of 127.0.0.1 with the given configuration text
// (written into dir) and waits until it listens. Returns false when it never came up.
inline bool start_router_sim(const std::string& dir, const std::string& config_text,
                             router_sim& sim, const std::vector<std::string>& extra_args = {}) {
  return start_routersim(dir, config_text, sim, extra_args);
}
inline void stop_router_sim(router_sim& sim) { stop_process(sim); }
// The simulator's log: one line per request, "TYPE COMMUNITY OID TAG HEX ...".
std::vector<std::string> sim_requests(const router_sim& sim);

// Pieces of the report page as a browser receives them. The date of the "as at" line
// is replaced by the word DATE (see normalize_page_date).
namespace page {
extern const char header[];      // CGI header and document type
extern const char table_head[];  // the table's first row, no line end after it
std::string head(const std::string& router_name, const std::string& router_word);
std::string row(const std::string& target, int loss, const std::string& min,
                const std::string& avg, const std::string& max);
std::string silent_row(const std::string& target);
std::string footer(const std::string& websubdir);
std::string usage();
}  // namespace page

// Replaces the date between "as at <B>" and "</B>" by DATE. Returns false when the page
// has no such line or the date does not read like "Saturday 12 December 2026 at 01:05PM
// UTC" (TZ=UTC).
bool normalize_page_date(std::string& text);
