// Device file lookup.
#include "common/device.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "common/settings.h"
#include "common/text.h"

namespace {

// Reads a sign and decimal digits from the start of text, up to the first other character
// or the end; 0 without digits. Clamped to the 32-bit range.
int32_t leading_integer(const char* text, const char* end) {
  bool negative = false;
  if (text < end && (*text == '-' || *text == '+')) {
    negative = *text == '-';
    ++text;
  }
  long long v = 0;
  while (text < end && *text >= '0' && *text <= '9') {
    // Digits stop adding once v passes INT32_MAX, so v never exceeds ten times INT32_MAX plus 9
    // and long long cannot overflow; "99999999999" ends far above the range and is clamped to
    // INT32_MAX, while "-2147483648" lands exactly on INT32_MIN.
    if (v <= INT32_MAX) v = v * 10 + (*text - '0');
    ++text;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Splits an entry line (line end removed) into its key and type.
int32_t entry_type(char* line) {
  // Without a space the whole line is the key and the type is 0. Only the text between the first
  // and second space is read, so "5  7" has an empty type field and gives 0.
  char* space = strchr(line, ' ');
  if (space == nullptr) return 0;
  *space = '\0';  // the key ends here
  const char* type = space + 1;
  const char* type_end = strchr(type, ' ');
  if (type_end == nullptr) type_end = type + strlen(type);
  return leading_integer(type, type_end);
}

void clear_result(device_entry* entry) {
  entry->address[0] = '\0';
  entry->instance[0] = '\0';
  entry->type = 0;
}

}  // namespace

int find_device_entry(char* request, device_entry* entry) {
  // The results are cleared before the bars are checked, so even device_not_request leaves *entry
  // empty; the request is written to only once both bars are known to exist.
  entry->device = entry->key = entry->sub = "";
  clear_result(entry);

  char* first = strchr(request, '|');
  char* second = first != nullptr ? strchr(first + 1, '|') : nullptr;
  if (second == nullptr) return device_not_request;
  *first = '\0';
  *second = '\0';
  entry->device = request;
  entry->key = first + 1;
  entry->sub = second + 1;

  char path[4096];
  int n = snprintf(path, sizeof path, "%s%s.mst", settings.devcfgdir, entry->device);
  struct stat st;
  // A path too long for the buffer counts as missing, just like a failed stat.
  if (n < 0 || static_cast<size_t>(n) >= sizeof path || stat(path, &st) != 0) {
    print_page("Config file is not available\n");
    return device_failed;
  }
  if (st.st_size < 10) {
    print_page("Config file is too small\n");
    return device_failed;
  }
  // This check comes after the size checks, so "|k|" still looks up devcfgdir + ".mst" and can
  // print those messages.
  if (entry->device[0] == '\0' || entry->key[0] == '\0') return device_failed;

  FILE* f = fopen(path, "rb");
  if (f == nullptr) {
    printf("Could not open '%s'\n", path);
    return device_failed;
  }
  char address[device_address_size];
  // fgets stops after 16 characters, and the rest of a longer first line is then read by the loop
  // below as an entry line.
  if (fgets(address, sizeof address, f) == nullptr) {
    print_page("Config file is empty\n");
    fclose(f);
    return device_failed;
  }
  strip_newline(address);

  char line[config_line_size];
  int32_t type = 0;
  bool found = false;
  // Every line is a candidate, sub-instance lines of earlier lists included; the first whose key
  // equals entry->key wins, and type keeps that line's value.
  while (fgets(line, sizeof line, f) != nullptr) {
    strip_newline(line);
    type = entry_type(line);
    if (strcmp(line, entry->key) == 0) {
      found = true;
      break;
    }
  }
  if (!found) {
    fclose(f);
    return device_failed;
  }

  if (type == device_generic) {
    found = false;
    // Only the list right after the matched entry is searched, so a later entry with the same key
    // is never reached. The final character is dropped even when it is no line end, which turns an
    // unterminated last line "ab" into "a".
    while (fgets(line, sizeof line, f) != nullptr) {
      size_t length = strlen(line);
      if (length <= 1) break;  // an empty line ends the list
      line[length - 1] = '\0';  // the last character is taken as the line end
      char* space = strchr(line, ' ');
      if (space != nullptr) *space = '\0';
      if (strcmp(line, entry->sub) == 0) {
        found = true;
        break;
      }
    }
    fclose(f);
    if (!found) return device_failed;
    snprintf(entry->instance, sizeof entry->instance, "%s.%s", entry->key, entry->sub);
  } else {
    fclose(f);
    snprintf(entry->instance, sizeof entry->instance, "%s", entry->key);
  }
  // sizeof address equals the size of entry->address, so the whole buffer is copied, terminator
  // included.
  memcpy(entry->address, address, sizeof address);
  entry->type = type;
  return device_found;
}
