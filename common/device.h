// Device files: devcfgdir + device name + ".mst". Line 1 holds the device's IPv4 address
// text; every further line is an entry "key type [rest]", and a type -1 entry is followed
// by its list of sub-instances, one a line, up to an empty line.
#pragma once

#include <cstddef>
#include <cstdint>

// Line 1 is read at most this many characters at a time (plus terminator).
constexpr int device_address_size = 17;
// Room for an instance text: key "." sub, each at most one 1023-character line.
constexpr int device_instance_size = 2048;

// Entry types with a meaning of their own; any other value is read as an interface with
// octet and error counters (type 0).
enum device_entry_type : int32_t {
  device_interface = 0,
  device_interface_octets = 1,
  device_cpu = 2,
  device_channel_pair = 3,
  device_generic = -1,
  device_skipped_3 = -3,
  device_skipped_4 = -4,
};

// A request "device|key|sub" resolved against its device file. device, key and sub point
// into the caller's request text, which find_device_entry splits in place.
struct device_entry {
  const char* device;
  const char* key;
  const char* sub;  // may be empty and may itself hold '|'
  char address[device_address_size];    // line 1 without its line end
  char instance[device_instance_size];  // key, or key "." sub for a type -1 entry
  int32_t type;
};

// Results of find_device_entry.
enum {
  device_found = 0,
  device_failed = 1,      // nothing usable (messages as documented), nothing left open
  device_not_request = 2  // fewer than two '|': the text is no request and is unchanged
};

// Looks a request up in its device file. Prints "Config file is not available\n",
// "Config file is too small\n" (under 10 bytes) and "Config file is empty\n" as pages
// (print_page), "Could not open '%s'\n" on standard output; an empty device or key, a
// missing entry or sub-instance fail silently. On failure *entry holds no partial result
// (pointers into the request, empty texts, type 0).
int find_device_entry(char* request, device_entry* entry);
