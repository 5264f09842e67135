// The configuration loader: finds the installation directory, reads vantrell.cfg into the
// settings record and settles the names of the collector's MIB objects.
#include "common/settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "platform/ovsnmp.h"

namespace {

// The one empty string every setting without a value points at.
const char shared_empty[] = "";

// Room for the values, with the slack a collectfile value may take beyond the counted
// limit (a short collectfile line passes the check yet takes 128 bytes).
char value_pool[settings_pool_size + collectfile_room];
int pool_used = 0;

constexpr int install_dir_size = 1024;

const mib_object_name mib_defaults[mib_object_count] = {
    {"ifInOctets", ".1.3.6.1.2.1.2.2.1.10 ", "ifInOctets"},
    {"ifOutOctets", ".1.3.6.1.2.1.2.2.1.16 ", "ifOutOctets"},
    {"ifInErrors", ".1.3.6.1.2.1.2.2.1.14 ", "ifInErrors"},
    {"ifOutErrors", ".1.3.6.1.2.1.2.2.1.20 ", "ifOutErrors"},
    {"avgBusy5", ".1.3.6.1.4.1.9.2.1.58 ", "avgBusy5"},
    {"sysUpTime", ".1.3.6.1.2.1.1.3 ", "sysUpTime"},
    {"", "", ""},
};

}  // namespace

settings_record settings = {
    shared_empty, "cgi-bin",    shared_empty, shared_empty, shared_empty, shared_empty,
    shared_empty, shared_empty, shared_empty, shared_empty, shared_empty, shared_empty,
    shared_empty, shared_empty, "0",          shared_empty, shared_empty, "300",
    shared_empty, shared_empty, "1",          "1",          shared_empty,
    0,            360,          0,            10,           300,
    {mib_defaults[0], mib_defaults[1], mib_defaults[2], mib_defaults[3], mib_defaults[4],
     mib_defaults[5], mib_defaults[6]},
};

namespace {

enum key_kind { string_key, number_key };

struct key_row {
  const char* key;
  key_kind kind;
  const char** text;  // string keys
  int32_t* number;    // numeric keys
};

// The key table, in the order in which keys are matched and printed.
const key_row key_table[] = {
    {"collectfile", string_key, &settings.collectfile, nullptr},
    {"cgidir", string_key, &settings.cgidir, nullptr},
    {"company", string_key, &settings.company, nullptr},
    {"rundir", string_key, &settings.rundir, nullptr},
    {"devcfgdir", string_key, &settings.devcfgdir, nullptr},
    {"dnsfile", string_key, &settings.dnsfile, nullptr},
    {"roothtml", string_key, &settings.roothtml, nullptr},
    {"rrddd", string_key, &settings.rrddd, nullptr},
    {"sys_out_file", string_key, &settings.sys_out_file, nullptr},
    {"template_file", string_key, &settings.template_file, nullptr},
    {"ov_dbs", string_key, &settings.ov_dbs, nullptr},
    {"ovconf", string_key, &settings.ovconf, nullptr},
    {"webdir", string_key, &settings.webdir, nullptr},
    {"websubdir", string_key, &settings.websubdir, nullptr},
    {"debugprt", string_key, &settings.debugprt, nullptr},
    {"partner_txt", string_key, &settings.partner_txt, nullptr},
    {"graph_parms", string_key, &settings.graph_parms, nullptr},
    {"sample_time", string_key, &settings.sample_time, nullptr},
    {"sb_cgi", string_key, &settings.sb_cgi, nullptr},
    {"sb_cmds", string_key, &settings.sb_cmds, nullptr},
    {"indexbysysname", string_key, &settings.indexbysysname, nullptr},
    {"groupall", string_key, &settings.groupall, nullptr},
    {"pwdfile", string_key, &settings.pwdfile, nullptr},
    {"AvgMinMax", number_key, nullptr, &settings.AvgMinMax},
    {"PrimaryDataPts", number_key, nullptr, &settings.PrimaryDataPts},
    {"IgnoreErrors", number_key, nullptr, &settings.IgnoreErrors},
    {"Collectors", number_key, nullptr, &settings.Collectors},
};
constexpr int string_key_count = 23;
static_assert(sizeof key_table / sizeof key_table[0] == 27, "27 configuration keys");

// Copies text into the pool, taking room bytes (at least its length + 1); the text is cut
// to fit the room. Returns the stored copy.
const char* pool_store(const char* text, int room) {
  char* slot = value_pool + pool_used;
  size_t length = strlen(text);
  if (length > static_cast<size_t>(room - 1)) length = static_cast<size_t>(room - 1);
  memcpy(slot, text, length);
  slot[length] = '\0';
  pool_used += room;
  return slot;
}

const char* pool_store_text(const char* text) {
  return pool_store(text, static_cast<int>(strlen(text)) + 1);
}

// Decimal conversion: optional leading white space and sign, digits up to the first other
// character, 0 without digits; clamped to the 32-bit range.
int32_t decimal_value(const char* text) {
  errno = 0;
  long long v = strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

void store_number(int32_t* field, int32_t value) {
  if (field == &settings.AvgMinMax) {
    if (value == 2) value = 0;
    if (value > 7 || value < 0) {
      printf("AvgMinMax of %d is out of range (0 to 7)\ndefault of 0 assumed", value);
      value = 0;
    }
  } else if (field == &settings.PrimaryDataPts) {
    if (value < 290 || value > 2048) {
      printf("PrimaryDataPts of %d is out of range (290 to 2048)\ndefault of 360 assumed",
             value);
      value = 360;
    }
  } else if (field == &settings.IgnoreErrors) {
    if (value < 0 || value > 1) {
      printf("IgnoreErrors of %d is out of range (0 to 1)\ndefault of 0 assumed", value);
      value = 0;
    }
  } else if (field == &settings.Collectors) {
    if (value < 0 || value > 100) {
      printf("Collectors of %d is out of range (0 to %d)\ndefault of 10 assumed", value, 100);
      value = 10;
    }
  }
  *field = value;
}

// Back to the state before anything was loaded: every string empty, the numeric defaults
// and the built-in MIB object names.
void reset_settings() {
  pool_used = 0;
  for (const key_row& row : key_table) {
    if (row.kind == string_key) *row.text = shared_empty;
  }
  settings.AvgMinMax = 0;
  settings.PrimaryDataPts = 360;
  settings.IgnoreErrors = 0;
  settings.Collectors = 10;
  settings.sample_interval = 300;
  // The OID texts stay as the record holds them; only the names start over.
  for (mib_object_name& entry : settings.mib) {
    snprintf(entry.name, sizeof entry.name, "%s", entry.default_name);
  }
}

// The short defaults, which the pool holds before the file is read.
void store_short_defaults() {
  settings.cgidir = pool_store_text("cgi-bin");
  settings.sample_time = pool_store_text("300");
  settings.debugprt = pool_store_text("0");
  settings.indexbysysname = pool_store_text("1");
  settings.groupall = pool_store_text("1");
}

// Applies one line of vantrell.cfg (line end removed).
void apply_config_line(const char* line) {
  char key[config_line_size];
  get_field(key, sizeof key, line, " ", 0);
  int line_length = static_cast<int>(strlen(line));
  if (pool_used + line_length > settings_pool_size) {
    printf("Parameter strings are too long (>%d): Ignored\n%s\n", settings_pool_size, line);
    return;
  }
  size_t key_length = strlen(key);
  // Everything after the key and the one character that follows it (a line with no
  // character after the key has the empty value).
  const char* value = line[key_length] != '\0' ? line + key_length + 1 : line + key_length;
  for (const key_row& row : key_table) {
    if (strcmp(key, row.key) != 0) continue;
    if (row.kind == string_key) {
      if (row.text == &settings.collectfile) {
        *row.text = pool_store(value, collectfile_room);
      } else {
        *row.text = pool_store_text(value);
      }
    } else {
      store_number(row.number, decimal_value(value));
    }
    return;
  }
  printf("Ignored : %s from .cfg file\n", line);
}

// Settles the MIB object names from what the platform knows about their OIDs.
void settle_mib_names_from_platform() {
  settings.mib[mib_none].name[0] = '\0';
  for (int i = mib_sys_up_time; i >= mib_if_in_octets; --i) {
    mib_object_name& entry = settings.mib[i];
    char label[sizeof entry.name];
    if (oid_label(label, entry.oid_text, sizeof label) == 1) {
      fprintf(stderr, "Could not find OID's name for '%s'\n", entry.oid_text);
    }
    snprintf(entry.name, sizeof entry.name, "%s", label[0] != '\0' ? label : entry.default_name);
  }
}

// Reads the "MIB" lines of the collector configuration. 0, or 3 for a line that names one
// of the six OIDs without a usable name.
int scan_collector_config(FILE* f) {
  char line[config_line_size];
  while (fgets(line, sizeof line, f) != nullptr) {
    if (strncmp(line, "MIB", 3) != 0 || strlen(line) < 4) continue;
    const char* rest = line + 4;  // after "MIB" and one separator character
    for (int i = mib_sys_up_time; i >= mib_if_in_octets; --i) {
      mib_object_name& entry = settings.mib[i];
      size_t oid_length = strlen(entry.oid_text);
      if (strncmp(rest, entry.oid_text, oid_length) != 0) continue;
      const char* name = rest + oid_length;
      const char* blank = strchr(name, ' ');
      size_t name_length = blank != nullptr ? static_cast<size_t>(blank - name) : 0;
      // An empty name would leave the object nameless: it is refused like a missing one.
      if (blank == nullptr || name_length == 0 || name_length > sizeof entry.name - 1) {
        fprintf(stderr, "OID name in \n%s was not found or is too long. Updates WILL FAIL!\n",
                line);
        return 3;
      }
      memcpy(entry.name, name, name_length);
      entry.name[name_length] = '\0';
      break;
    }
  }
  return 0;
}

}  // namespace

int platform_install_dir(char* out, size_t out_size) {
  if (out_size > 0) out[0] = '\0';
  const char* ov_path = getenv("OV_PATH");
  if (ov_path == nullptr) ov_path = "/opt/OV";
  if (ov_path[0] == '\0') return 2;
  size_t length = strlen(ov_path);
  if (length >= out_size) return 1;  // no directory of that name can be used
  memcpy(out, ov_path, length + 1);
  while (length > 1 && out[length - 1] == '/') out[--length] = '\0';
  struct stat st;
  if (stat(out, &st) != 0 || !S_ISDIR(st.st_mode)) return 1;
  if (strcmp(out, "/") == 0) out[0] = '\0';  // so that "/bin/" is built, not "//bin/"
  return 0;
}

int load_settings(const char* program_path) {
  (void)program_path;
  reset_settings();

  char install_dir[install_dir_size];
  int found = platform_install_dir(install_dir, sizeof install_dir);
  if (found != 0) {
    // The programs go on with the settings regardless: give them the short defaults too,
    // so that diagnostics stay off and the numbers stay sane.
    pool_store_text(shared_empty);
    store_short_defaults();
    if (found == 1) {
      printf("Could not find OpenView in the Registry\n");
      return 1;
    }
    printf("Could not find OpenView OV_PATH in Registry\n");
    return 2;
  }
  char bin_dir[install_dir_size + 8];
  snprintf(bin_dir, sizeof bin_dir, "%s/bin/", install_dir);

  pool_store_text(shared_empty);  // the shared empty string counts one byte
  settings.rundir = pool_store_text(bin_dir);
  store_short_defaults();

  char config_path[sizeof bin_dir + 16];
  snprintf(config_path, sizeof config_path, "%svantrell.cfg", bin_dir);
  FILE* config = fopen(config_path, "rb");
  if (config == nullptr) {
    printf("Could not open '%s'\n", config_path);
    return 1;
  }
  char line[config_line_size];
  while (fgets(line, sizeof line, config) != nullptr) {
    if (strlen(line) == 1) continue;  // an empty line
    strip_newline(line);
    apply_config_line(line);
  }
  fclose(config);

  if (settings.collectfile == shared_empty) settings.collectfile = "Collect";
  settings.sample_interval = decimal_value(settings.sample_time);

  settle_mib_names_from_platform();

  FILE* collector = fopen(settings.ovconf, "rb");
  if (collector == nullptr) {
    printf("Could not open '%s'\n", settings.ovconf);
    return 2;
  }
  int result = scan_collector_config(collector);
  fclose(collector);
  return result;
}

bool debug_enabled() { return settings.debugprt[0] != '0'; }

void print_settings() {
  if (!debug_enabled()) return;
  for (int i = 0; i < string_key_count; ++i) {
    printf("%s:%s:\n", key_table[i].key, *key_table[i].text);
  }
  printf("AvgMinMax %d\n", settings.AvgMinMax);
  printf("PrimaryDataPts %d\n", settings.PrimaryDataPts);
}

int oid_label(char* out, const char* oid_text_in, size_t out_size) {
  if (out_size > 0) out[0] = '\0';
  uint32_t* oid = nullptr;
  uint32_t count = 0;
  if (OVsnmpOidFromName(&oid, &count, oid_text_in) == 0) return 1;
  char name[512];
  name[0] = '\0';
  if (OVsnmpOidToName(oid, count, name, sizeof name) == nullptr) name[0] = '\0';
  OVsnmpFree(oid);
  const char* dot = strrchr(name, '.');
  const char* label = dot != nullptr ? dot + 1 : name;
  bool digits_only = true;
  for (const char* p = label; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') {
      digits_only = false;
      break;
    }
  }
  size_t length = strlen(label);
  if (!digits_only && out_size > 1 && length < out_size - 1) {
    memcpy(out, label, length + 1);
  }
  return 0;
}

int oid_text(char* out, const char* name, size_t out_size) {
  if (out_size > 0) out[0] = '\0';
  uint32_t* oid = nullptr;
  uint32_t count = 0;
  if (OVsnmpOidFromName(&oid, &count, name) == 0) return 1;
  if (out_size > 0 && OVsnmpOidToStr(oid, count, out, out_size) == nullptr) out[0] = '\0';
  OVsnmpFree(oid);
  size_t length = strlen(name);
  if (length > 0 && name[length - 1] == '.' && out_size > 0) {
    size_t used = strlen(out);
    if (used + 1 < out_size) {
      out[used] = '.';
      out[used + 1] = '\0';
    }
  }
  return 0;
}
