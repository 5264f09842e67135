#include "tools/sonarbox/snmp_link.h"

#include "snmp/snmp.h"

namespace {

// What a caller sees when the layer hands back no text at all (a set whose request got
// no answer): an empty text whose second byte is also a terminator, like a failure text.
const char no_text[2] = {'\0', '\0'};

}  // namespace

const char* link_get(const char* peer, uint32_t* oid) {
  const char* text = snmp_get(peer, oid, 0);
  return text != nullptr ? text : no_text;
}

void link_set_integer(const char* peer, uint32_t* oid, int32_t value) {
  // The layer reads the value through the set value cell, which holds its address.
  int32_t local_value = value;
  snmp_set_value = &local_value;
  snmp_set(peer, oid, &snmp_set_value, OVSNMP_INTEGER, 1);
  snmp_set_value = nullptr;
}

void link_set_octets(const char* peer, uint32_t* oid, const void* bytes, uint32_t length) {
  snmp_set_value = bytes;
  snmp_set(peer, oid, &snmp_set_value, OVSNMP_OCTETSTRING, length);
  snmp_set_value = nullptr;
}

uint32_t* link_oid_sysname() { return oid_sysname; }
uint32_t* link_oid_sysuptime() { return oid_sysuptime; }
uint32_t* link_oid_ping_entry() { return oid_ping_entry; }
