// Prints milliseconds per graph for a day graph (288 rows, two series) and a year graph
// (797-row daily archive), drawn by the engine in-process and by vlgraph as a process.
#include <getopt.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/testkit.h"
#include "graph/graph.h"
#include "graph/test_dir.h"
#include "graph/test_rrd_file.h"
#include "rrd/rrd.h"

namespace {

// A fixed last update makes every run draw the same data over the same windows. It is a multiple
// of 300, so it lies on a step boundary, and of 86400, so traffic's phase at that moment is zero.
constexpr int32_t last_update = 1765497600;
constexpr int rounds = 20;

// Gives source ds a daily cycle. The phase runs from 0 to 2π over each 86400 s, source 0 swings
// 2e6..8e6 and the others 1e6..3e6. For example, t%86400 = 21600 gives phase π/2, so in = 8e6 and
// out = 2e6. The HRULE at 6e6 therefore cuts through the in curve.
double traffic(int ds, long t) {
  double phase = static_cast<double>(t % 86400) / 86400 * 2 * M_PI;
  return ds == 0 ? 5e6 + 3e6 * std::sin(phase) : 2e6 + 1e6 * std::cos(phase);
}

// The window is the span seconds before last_update. The list carries no program name:
// in_process_ms puts "graph" in front of it and process_ms puts the vlgraph path and "draw", so
// both ways draw from identical arguments.
std::vector<std::string> traffic_command(const std::string& image, const std::string& file,
                                         long span) {
  return {image, "-a", "PNG", "--start", std::to_string(last_update - span), "--end",
          std::to_string(last_update), "DEF:in=" + file + ":in:AVERAGE",
          "DEF:out=" + file + ":out:AVERAGE", "-vBits/Second", "HRULE:6000000#F00000",
          "AREA:in#00FF00:In Octets", "LINE2:out#0000FF:Out Octets", "PRINT:in:MAX:%lf",
          "PRINT:in:AVERAGE:%lf", "PRINT:in:LAST:%lf", "PRINT:out:MAX:%lf",
          "PRINT:out:AVERAGE:%lf", "PRINT:out:LAST:%lf"};
}

double in_process_ms(const std::vector<std::string>& command) {
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    // A fresh copy each round gives the engine writable strings that argv points into through
    // data(), whatever a previous parse did to them.
    std::vector<std::string> args = command;
    args.insert(args.begin(), "graph");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char** results = nullptr;
    int width = 0, height = 0;
    // optind = 0 makes getopt reinitialise fully, which every round needs because the engine
    // parses its options again. opterr = 0 silences getopt's own messages.
    opterr = 0;
    optind = 0;
    if (graph_engine(static_cast<int>(args.size()), argv.data(), &results, &width, &height) != 0) {
      fprintf(stderr, "ERROR: %s\n", error_text_get());
      return -1;
    }
    // Freeing the PRINT results each round keeps the rounds from piling up memory.
    free_graph_results(results);
  }
  // The time covers all rounds, argument building included, and is divided by rounds, so the
  // result is the mean per graph.
  std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - begin;
  return spent.count() / rounds;
}

// Each round starts a whole process, so startup, reading the file and writing the image all count.
// The first failure returns -1.
double process_ms(const std::vector<std::string>& command) {
  std::vector<std::string> argv = {testkit::program_path("vlgraph"), "draw"};
  argv.insert(argv.end(), command.begin(), command.end());
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    testkit::run_result run = testkit::run_program(argv);
    if (run.exit_code != 0) {
      fprintf(stderr, "vlgraph failed (exit %d, signal %d): %s\n", run.exit_code, run.signal, run.err.c_str());
      return -1;
    }
  }
  std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - begin;
  return spent.count() / rounds;
}

}  // namespace

int main() {
  test_dir dir;
  std::string day_file = dir.file("day.rrd");
  std::string year_file = dir.file("year.rrd");
  // The day file holds one archive of 288 five-minute rows, exactly the 86400 s window. In the
  // year file only the 288-step archive (797 rows of 86400 s) covers the 360-day window, because
  // the first covers 600 × 300 s.
  if (write_test_rrd(day_file, 300, last_update, {"in", "out"}, {{"AVERAGE", 1, 288, 287}},
                     traffic) != 0 ||
      write_test_rrd(year_file, 300, last_update, {"in", "out"},
                     {{"AVERAGE", 1, 600, 0}, {"AVERAGE", 288, 797, 400}}, traffic) != 0) {
    fprintf(stderr, "cannot write the benchmark's files in %s\n", dir.path().c_str());
    return 1;
  }
  struct {
    const char* name;
    std::vector<std::string> command;
  } graphs[] = {
      {"day graph, 288 rows, 2 series", traffic_command(dir.file("day.png"), day_file, 86400)},
      {"year graph, 797-row archive, 2 series",
       traffic_command(dir.file("year.png"), year_file, 360 * 86400L)},
  };
  int status = 0;
  // A failure in either measurement sets status 1, and the line is still printed with -1.00 in
  // that column.
  for (const auto& g : graphs) {
    double engine = in_process_ms(g.command);
    double process = process_ms(g.command);
    if (engine < 0 || process < 0) status = 1;
    printf("%-40s %7.2f ms/graph in-process  %7.2f ms/graph as a vlgraph process\n", g.name,
           engine, process);
  }
  return status;
}
