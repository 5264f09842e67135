// Times whole CGI runs of the graph page (vlgraph with QUERY_STRING set) over an interface
// file of 600 five-minute rows: the page of the day graphs (traffic and errors) without a
// login and with a session cookie checked against the password file, and the year page.
// Prints the fastest, median and slowest milliseconds per page; exits 2 when a run fails.
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "login/test_support.h"

namespace {

// With 15 runs the median is the sorted value at index 7.
constexpr int run_count = 15;

// The monotonic clock keeps wall-clock adjustments out of the timings.
double now_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// VANTRELL_BIN_DIR comes from the build, so the benchmark runs the programs that were just built.
std::string program(const char* name) { return std::string(VANTRELL_BIN_DIR) + "/" + name; }

// Passes env and input to the program. out gets stdout even on failure, and both streams are
// printed when the status is not zero.
bool run_ok(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& input,
            std::string* out = nullptr) {
  std::string o, e;
  int status = run_program(args, env, input, &o, &e, 120);
  if (out) *out = o;
  if (status != 0) std::fprintf(stderr, "graph_page_bench: %s failed: %s%s\n", args[0].c_str(), o.c_str(), e.c_str());
  return status == 0;
}

// Times run_count runs; false when one does not show both images.
bool time_page(const char* label, const std::vector<std::string>& env) {
  std::vector<double> ms;
  for (int run = 0; run < run_count; run++) {
    std::string out;
    double start = now_seconds();
    bool ok = run_ok({program("vlgraph")}, env, "", &out);
    double elapsed = now_seconds() - start;
    size_t images = 0;
    // Counting restarts one past each hit, so overlapping searches cannot count one tag twice. The
    // traffic graph and the error graph make exactly two images.
    for (size_t at = 0; (at = out.find("<img src=", at)) != std::string::npos; at++) images++;
    if (!ok || images != 2) {
      std::fprintf(stderr, "graph_page_bench: %s run %d showed %zu images\n%s", label, run, images, out.c_str());
      return false;
    }
    ms.push_back(elapsed * 1000.0);
  }
  // After sorting, front is the fastest, back the slowest and the middle index the median.
  std::sort(ms.begin(), ms.end());
  std::printf("  %-34s fastest %7.1f ms, median %7.1f ms, slowest %7.1f ms\n", label, ms.front(), ms[ms.size() / 2],
              ms.back());
  return true;
}

}  // namespace

int main() {
  std::string dir = make_temp_dir();
  if (dir.empty()) return 2;
  std::string ov = dir + "/ov";
  // The mkdir results are ignored; a missing directory shows up later as a failing tool run.
  for (const char* sub : {"/ov", "/ov/bin", "/dev", "/rrd", "/rrd/R1", "/web"}) mkdir((dir + sub).c_str(), 0755);
  write_file(dir + "/collect.conf", "");
  // The file R1/R1.3.rrd under rrddd matches the queries' device=R1&instance=3.
  write_file(ov + "/bin/vantrell.cfg", "ovconf " + dir + "/collect.conf\ndevcfgdir " + dir + "/dev/\nrrddd " + dir +
                                           "/rrd/\nwebdir " + dir + "/web/\nwebsubdir /graphs/\npwdfile " + dir +
                                           "/users.pwd\n");
  const std::vector<std::string> base = {"OV_PATH=" + ov};

  // 600 readings, one every five minutes, ending within the last five minutes.
  long now = static_cast<long>(time(nullptr));
  // If now rounds down to T, start is T − 601·300 and the updates at start + 300k for k = 1..600
  // end at T − 300, so every update time is in the past.
  long start = now / 300 * 300 - 601 * 300;
  std::string rrd = dir + "/rrd/R1/R1.3.rrd";
  // Four COUNTER sources with a 600 s heartbeat and no bounds. The single AVERAGE archive has 600
  // rows, one per update.
  bool ok = run_ok({program("vlrrd"), "create", rrd, "--step", "300", "--start", std::to_string(start), "--source",
                    "in,COUNTER,600,U,U", "--source", "out,COUNTER,600,U,U", "--source", "inerr,COUNTER,600,U,U",
                    "--source", "outerr,COUNTER,600,U,U", "--archive", "AVERAGE,1,600,0.5"},
                   base, "");
  // All 600 updates go in one vlrrd call, so setup costs one process rather than 600.
  std::vector<std::string> update = {program("vlrrd"), "update", rrd};
  // The counters only grow, so rates come from the increments: in adds 3,000,000 + (k mod
  // 288)·20,000 per step (k = 1 adds 3,020,000), and outerr is errors/2, which never falls because
  // errors never falls.
  long in = 0, out = 0, errors = 0;
  for (long k = 1; k <= 600; k++) {
    in += 3000000 + (k % 288) * 20000;
    out += 1500000 + (k % 97) * 30000;
    errors += k % 7;
    update.push_back(std::to_string(start + 300 * k) + ":" + std::to_string(in) + ":" + std::to_string(out) + ":" +
                     std::to_string(errors) + ":" + std::to_string(errors / 2));
  }
  ok = ok && run_ok(update, base, "");
  ok = ok && run_ok({program("vlpasswd"), "create", "admin"}, base, "adminpw\n");
  ok = ok && run_ok({program("vlpasswd"), "add", "alice"}, base, "alicepw\n");

  // A session cookie from a form login, as a browser would post it.
  const std::string body = "User=alice&Password=alicepw";
  std::vector<std::string> web = base;
  web.insert(web.end(), {"GATEWAY_INTERFACE=CGI/1.1", "HTTP_HOST=127.0.0.1", "SCRIPT_NAME=/cgi-bin/vlgraph",
                         "REQUEST_METHOD=POST", "QUERY_STRING=device=R1&instance=3",
                         "CONTENT_LENGTH=" + std::to_string(body.size())});
  std::string login_page;
  // The form body arrives on standard input, with CONTENT_LENGTH matching its size.
  ok = ok && run_ok({program("vlgraph")}, web, body, &login_page);
  std::smatch cookie;
  // Group 1 keeps only name=value without "Set-Cookie:", so it can be sent back as HTTP_COOKIE.
  // Because ok is chained, any earlier failed setup step also ends here.
  if (!ok || !std::regex_search(login_page, cookie, std::regex("Set-Cookie:(VantrellSession=alice,[0-9]+,[0-9A-F]{64})"))) {
    std::fprintf(stderr, "graph_page_bench: no session cookie\n%s", login_page.c_str());
    remove_tree(dir);
    return 2;
  }
  // A GET that carries the cookie and no body, so it needs no CONTENT_LENGTH.
  std::vector<std::string> session = base;
  session.insert(session.end(), {"GATEWAY_INTERFACE=CGI/1.1", "HTTP_HOST=127.0.0.1", "SCRIPT_NAME=/cgi-bin/vlgraph",
                                 "REQUEST_METHOD=GET", "QUERY_STRING=device=R1&instance=3",
                                 "HTTP_COOKIE=" + cookie[1].str()});

  // These runs set only OV_PATH and QUERY_STRING, without the CGI variables that the session run
  // sets.
  std::vector<std::string> shell_day = base;
  shell_day.push_back("QUERY_STRING=device=R1&instance=3");
  std::vector<std::string> shell_year = base;
  shell_year.push_back("QUERY_STRING=device=R1&instance=3&period=year");

  std::printf("graph page, interface of 600 rows, traffic and errors graphs, %d runs as whole processes\n",
              run_count);
  // && stops at the first page that fails, so later pages are not timed.
  ok = time_page("day page, no login (shell)", shell_day) && time_page("day page, session cookie", session) &&
       time_page("year page, no login (shell)", shell_year);
  remove_tree(dir);
  return ok ? 0 : 2;
}
