// Feeds arbitrary bytes to the map layer's readers: once as map event lines and once as
// the map database file.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/ovw.h"
#include "platform/ovw_internal.h"

namespace {

std::string installation;

void remove_installation() {
  if (installation.empty()) return;
  std::remove((installation + "/conf/mapdb.txt").c_str());
  rmdir((installation + "/conf").c_str());
  rmdir(installation.c_str());
}

bool prepare_installation() {
  if (!installation.empty()) return true;
  char pattern[] = "/tmp/vantrell-ovw-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  installation = pattern;
  if (mkdir((installation + "/conf").c_str(), 0700) != 0) return false;
  setenv("OV_PATH", installation.c_str(), 1);
  atexit(remove_installation);
  return true;
}

void check_name(const char* name) {
  size_t length = strnlen(name, OVW_NAME_MAX + 1);
  if (length == 0 || length > static_cast<size_t>(OVW_NAME_MAX)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // Event lines.
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // Event lines are read as C strings, so a line ends at a NUL byte.
    std::string_view line = text.substr(start, end - start);
    line = line.substr(0, std::min(line.size(), line.find('\0')));
    MSG msg;
    if (ovw_parse_event_line(line, &msg) &&
        msg.kind == OVW_MSG_ACTION) {
      check_name(msg.action_name);
      check_name(msg.map.name);
    }
    start = end + 1;
  }

  // The same bytes as the map database.
  if (!prepare_installation()) return 0;
  FILE* f = std::fopen((installation + "/conf/mapdb.txt").c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  // A value with a NUL byte cannot be asked for as a text: leave those inputs unchecked.
  bool has_nul = std::memchr(data, 0, size) != nullptr;
  if (OVwDbInit() == 0 && !has_nul) {
    for (OVwFieldId field = 1; field <= 3; ++field) {
      for (OVwObjectId id = 1; id <= 3; ++id) {
        const char* value = OVwDbGetFieldStringValue(id, field);
        if (value == nullptr) continue;
        OVwFieldValue wanted{0, OVW_STRING_FIELD, value, 0};
        OVwFieldBinding binding{field, &wanted};
        OVwObjectIdList* list = OVwDbListObjectsByFieldValue(&binding);
        // The object the value came from must be among those found.
        bool found = false;
        for (int i = 0; list != nullptr && i < list->count; ++i) {
          found = found || list->object_ids[i] == id;
        }
        if (!found) abort();
        OVwDbFreeObjectIdList(list);
      }
    }
  }
  OVwDbDone();
  return 0;
}
