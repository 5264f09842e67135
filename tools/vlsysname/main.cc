// vlsysname object-id
//
// Prints the SNMP sysName of one object of the map database as a single word for use in
// file names: the run of blanks, double quotes and dots at its end is dropped, and every
// other blank or double quote becomes '_'. Prints nothing, and still ends with status 0,
// when there is no such name; there are no messages.
#include <cstdio>
#include <cstring>

#include "platform/ovw.h"

namespace {

// The name is worked on in a buffer of this size: up to 131 characters; a longer name
// is cut to that length.
constexpr size_t sysname_buffer_size = 132;

// The object id from its leading decimal digits; 0 (no object) when there are none or
// when they do not fit in 32 bits.
OVwObjectId parse_object_id(const char* text) {
  uint64_t value = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > UINT32_MAX) return 0;
  }
  return static_cast<OVwObjectId>(value);
}

// Walks the name from its end: blanks, double quotes and dots there are cut off; once a
// character of the name proper has been seen, blanks and double quotes become '_' and
// dots stay.
void clean_sysname(char* name) {
  char replacement = '\0';
  for (size_t i = std::strlen(name); i-- > 0;) {
    char c = name[i];
    if (c == ' ' || c == '"') {
      name[i] = replacement;
    } else if (c == '.') {
      if (replacement == '\0') name[i] = '\0';
    } else {
      replacement = '_';
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  char name[sysname_buffer_size] = "";
  if (argc == 2) {
    OVwObjectId id = parse_object_id(argv[1]);
    if (id != 0 && OVwDbInit() == 0) {
      OVwFieldId field = OVwDbFieldNameToFieldId("SNMP sysName");
      const char* value = OVwDbGetFieldStringValue(id, field);
      if (value != nullptr) {
        std::snprintf(name, sizeof name, "%s", value);
        clean_sysname(name);
      }
    }
  }
  std::fputs(name, stdout);
  OVwDbDone();
  return 0;
}
