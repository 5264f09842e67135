// The few SNMP operations the ping reporter needs, expressed over the access layer. Each
// call leaves OVsnmpErrno as the layer does (0 after success, non-zero after a failure),
// and each returned text lives in the layer's value buffer until the next SNMP call.
#pragma once

#include <cstdint>

#include "platform/ovsnmp.h"

// Plain get of one variable. Never null: a failed read gives a text that reads as empty.
const char* link_get(const char* peer, uint32_t* oid);
// Set of an INTEGER (type tag 2, value length 1).
void link_set_integer(const char* peer, uint32_t* oid, int32_t value);
// Set of an OCTET STRING of exactly length bytes (type tag 4).
void link_set_octets(const char* peer, uint32_t* oid, const void* bytes, uint32_t length);

// The access layer's fixed OID arrays (element 0 holds the count).
uint32_t* link_oid_sysname();
uint32_t* link_oid_sysuptime();
uint32_t* link_oid_ping_entry();
