/*
 * Implements the helpers declared for the ping-reporter tests: a scratch directory that is removed
 * on destruction, bounded child runs with a cleared environment, a sample installation tree with
 * its configuration files, a reader for the router simulator's request log, and the expected
 * pieces of the report page. make_install writes vantrell.cfg pointing at the directories it has
 * just created, and base_env sets OV_PATH to the same root, so a test uses the two together. A
 * test compares a run's page with these pieces only after normalize_page_date has put DATE where
 * page::head puts it.
 */
#include "tools/sonarbox/testkit.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <utility>

// An empty path means the directory could not be made. Every test depends on it, so the
// constructor reports the last error and aborts.
scratch_dir::scratch_dir() : path(testkit::make_temp_dir("sonarbox-test")) {
  if (path.empty()) {
    std::perror("mkdtemp");
    std::abort();
  }
  // chmod ignores the umask, so the directory ends up exactly 0755 whatever the process umask is.
  // Its result is not checked.
  chmod(path.c_str(), 0755);
}

// Copying is deleted so that only one object removes the tree.
scratch_dir::~scratch_dir() { testkit::remove_tree(path); }

void make_dir(const std::string& path) {
  // mkdir's mode is reduced by the umask, hence the chmod that follows. Both results are ignored,
  // so an existing directory is accepted and just gets its mode reset.
  mkdir(path.c_str(), 0755);
  chmod(path.c_str(), 0755);
}

process_result run_process(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, int timeout_s) {
  testkit::run_options options;
  options.env = env;
  options.clean_env = true;
  // The timeout is converted to milliseconds, so the default 60 becomes 60000.
  options.timeout_ms = timeout_s * 1000;
  testkit::run_result run = testkit::run_program(argv, options);
  process_result result;
  result.exit_status = run.exit_code;
  result.timed_out = run.timed_out;
  result.out = std::move(run.out);
  result.err = std::move(run.err);
  return result;
}

// With dir "/tmp/x" the root is "/tmp/x/ov" and devices is "/tmp/x/ov/devices/". The trailing '/'
// matters because the values are joined directly to file names. The directories are made before
// the files are written into them, and write results are not checked.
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

// Only these three variables reach the child, because run_process clears the environment. TZ=UTC
// gives the page date the UTC ending that normalize_page_date requires.
std::vector<std::string> base_env(const sample_install& install) {
  return {"OV_PATH=" + install.root, "TZ=UTC", "PATH=/usr/bin:/bin"};
}

// Reads the whole log at call time. getline drops each '\n', a last line without one is still
// returned, and an empty log gives an empty list.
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

// loss goes through to_string, while min, avg and max are passed as strings so each test controls
// their exact formatting.
std::string row(const std::string& target, int loss, const std::string& min,
                const std::string& avg, const std::string& max) {
  return "<tr><td align=\"left\">" + target + "</td><td align=\"center\">" +
         std::to_string(loss) + "</td><td align=\"center\">" + min +
         "</td><td align=\"center\">" + avg + "</td><td align=\"center\">" + max +
         "</td></tr>\n";
}

// colspan 4 spans the four numeric columns. Unlike row, no line end follows.
std::string silent_row(const std::string& target) {
  return "<tr><td align=\"left\">" + target +
         "</td><td colspan=\"4\" align=\"center\"> --- DID NOT RESPOND ---</td></tr>";
}

// websubdir is put directly before the image name, so it needs its trailing '/', as in
// make_install's "/images/".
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

// Only the first "as at <B>" is examined. On any failure the text is left unchanged.
bool normalize_page_date(std::string& text) {
  const std::string open = "as at <B>";
  const size_t start = text.find(open);
  if (start == std::string::npos) return false;
  const size_t date_start = start + open.size();
  const size_t date_end = text.find("</B>", date_start);
  if (date_end == std::string::npos) return false;
  const std::string date = text.substr(date_start, date_end - date_start);
  // regex_match must cover the whole date: a weekday, two digits from 00 to 39, a month name, a
  // four-digit year starting with 2, a twelve-hour time from 01 to 12 with AM or PM, and UTC. The
  // pattern is static, so it is compiled once.
  static const std::regex date_form(
      "(Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday) [0-3][0-9] "
      "(January|February|March|April|May|June|July|August|September|October|November|"
      "December) 2[0-9]{3} at (0[1-9]|1[0-2]):[0-5][0-9](AM|PM) UTC");
  if (!std::regex_match(date, date_form)) return false;
  // Exactly the date's characters are replaced, so "</B>" and everything after it stay in place.
  text.replace(date_start, date.size(), "DATE");
  return true;
}
