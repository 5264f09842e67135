// vlcullall: removes, from every collected-data file in the collector's data directory,
// the records older than a given number of days; files holding nothing newer are deleted
// with their companions.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "collect/collected_cull.h"
#include "common/settings.h"

namespace {

constexpr int min_days = 1;
constexpr int max_days = 365;

int usage() {
  printf("USAGE: vlcullall '#days intrface#|--all'\n\nEXAMPLE:  vlcullfile 30 4\n\n");
  printf("Delete all data older than 30 days for\nall interface 4 Input and Output Octets & Errors\n\n");
  printf("EXAMPLE:  vlcullall 30 --all\n\nDelete all data older than 30 days for\n");
  printf("all collected data files in $OV_DB/snmpCollect\n\n");
  printf("The days to keep must also be between 1 and 365 inclusive\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  printf("VlCullAll Version %s%s\n", "2.4.10.", "5 2003/06/14");
  fflush(stdout);
  load_settings(argv[0]);
  print_settings();

  if (argc != 3) return usage();
  const int days = cull_parse_days(argv[1]);
  if (days < min_days || days > max_days) return usage();

  const int32_t cutoff = cull_cutoff(time(nullptr), days);
  if (std::strcmp(argv[2], "--all") != 0) return 0;

  cull_collected_directory(settings.ov_dbs, cutoff, debug_enabled(), stdout);
  return 0;
}
