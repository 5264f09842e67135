// Times whole page-mode runs of sonarbox with 10 targets against a simulated router that
// completes every ping at the first poll, and compares the time per target with the floor
// the design sets: one 100-millisecond pause per poll. Prints the figures; exits 1 when
// the overhead above the floor reaches 20 ms per target.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/sonarbox/testkit.h"

namespace {

// Sets both the number of targets passed and the number of result rows each run must print.
constexpr int target_count = 10;
constexpr int run_count = 7;
// In seconds: one 100 ms poll pause per target.
constexpr double floor_per_target = 0.100;
constexpr double overhead_limit = 0.020;

double now_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main() {
  scratch_dir dir;
  router_sim sim;
  // Setup failures exit 2, kept apart from exit 1, which means the overhead limit was exceeded.
  if (!start_router_sim(dir.path, "default complete first-poll\n", sim)) {
    std::fprintf(stderr, "sonarbox_page_bench: the simulated router did not start\n");
    return 2;
  }
  const sample_install install = make_install(dir.path, sim.port);

  std::vector<std::string> argv = {program_path("sonarbox"), "127.0.0.1"};
  std::string query = "127.0.0.1";
  for (int i = 1; i <= target_count; ++i) {
    argv.push_back("192.0.2." + std::to_string(i));
    query += "+" + argv.back();
  }
  std::vector<std::string> env = base_env(install);
  env.push_back("QUERY_STRING=" + query);

  std::vector<double> seconds;
  for (int run = 0; run < run_count; ++run) {
    const double start = now_seconds();
    const process_result result = run_process(argv, env, 120);
    // The elapsed time covers the whole child process, start-up and exit included.
    const double elapsed = now_seconds() - start;
    const int rows = [&] {
      int count = 0;
      // After each match, at is moved one past the match so the next search cannot find it again;
      // each row is counted once.
      for (size_t at = 0; (at = result.out.find("<tr><td align=\"left\">", at)) != std::string::npos; ++at)
        ++count;
      return count;
    }();
    if (result.exit_status != 0 || rows != target_count) {
      std::fprintf(stderr, "sonarbox_page_bench: run %d failed (exit %d, %d rows)\n%s%s", run,
                   result.exit_status, rows, result.out.c_str(), result.err.c_str());
      stop_router_sim(sim);
      return 2;
    }
    seconds.push_back(elapsed);
  }
  stop_router_sim(sim);

  std::sort(seconds.begin(), seconds.end());
  // With seven sorted runs, index 3 is the median.
  const double median = seconds[seconds.size() / 2];
  const double per_target = median / target_count;
  // For example, a median of 1.05 s gives 0.105 s per target and 5 ms of overhead, which is within
  // the limit.
  const double overhead = per_target - floor_per_target;
  std::printf("sonarbox page mode, %d targets, %d runs as whole processes\n", target_count, run_count);
  std::printf("  fastest %.4f s, median %.4f s, slowest %.4f s per run\n", seconds.front(), median,
              seconds.back());
  std::printf("  median per target: %.4f s (floor %.4f s: one 100 ms pause per poll)\n", per_target,
              floor_per_target);
  std::printf("  overhead above the floor: %.2f ms per target (limit %.0f ms): %s\n",
              overhead * 1000.0, overhead_limit * 1000.0,
              overhead < overhead_limit ? "within" : "EXCEEDED");
  return overhead < overhead_limit ? 0 : 1;
}
