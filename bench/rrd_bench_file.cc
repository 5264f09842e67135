// The file the engine's benchmarks run on: 3 GAUGE sources and the archives AVERAGE 1x600,
// AVERAGE 6x700, MAX 24x775 and MIN 288x797, step 300.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/testkit.h"
#include "rrd/create.h"
#include "rrd/rrd.h"

extern const long bench_start = 1000000200;

// Creates the file in a fresh temporary directory; exits on failure.
std::string make_bench_file(std::string* dir_out) {
  const std::string dir = testkit::make_temp_dir("vlrrd-bench");
  if (dir.empty()) {
    perror("mkdtemp");
    exit(1);
  }
  *dir_out = dir;
  std::string file = dir + "/bench.rrd";
  const char* sources[] = {"min,GAUGE,600,U,U", "avg,GAUGE,600,U,U", "max,GAUGE,600,U,U"};
  const char* archives[] = {"AVERAGE,1,600,0.5", "AVERAGE,6,700,0.5", "MAX,24,775,0.5", "MIN,288,797,0.5"};
  rrd_source_def s[3];
  rrd_archive_def a[4];
  for (int i = 0; i < 3; i++) parse_source_def(sources[i], &s[i]);
  for (int i = 0; i < 4; i++) parse_archive_def(archives[i], &a[i]);
  if (create_rrd(file.c_str(), 300, bench_start, s, 3, a, 4) != 0) {
    fprintf(stderr, "create: %s\n", error_text_get());
    exit(1);
  }
  return file;
}
