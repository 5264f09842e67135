// Small text and page helpers shared by the package's operations.
#include "common/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/settings.h"

// The default decoration is an HTML red font and a line break; plain_warnings replaces both.
const char* warning_prefix = "<FONT COLOR=\"#FF0000\">";
const char* warning_suffix = "</FONT><BR>";

// Shared by duration_text and the other short formatting operations of the library.
char format_buffer[format_buffer_size];

// It returns length - 1 whether or not a line feed was removed, so "abc" gives 2 and "" gives -1.
int strip_newline(char* text) {
  int length = static_cast<int>(strlen(text));
  if (length > 0 && text[length - 1] == '\n') text[length - 1] = '\0';
  return length - 1;
}

// The terminator written where the scan stops lets the caller read the field in place and continue
// from the returned index. For "ab,c", start 0 stops at 2 and returns 3.
int cut_field(char* text, int start, int limit, char c) {
  int i = start;
  while (text[i] != c && i < limit) ++i;
  text[i] = '\0';
  return i + 1;
}

// A lone "-" is rejected because nothing follows the skipped sign.
int is_integer(const char* text) {
  if (*text == '-') ++text;
  if (*text == '\0') return 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return 0;
  }
  return 1;
}

void print_page(const char* message) {
  // Only the presence of QUERY_STRING counts, so even an empty value prints the CGI header.
  if (getenv("QUERY_STRING") != nullptr) {
    fputs("Content-type: text/html\n\n<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN//2.0\">\n",
          stdout);
  }
  printf("<HTML>\n%s\n</HTML>\n", message);
}

// Example: 200000 gives days 2, hours 27200/3600 = 7, minutes 2000/60 = 33 and seconds 20, which
// prints as "2 days, 7:33:20".
const char* duration_text(uint32_t seconds) {
  uint32_t days = seconds / 86400u;
  uint32_t hours = (seconds % 86400u) / 3600u;
  uint32_t minutes = (seconds % 3600u) / 60u;
  uint32_t secs = seconds % 60u;
  if (days == 0) {
    snprintf(format_buffer, sizeof format_buffer, "%u Hrs %02u Mins %02u Secs", hours, minutes,
             secs);
  } else if (days == 1) {
    snprintf(format_buffer, sizeof format_buffer, "%u day, %u:%02u:%02u", days, hours, minutes,
             secs);
  } else {
    snprintf(format_buffer, sizeof format_buffer, "%u days, %u:%02u:%02u", days, hours,
             minutes, secs);
  }
  return format_buffer;
}

// dest is cleared first so that every 0 return leaves it "". Only delimiter[0] splits. An empty
// delimiter makes the whole text field 0, and any higher field is missing.
int get_field(char* dest, size_t dest_size, const char* text, const char* delimiter, int n) {
  if (dest_size > 0) dest[0] = '\0';
  if (n < 0) return 0;
  const char sep = delimiter[0];
  const char* field = text;
  for (int i = 0; i < n; ++i) {
    const char* next = sep != '\0' ? strchr(field, sep) : nullptr;
    if (next == nullptr) return 0;
    field = next + 1;
  }
  const char* end = sep != '\0' ? strchr(field, sep) : nullptr;
  size_t length = end != nullptr ? static_cast<size_t>(end - field) : strlen(field);
  if (dest_size > 0) {
    if (length > dest_size - 1) length = dest_size - 1;
    memcpy(dest, field, length);
    dest[length] = '\0';
  }
  return 1;
}

void plain_warnings() {
  warning_prefix = "";
  warning_suffix = "\n";
}

namespace {
// Bytes outside 0x21..0x7A are always encoded, as are the listed punctuation bytes; everything
// else is copied as is.
bool needs_encoding(unsigned char b) {
  if (b < 0x21 || b > 0x7A) return true;
  switch (b) {
    case 0x22: case 0x23: case 0x25: case 0x26: case 0x2B: case 0x3A: case 0x3B:
    case 0x3C: case 0x3D: case 0x3E: case 0x3F: case 0x40: case 0x5B: case 0x5C:
    case 0x5D: case 0x5E: case 0x60:
      return true;
    default:
      return false;
  }
}
// It is sized for every one of the limit's bytes becoming three characters, plus the terminator.
char url_buffer[url_encode_limit * 3 + 1];
}  // namespace

// The returned buffer is overwritten by the next call.
const char* url_encode(const char* text) {
  static const char hex[] = "0123456789ABCDEF";
  size_t out = 0;
  for (size_t i = 0; i < url_encode_limit && text[i] != '\0'; ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (needs_encoding(b)) {
      url_buffer[out++] = '%';
      url_buffer[out++] = hex[b >> 4];
      url_buffer[out++] = hex[b & 0x0F];
    } else {
      url_buffer[out++] = static_cast<char>(b);
    }
  }
  url_buffer[out] = '\0';
  return url_buffer;
}

int reset_collect_file() {
  // Opening with "wb" truncates an existing file to zero bytes or creates a new one.
  FILE* f = fopen(settings.collectfile, "wb");
  if (f == nullptr) {
    printf("Could not open '%s'\n", settings.collectfile);
    return 1;
  }
  fclose(f);
  return 0;
}
