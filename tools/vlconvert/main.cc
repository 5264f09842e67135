// vlconvert: brings the round-robin files of device instances up to date from the
// collector's data files, one conversion request "device|key|sub" at a time, or for every
// entry of every device file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "collect/convert.h"
#include "common/device.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/dirlist.h"

namespace {

int usage() {
  fprintf(stderr,
          "usage: vlconvert DEVICE|KEY|SUB ...\n"
          "       vlconvert --all\n"
          "Converts the collected data of each device instance named by a request (KEY is the\n"
          "entry of the device file DEVICE.mst; SUB the sub-instance of a generic entry or the\n"
          "base channel of a pair of channels, else empty), or of every entry of every device\n"
          "file, into its round-robin file.\n");
  return 1;
}

bool is_request(const char* text) {
  const char* first = strchr(text, '|');
  return first != nullptr && strchr(first + 1, '|') != nullptr;
}

// The type field of an entry line: a sign and digits after the first space, 0 without.
long entry_type(const char* type) {
  bool negative = *type == '-';
  if (*type == '-' || *type == '+') ++type;
  long v = 0;
  while (*type >= '0' && *type <= '9' && v < 1000000) v = v * 10 + (*type++ - '0');
  return negative ? -v : v;
}

// Appends the requests of every convertible entry of one device file: "device|key|" for
// an interface, CPU or pair-of-channels entry, "device|label|sub" for every sub-instance of
// a generic entry. Entries of types -3 and -4 are passed over. The file is read the way
// the entry lookup reads it. Returns 0, or 1 when the file cannot be opened.
int device_requests(const std::string& device, std::vector<std::string>* requests) {
  std::string path = std::string(settings.devcfgdir) + device + ".mst";
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) {
    printf("Could not open '%s'\n", path.c_str());
    return 1;
  }
  char address[device_address_size];
  char line[config_line_size];
  if (fgets(address, sizeof address, file) != nullptr) {
    while (fgets(line, sizeof line, file) != nullptr) {
      strip_newline(line);
      char* space = strchr(line, ' ');
      long type = 0;
      if (space != nullptr) {
        *space = '\0';
        type = entry_type(space + 1);
      }
      const std::string key = line;
      // A key holding '|' could not be named in a request.
      if (key.empty() || key.find('|') != std::string::npos) continue;
      if (type == device_skipped_3 || type == device_skipped_4) continue;
      if (type != device_generic) {
        requests->push_back(device + "|" + key + "|");
        continue;
      }
      while (fgets(line, sizeof line, file) != nullptr) {
        size_t length = strlen(line);
        if (length <= 1) break;   // an empty line ends the list
        line[length - 1] = '\0';  // the last character is the line end
        char* blank = strchr(line, ' ');
        if (blank != nullptr) *blank = '\0';
        requests->push_back(device + "|" + key + "|" + line);
      }
    }
  }
  fclose(file);
  return 0;
}

// The requests of every device file in devcfgdir, in byte order of the file names.
int all_requests(std::vector<std::string>* requests) {
  std::string pattern = std::string(settings.devcfgdir) + "*.mst";
  dir_listing listing;
  if (dirlist_open(&listing, pattern.c_str()) != 0) {
    printf("Could not open '%s'\n", settings.devcfgdir);
    return 1;
  }
  int status = 0;
  constexpr char suffix[] = ".mst";
  constexpr size_t suffix_length = sizeof suffix - 1;
  while (const char* name = dirlist_next(&listing)) {
    size_t length = strlen(name);
    if (length <= suffix_length || strcmp(name + length - suffix_length, suffix) != 0) continue;
    std::string device(name, length - suffix_length);
    if (device.find('|') != std::string::npos) continue;
    if (device_requests(device, requests) != 0) status = 1;
  }
  dirlist_close(&listing);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const bool all = strcmp(argv[1], "--all") == 0;
  if (all && argc != 2) return usage();
  if (!all) {
    for (int i = 1; i < argc; ++i) {
      if (!is_request(argv[i])) return usage();
    }
  }

  load_settings(argv[0]);
  print_settings();
  if (getenv("QUERY_STRING") == nullptr) plain_warnings();

  std::vector<std::string> requests;
  int status = 0;
  if (all) {
    status = all_requests(&requests);
  } else {
    requests.assign(argv + 1, argv + argc);
  }

  std::set<std::string> done;
  for (const std::string& request : requests) {
    if (!done.insert(request).second) continue;  // a key listed twice is converted once
    int cf_mask = 0;
    if (convert_variable(nullptr, nullptr, request.c_str(), 0, 0, &cf_mask) != 0) status = 1;
  }
  fflush(stdout);
  return status;
}
