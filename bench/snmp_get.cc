// Gets of sysName.0 through snmp_get against vlroutersim on loopback. Every call opens
// and closes its own session, as the layer always does. Prints calls per second and the
// median time of one call; the figure to keep is at least 2,000 calls per second.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "snmp/snmp.h"
#include "snmp/testkit.h"

namespace {

double now_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? atoi(argv[1]) : 5000;
  if (calls < 1) calls = 5000;
  temp_dir dir;
  child_process sim;
  if (dir.path.empty() || !start_routersim(dir.path, "sysname bench-router\n", sim)) {
    fprintf(stderr, "snmp_get_bench: cannot start vlroutersim\n");
    return 1;
  }
  use_ovsnmp_conf(dir.path, sim.port, "public", "private", 1000, 1);

  // Warm-up: the platform library starts on the first call.
  for (int i = 0; i < 50; i++) snmp_get("127.0.0.1", oid_sysname, 0);

  std::vector<double> each;
  each.reserve(static_cast<size_t>(calls));
  int failures = 0;
  double start = now_us();
  for (int i = 0; i < calls; i++) {
    double t0 = now_us();
    const char* text = snmp_get("127.0.0.1", oid_sysname, 0);
    each.push_back(now_us() - t0);
    if (OVsnmpErrno != 0 || strcmp(text, "bench-router") != 0) failures++;
  }
  double total = now_us() - start;
  std::sort(each.begin(), each.end());
  double median = each[each.size() / 2];
  double p99 = each[each.size() * 99 / 100];
  double per_second = calls / (total / 1e6);
  printf("snmp_get sysName.0 against vlroutersim: %d calls, %d failed\n", calls, failures);
  printf("  %.0f calls per second (floor 2000)\n", per_second);
  printf("  median %.1f us per call, 99th percentile %.1f us\n", median, p99);
  return failures == 0 ? 0 : 1;
}
