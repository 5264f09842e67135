// Start-up cost of the settings: load_settings with a typical vantrell.cfg (all 27 keys)
// and a collector configuration of 200 "MIB" lines.
//
// "cold" runs each load in a fresh child process, so the SNMP library's own start (MIB
// tree, name resolution of the six objects) is paid every time, as a CGI request pays it.
// "warm" repeats the load in one process. Prints microseconds per call.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/settings.h"
#include "common/testkit.h"

namespace {

constexpr int cold_runs = 40;
constexpr int warm_calls = 2000;

std::string typical_config(const std::string& root) {
  return "collectfile " + root + "/log/Collect\n"
         "cgidir cgi-bin\n"
         "company Example Networks\n"
         "rundir " + root + "/bin/\n"
         "devcfgdir " + root + "/devices/\n"
         "dnsfile " + root + "/conf/nodes.txt\n"
         "roothtml /var/www/html/\n"
         "rrddd " + root + "/rrd/\n"
         "sys_out_file " + root + "/log/sys.out\n"
         "template_file template.htm\n"
         "ov_dbs " + root + "/databases/snmpCollect/\n"
         "ovconf " + root + "/conf/snmpCol.conf\n"
         "webdir /var/www/html/vantrell/\n"
         "websubdir /vantrell/\n"
         "debugprt 0\n"
         "partner_txt Example partner\n"
         "graph_parms -w 500 -h 150\n"
         "sample_time 300\n"
         "sb_cgi /cgi-bin/sonarbox\n"
         "sb_cmds ping\n"
         "indexbysysname 1\n"
         "groupall 1\n"
         "pwdfile " + root + "/conf/passwd\n"
         "AvgMinMax 1\n"
         "PrimaryDataPts 600\n"
         "IgnoreErrors 0\n"
         "Collectors 10\n";
}

std::string collector_config() {
  static const char* const known[] = {
      ".1.3.6.1.2.1.2.2.1.10 ifInOctets", ".1.3.6.1.2.1.2.2.1.16 ifOutOctets",
      ".1.3.6.1.2.1.2.2.1.14 ifInErrors", ".1.3.6.1.2.1.2.2.1.20 ifOutErrors",
      ".1.3.6.1.4.1.9.2.1.58 avgBusy5",   ".1.3.6.1.2.1.1.3 sysUpTime"};
  std::string text = "# collector configuration\n";
  for (int i = 0; i < 200; ++i) {
    if (i % 33 == 0) {
      text += std::string("MIB ") + known[(i / 33) % 6] + " 300 Y\n";
    } else {
      text += "MIB .1.3.6.1.4.1.99999.1." + std::to_string(i) + " object" + std::to_string(i) +
              " 300 Y\n";
    }
  }
  return text;
}

double elapsed_us(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - since)
      .count();
}

// One load in a fresh process; returns its microseconds, or -1.
double cold_load() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(1);
    auto start = std::chrono::steady_clock::now();
    int result = load_settings("settings_bench");
    double us = elapsed_us(start);
    if (result != 0) us = -1;
    ssize_t written = ::write(fds[1], &us, sizeof us);
    _exit(written == sizeof us ? 0 : 1);
  }
  close(fds[1]);
  double us = -1;
  if (read(fds[0], &us, sizeof us) != sizeof us) us = -1;
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return us;
}

}  // namespace

int main() {
  std::string root = testkit::make_temp_dir("vantrell-settings-bench");
  if (root.empty()) return 1;
  testkit::write_file(root + "/bin/vantrell.cfg", typical_config(root));
  testkit::write_file(root + "/conf/snmpCol.conf", collector_config());
  setenv("OV_PATH", root.c_str(), 1);

  // Cold loads first: the parent must not have started the SNMP library yet.
  std::vector<double> cold;
  for (int i = 0; i < cold_runs; ++i) {
    double us = cold_load();
    if (us < 0) {
      fprintf(stderr, "settings_bench: load_settings failed in the child\n");
      testkit::remove_tree(root);
      return 1;
    }
    cold.push_back(us);
  }
  std::sort(cold.begin(), cold.end());

  fflush(stdout);
  int saved = dup(1);
  if (freopen("/dev/null", "w", stdout) == nullptr) return 1;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < warm_calls; ++i) load_settings("settings_bench");
  double warm = elapsed_us(start) / warm_calls;
  fflush(stdout);
  dup2(saved, 1);
  close(saved);

  printf("load_settings, 27 keys, 200 MIB lines\n");
  printf("  cold (fresh process, SNMP library start included): median %.1f us, "
         "max %.1f us over %d runs\n",
         cold[cold.size() / 2], cold.back(), cold_runs);
  printf("  warm (library already started): %.1f us per call over %d calls\n", warm,
         warm_calls);
  printf("  budget 20000 us per start: %s\n", cold[cold.size() / 2] < 20000 ? "met" : "MISSED");
  testkit::remove_tree(root);
  return 0;
}
