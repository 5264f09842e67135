// The platform SNMP library: sessions to SNMP agents, request and response PDUs, blocking
// sends and MIB name resolution, spoken as SNMP version 2c over UDP (IPv4).
//
// Communities, port, timeout and retries of a session come from $OV_PATH/conf/ovsnmp.conf
// (OV_PATH unset: /opt/OV): lines of blank-separated fields
//     TARGET GET_COMMUNITY SET_COMMUNITY [PORT [TIMEOUT_MS [RETRIES]]]
// Lines starting with '#' and empty lines are ignored. TARGET is compared exactly with the
// peer text given to OVsnmpOpen, or is "*" for every peer without a line of its own; the
// first exact line wins, else the first "*" line. Without the file or a matching line:
// "public" / "private", port 161, 800 ms, 3 retries. Gets and get-nexts carry the get
// community, sets the set community.
//
// The layer prints nothing on either stream. Every failure leaves a code in OVsnmpErrno
// (below) and returns null or 0.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Codes left in OVsnmpErrno by a failed call, with their OVsnmpErrString texts ----
//
// 0          no error.
// 1 .. 5     never set by the layer itself: they are the agent error statuses tooBig,
//            noSuchName, badValue, readOnly, genErr, which a caller may store in
//            OVsnmpErrno; OVsnmpErrString names them.
// 6 .. 19    the layer's own codes (OVSNMP_ERR_*).
// 206 .. 218 an agent error status above 5 plus 200 (noAccess + 200 ... inconsistentName
//            + 200), as callers store them; OVsnmpErrString names them.
//
// An agent that answers with an error status is not a failure of OVsnmpBlockingSend: the
// response PDU is returned and its error_status member holds the agent's status
// (0 none, 1 tooBig, 2 noSuchName, 3 badValue, 4 readOnly, 5 genErr, 6 noAccess,
// 7 wrongType, ... 17 notWritable, 18 inconsistentName), error_index the binding's place.
enum {
  // No answer after every retry. The request PDU has been consumed (freed) by the layer;
  // this is the one failure of OVsnmpBlockingSend after which the caller must not free it.
  OVSNMP_ERR_TIMEOUT = 6,
  OVSNMP_ERR_BAD_SESSION = 7,    // null or closed session
  OVSNMP_ERR_BAD_PDU = 8,        // null PDU, unknown PDU type, or a PDU without bindings
  OVSNMP_ERR_BAD_OID = 9,        // null OID, count 0 or above OVSNMP_MAX_OID_LEN
  OVSNMP_ERR_BAD_VALUE = 10,     // unknown type tag, null value or bad value length
  OVSNMP_ERR_NO_MEMORY = 11,
  OVSNMP_ERR_UNKNOWN_HOST = 12,  // the peer text is neither an address nor a known host
  OVSNMP_ERR_OPEN = 13,          // the transport (UDP socket) could not be opened
  OVSNMP_ERR_SEND = 14,          // the request could not be encoded or sent
  OVSNMP_ERR_BAD_RESPONSE = 15,  // an answer that could not be decoded or matched
  OVSNMP_ERR_INIT = 16,          // the underlying SNMP library failed to start
  OVSNMP_ERR_BAD_ARGUMENT = 17,  // null pointer or zero size passed in
  OVSNMP_ERR_NO_NAME = 18,       // OVsnmpOidFromName: text is no OID nor known name
  OVSNMP_ERR_BUFFER = 19,        // output buffer too small (output truncated)
};

// Code of the last failed call (see above). Callers may clear it and store their own codes.
extern int OVsnmpErrno;

// ---- PDU types ----
constexpr int OVSNMP_GET_REQ = 0xA0;
constexpr int OVSNMP_GETNEXT_REQ = 0xA1;
constexpr int OVSNMP_RESPONSE = 0xA2;
constexpr int OVSNMP_SET_REQ = 0xA3;

// ---- Value type tags of a variable binding ----
constexpr uint8_t OVSNMP_INTEGER = 0x02;         // val.integer: one int32_t
constexpr uint8_t OVSNMP_OCTETSTRING = 0x04;     // val.string: val_len octets
constexpr uint8_t OVSNMP_NULL = 0x05;            // no value
constexpr uint8_t OVSNMP_OBJECTID = 0x06;        // val.objid: val_len sub-identifiers
constexpr uint8_t OVSNMP_UINTEGER = 0x07;        // val.unsigned32: one uint32_t
constexpr uint8_t OVSNMP_IPADDRESS = 0x40;       // val.string: four octets
constexpr uint8_t OVSNMP_COUNTER = 0x41;         // val.unsigned32
constexpr uint8_t OVSNMP_GAUGE = 0x42;           // val.unsigned32
constexpr uint8_t OVSNMP_TIMETICKS = 0x43;       // val.unsigned32
constexpr uint8_t OVSNMP_OPAQUE = 0x44;          // val.string: val_len octets
constexpr uint8_t OVSNMP_COUNTER64 = 0x46;       // val.counter64: one OVuint64
constexpr uint8_t OVSNMP_NOSUCHOBJECT = 0x80;    // exceptions in a response: no value
constexpr uint8_t OVSNMP_NOSUCHINSTANCE = 0x81;
constexpr uint8_t OVSNMP_ENDOFMIBVIEW = 0x82;

// Longest OID the layer accepts or returns.
constexpr uint32_t OVSNMP_MAX_OID_LEN = 128;

// Session flag bit 8: the session is used for blocking sends only (no callback is ever
// run). Callers set it right after OVsnmpOpen; it changes nothing else.
constexpr uint16_t OVSNMP_FLAG_BLOCKING_ONLY = 8;

typedef uint64_t OVuint64;

// Value of a binding: the member to read follows the type tag (see the tags above). All
// members are the same pointer into storage the binding owns.
union OVsnmpValue {
  void* raw;
  int32_t* integer;
  uint32_t* unsigned32;
  uint8_t* string;
  uint32_t* objid;
  OVuint64* counter64;
};

// One variable binding. A caller may overwrite type and val_len of a received binding
// (for example to read an answer as an octet string); freeing does not depend on them.
struct OVsnmpVarBind {
  OVsnmpVarBind* next_variable;  // next binding of the PDU, or null
  uint32_t* oid;                 // sub-identifiers
  uint32_t oid_length;           // their count
  uint8_t type;                  // value type tag
  OVsnmpValue val;               // null for OVSNMP_NULL and the exceptions
  uint32_t val_len;              // octets (strings), sub-identifiers (OIDs), 4 or 8 else
  size_t val_storage;            // bytes owned at val.raw (layer's bookkeeping)
};

struct OVsnmpPdu {
  int32_t command;               // PDU type
  uint8_t peer_address[4];       // response: IPv4 address of the answering agent
  int32_t request_id;
  int32_t error_status;          // response: the agent's error status, 0 when none
  int32_t error_index;           // response: place (from 1) of the binding in error
  OVsnmpVarBind* variables;      // first binding, or null
};

struct OVsnmpSession;
// Callback for asynchronous use; this layer only sends blocking and never calls it.
typedef void (*OVsnmpCallback)(int reason, OVsnmpSession* session, OVsnmpPdu* pdu,
                               void* callback_data);

constexpr size_t OVSNMP_COMMUNITY_SIZE = 256;
constexpr size_t OVSNMP_PEER_SIZE = 256;

struct OVsnmpSession {
  char peer_name[OVSNMP_PEER_SIZE];            // peer text as passed to OVsnmpOpen
  uint8_t peer_address[4];                     // resolved IPv4 address
  uint16_t flags;                              // OVSNMP_FLAG_* bits
  uint16_t remote_port;
  int retries;
  int timeout_ms;
  char get_community[OVSNMP_COMMUNITY_SIZE];
  char set_community[OVSNMP_COMMUNITY_SIZE];
  OVsnmpCallback callback;
  void* callback_data;
  void* transport;                             // the layer's own connection state
};

// Opens a session to peer (dotted IPv4 address or host name; text that is neither, e.g.
// with blanks or empty labels, is refused as an unknown host without a name lookup). A null or empty community
// takes the communities from ovsnmp.conf (a non-empty one is used for gets and sets);
// retries, timeout (ms) and remote_port below 0, and ports of 65535, take the
// ovsnmp.conf values; the local port is always chosen by the system. Returns the session,
// or null with OVsnmpErrno set (OVSNMP_ERR_UNKNOWN_HOST, OVSNMP_ERR_OPEN, ...).
OVsnmpSession* OVsnmpOpen(const char* community, const char* peer, int retries,
                          int timeout, int local_port, int remote_port,
                          OVsnmpCallback callback, void* callback_data);

// A new empty request PDU of the given type (get, get-next, set), or null.
OVsnmpPdu* OVsnmpCreatePdu(int type);

// Appends a binding with a null value; returns it, or null with OVsnmpErrno set.
OVsnmpVarBind* OVsnmpAddNullVarBind(OVsnmpPdu* pdu, const uint32_t* oid, uint32_t count);

// Appends a binding of the given type. value_cell points to a cell holding the value's
// address; the value is copied. value_length: ignored for the integer types (4 bytes are
// read) and Counter64 (8 bytes), the octet count for strings and Opaque, 4 for an
// IpAddress, the sub-identifier count for an OID. Returns the binding, or null.
OVsnmpVarBind* OVsnmpAddTypedVarBind(OVsnmpPdu* pdu, const uint32_t* oid, uint32_t count,
                                     uint8_t type, const void* const* value_cell,
                                     uint32_t value_length);

// Sends the request and waits for the answer (timeout and retries of the session).
// Returns the response PDU (the caller frees it; the request has been freed), or null
// with OVsnmpErrno set; the request then still belongs to the caller unless the code is
// OVSNMP_ERR_TIMEOUT (6).
OVsnmpPdu* OVsnmpBlockingSend(OVsnmpSession* session, OVsnmpPdu* pdu);

// Frees a PDU and its bindings (null is ignored).
void OVsnmpFreePdu(OVsnmpPdu* pdu);

// Closes a session and frees it. Returns 0, or -1 for a null session.
int OVsnmpClose(OVsnmpSession* session);

// Text for a code of OVsnmpErrno (see the table above); never null. Unknown codes give
// "Unknown SNMP error N" in a buffer that the next such call overwrites.
const char* OVsnmpErrString(int code);

// Parses a dotted numeric OID ("1.3.6.1.2.1.1.5.0"; a leading dot, one final dot and
// trailing blanks allowed) or, where MIB files are installed, a MIB name. On success stores a new array
// (release it with OVsnmpFree) and its count, and returns 1; else 0 with OVsnmpErrno set.
int OVsnmpOidFromName(uint32_t** oid, uint32_t* count, const char* name);

// Writes the dotted numeric form ("1.3.6.1") into buffer, truncated to fit and always
// terminated. Returns buffer, or null for bad arguments (OVsnmpErrno set).
char* OVsnmpOidToStr(const uint32_t* oid, uint32_t count, char* buffer, size_t size);

// Writes the symbolic name of the OID into buffer, its last dotted label the name of the
// object (plus any instance), e.g. "...system.sysName.0". Without a known MIB name the
// labels are the numbers themselves ("1.3.6.1.2.1.1.5.0"), so the last label is digits.
// Returns buffer, or null (OVsnmpErrno set).
char* OVsnmpOidToName(const uint32_t* oid, uint32_t count, char* buffer, size_t size);

// Frees memory the layer handed out (OID arrays of OVsnmpOidFromName). Null is ignored.
void OVsnmpFree(void* memory);

// Room OVuint64ToStr may write: 64 binary digits, a prefix of up to 15 bytes, terminator.
constexpr size_t OVUINT64_STR_SIZE = 80;

// Writes prefix (cut to 15 bytes; null counts as empty) and then the counter's digits in
// the given base (2 to 16, else 10; upper-case letters) into buffer, which must hold
// OVUINT64_STR_SIZE bytes. Returns buffer.
char* OVuint64ToStr(char* buffer, const OVuint64* value, int base, const char* prefix);
