// Process-wide settings of the package, loaded once at start from vantrell.cfg in the
// platform's bin directory, and the names under which the collector knows six MIB objects.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for the text of every string value, defaults included.
constexpr int settings_pool_size = 2944;
// A collectfile value always takes this much of the pool.
constexpr int collectfile_room = 128;
// Configuration lines are read at most this many characters at a time (plus terminator).
constexpr int config_line_size = 1024;

// Rows of the MIB object name table.
enum mib_object_index {
  mib_if_in_octets = 0,
  mib_if_out_octets = 1,
  mib_if_in_errors = 2,
  mib_if_out_errors = 3,
  mib_avg_busy5 = 4,
  mib_sys_up_time = 5,
  mib_none = 6,
  mib_object_count = 7
};

struct mib_object_name {
  const char* default_name;  // built-in name used when nothing better is known
  const char* oid_text;      // dotted OID followed by one blank (the blank is matched too)
  char name[32];             // current name: at most 31 characters
};

// The settings record. String settings point into the value pool (or at the shared
// empty string); they are never null once load_settings has run, and read-only after it.
struct settings_record {
  const char* collectfile;
  const char* cgidir;
  const char* company;
  const char* rundir;
  const char* devcfgdir;
  const char* dnsfile;
  const char* roothtml;
  const char* rrddd;
  const char* sys_out_file;
  const char* template_file;
  const char* ov_dbs;
  const char* ovconf;
  const char* webdir;
  const char* websubdir;
  const char* debugprt;
  const char* partner_txt;
  const char* graph_parms;
  const char* sample_time;
  const char* sb_cgi;
  const char* sb_cmds;
  const char* indexbysysname;
  const char* groupall;
  const char* pwdfile;

  int32_t AvgMinMax;
  int32_t PrimaryDataPts;
  int32_t IgnoreErrors;
  int32_t Collectors;

  // Numeric value of sample_time (overwritten by the conversion with the file's step).
  int32_t sample_interval;

  mib_object_name mib[mib_object_count];
};

extern settings_record settings;

// The platform installation directory: $OV_PATH (unset: /opt/OV) without its trailing '/'
// ("" for the root directory). Returns 0, 1 when it is not an existing directory (or does
// not fit out_size), 2 when OV_PATH is set but empty; prints nothing.
int platform_install_dir(char* out, size_t out_size);

// Finds the installation directory ($OV_PATH, else /opt/OV), reads vantrell.cfg from its
// bin directory and the "MIB" lines of the collector configuration named by ovconf.
// Returns 0, or 1, 2 or 3 as documented; prints its own messages. The settings hold
// usable values (empty strings, numeric defaults) whatever the result.
int load_settings(const char* program_path = nullptr);

// Prints the 23 string settings and AvgMinMax, PrimaryDataPts unless debugprt starts with '0'.
void print_settings();

// True when the first character of debugprt is not '0' (diagnostics on).
bool debug_enabled();

// Last label of the MIB name the platform knows for an OID text; see settings.cc.
int oid_label(char* out, const char* oid_text, size_t out_size);
// Dotted numeric form of a MIB name; 1 (and an empty output) when it is not resolved.
int oid_text(char* out, const char* name, size_t out_size);
