// The platform SNMP library over net-snmp (first cut: every call fails cleanly).
#include "platform/ovsnmp.h"

#include <cstdio>
#include <cstdlib>

int OVsnmpErrno = 0;

OVsnmpSession* OVsnmpOpen(const char*, const char*, int, int, int, int, OVsnmpCallback, void*) {
  OVsnmpErrno = OVSNMP_ERR_OPEN;
  return nullptr;
}
OVsnmpPdu* OVsnmpCreatePdu(int) {
  OVsnmpErrno = OVSNMP_ERR_NO_MEMORY;
  return nullptr;
}
OVsnmpVarBind* OVsnmpAddNullVarBind(OVsnmpPdu*, const uint32_t*, uint32_t) {
  OVsnmpErrno = OVSNMP_ERR_BAD_PDU;
  return nullptr;
}
OVsnmpVarBind* OVsnmpAddTypedVarBind(OVsnmpPdu*, const uint32_t*, uint32_t, uint8_t,
                                     const void* const*, uint32_t) {
  OVsnmpErrno = OVSNMP_ERR_BAD_PDU;
  return nullptr;
}
OVsnmpPdu* OVsnmpBlockingSend(OVsnmpSession*, OVsnmpPdu*) {
  OVsnmpErrno = OVSNMP_ERR_BAD_SESSION;
  return nullptr;
}
void OVsnmpFreePdu(OVsnmpPdu*) {}
int OVsnmpClose(OVsnmpSession*) { return -1; }
const char* OVsnmpErrString(int) { return "SNMP error"; }
int OVsnmpOidFromName(uint32_t**, uint32_t*, const char*) {
  OVsnmpErrno = OVSNMP_ERR_NO_NAME;
  return 0;
}
char* OVsnmpOidToStr(const uint32_t*, uint32_t, char*, size_t) { return nullptr; }
char* OVsnmpOidToName(const uint32_t*, uint32_t, char*, size_t) { return nullptr; }
void OVsnmpFree(void* memory) { free(memory); }
char* OVuint64ToStr(char* buffer, const OVuint64* value, int, const char*) {
  snprintf(buffer, OVUINT64_STR_SIZE, "%llu", static_cast<unsigned long long>(*value));
  return buffer;
}
