// The platform SNMP library over net-snmp: the layer's own session, PDU and binding
// records are translated to net-snmp's on every send, and answers back into ours.
#include "platform/ovsnmp.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Set by each call of this layer that fails. No call here ever resets it, so it holds the last
// failure until another one replaces it.
int OVsnmpErrno = 0;

namespace {

// Built-in parameters, used when ovsnmp.conf is absent or names neither the peer nor "*". A
// matching line that leaves out optional fields, or holds invalid ones, keeps these values for
// them.
constexpr char default_get_community[] = "public";
constexpr char default_set_community[] = "private";
constexpr int default_port = 161;
// In milliseconds; OVsnmpOpen multiplies by 1000 to get net-snmp's microsecond timeout, so 800
// becomes 800000.
constexpr int default_timeout_ms = 800;
constexpr int default_retries = 3;
// Includes the newline and the terminator, so a line of up to 1022 characters before its newline
// is read whole.
constexpr size_t conf_line_size = 1024;

// Shared by start_library: the first call sets library_started and decides library_failed, and
// every later call just returns the stored outcome.
bool library_started = false;
bool library_failed = false;

// Starts net-snmp once: no configuration or persistent files of its own (ours is
// ovsnmp.conf), and every log message it would print is discarded, so that nothing reaches
// standard output or standard error.
bool start_library() {
  if (library_started) return !library_failed;
  library_started = true;
  netsnmp_log_handler* quiet = netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
  if (quiet == nullptr) {
    // Without a handler net-snmp falls back to standard error: refuse instead.
    library_failed = true;
    return false;
  }
  // These switches are set before init_snmp so that it starts without reading any configuration or
  // persistent state.
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_CONFIG_LOAD, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
  // With warnings and errors turned off, unreadable or broken MIB files produce no messages.
  netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, 0);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_ERRORS, 0);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_QUICK_PRINT, 0);
  // Full OID output is what OVsnmpOidToName relies on for its dotted name form.
  netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_OID_OUTPUT_FORMAT,
                     NETSNMP_OID_OUTPUT_FULL);
  init_snmp("ovsnmp");
  // init_snmp may reset the output format from its (disabled) configuration: set it again.
  netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_OID_OUTPUT_FORMAT,
                     NETSNMP_OID_OUTPUT_FULL);
  return true;
}

// Copies at most size − 1 bytes and always terminates the copy: size 4 with "public" gives "pub".
// Size 0 leaves dest untouched.
void copy_text(char* dest, size_t size, const char* text) {
  if (size == 0) return;
  size_t n = strnlen(text, size - 1);
  memcpy(dest, text, n);
  dest[n] = '\0';
}

// ---- ovsnmp.conf ----

struct peer_parameters {
  // Communities longer than OVSNMP_COMMUNITY_SIZE − 1 are cut short by copy_text.
  char get_community[OVSNMP_COMMUNITY_SIZE];
  char set_community[OVSNMP_COMMUNITY_SIZE];
  int port;
  int timeout_ms;
  int retries;
};

void default_parameters(peer_parameters* p) {
  copy_text(p->get_community, sizeof p->get_community, default_get_community);
  copy_text(p->set_community, sizeof p->set_community, default_set_community);
  p->port = default_port;
  p->timeout_ms = default_timeout_ms;
  p->retries = default_retries;
}

// Reads a non-negative decimal number no greater than max; false when the text is not one.
bool read_number(const char* text, long max, int* out) {
  // Requiring a leading digit refuses "-1", "+5" and " 5", all of which strtol would accept.
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  // The *end test refuses trailing text such as "161x", and errno catches values too large for
  // long. With max 65535, "65536" fails and the port keeps its default.
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = static_cast<int>(v);
  return true;
}

// Splits a line into at most max_fields blank- or tab-separated fields, in place.
int split_fields(char* line, char** fields, int max_fields) {
  // For example, "host pub priv 161\n" gives 4 fields. With max_fields 6, a line of seven or more
  // fields returns 7, so the caller can tell it from a full line.
  int n = 0;
  char* p = line;
  while (*p != '\0') {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p == '\0') break;
    if (n == max_fields) return n + 1;  // too many fields: report it
    fields[n++] = p;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
    // The separator is replaced with a terminator in place, so each field points into line and
    // lives only as long as line does.
    if (*p != '\0') *p++ = '\0';
  }
  return n;
}

// Applies the fields of one configuration line; fields that are not valid numbers keep
// the defaults.
void apply_line(char** fields, int n, peer_parameters* p) {
  // Fields 1 and 2 are always present, because lookup_parameters passes only lines of 3 to 6
  // fields.
  copy_text(p->get_community, sizeof p->get_community, fields[1]);
  copy_text(p->set_community, sizeof p->set_community, fields[2]);
  int v = 0;
  // Port 0 passes read_number but fails v > 0; 70000 fails the bound; either way the earlier port
  // stays.
  if (n > 3 && read_number(fields[3], 65535, &v) && v > 0) p->port = v;
  // Bounded so that the later conversion to microseconds (× 1000) cannot go past INT_MAX.
  if (n > 4 && read_number(fields[4], INT_MAX / 1000, &v)) p->timeout_ms = v;
  // Retries are accepted from 0 through 100.
  if (n > 5 && read_number(fields[5], 100, &v)) p->retries = v;
}

void installation_dir(char* out, size_t size) {
  const char* ov_path = getenv("OV_PATH");
  if (ov_path == nullptr) ov_path = "/opt/OV";
  copy_text(out, size, ov_path);
  // Trailing slashes are trimmed so the conf path joins cleanly: "/opt/OV//" becomes "/opt/OV",
  // while a lone "/" is kept.
  size_t n = strlen(out);
  while (n > 1 && out[n - 1] == '/') out[--n] = '\0';
}

// Parameters for a peer from $OV_PATH/conf/ovsnmp.conf: the first line naming the peer
// exactly, else the first "*" line, else the built-in defaults. Lines longer than the
// line buffer are ignored whole.
void lookup_parameters(const char* peer, peer_parameters* out) {
  default_parameters(out);
  char dir[PATH_MAX];
  installation_dir(dir, sizeof dir);
  char path[PATH_MAX + 32];
  // PATH_MAX + 32 leaves room for the suffix after a directory as long as PATH_MAX − 1; snprintf
  // would cut anything longer.
  snprintf(path, sizeof path, "%s/conf/ovsnmp.conf", dir);
  FILE* f = fopen(path, "rb");
  // Without the file the defaults stand.
  if (f == nullptr) return;
  peer_parameters wildcard;
  bool have_wildcard = false;
  char line[conf_line_size];
  bool continuation = false;  // inside an overlong line
  while (fgets(line, sizeof line, f) != nullptr) {
    size_t len = strlen(line);
    // A chunk without its newline that is not at end of file belongs to an overlong line. That
    // chunk and every following one, up to and including the chunk holding the newline, are
    // skipped. A last line without a newline at end of file counts as complete.
    bool complete = len > 0 && line[len - 1] == '\n';
    bool skip = continuation || (!complete && !feof(f));
    continuation = !complete && !feof(f);
    if (skip) continue;
    // Only a '#' in the first column marks a comment.
    if (line[0] == '#') continue;
    char* fields[6];
    int n = split_fields(line, fields, 6);
    // Name, get community and set community, then optional port, timeout and retries; shorter or
    // longer lines are skipped.
    if (n < 3 || n > 6) continue;
    // An exact match returns at once, even when a "*" line came earlier.
    if (strcmp(fields[0], peer) == 0) {
      apply_line(fields, n, out);
      fclose(f);
      return;
    }
    // Only the first "*" line counts. It starts from the defaults, so its missing fields keep
    // them.
    if (!have_wildcard && strcmp(fields[0], "*") == 0) {
      default_parameters(&wildcard);
      apply_line(fields, n, &wildcard);
      have_wildcard = true;
    }
  }
  fclose(f);
  // The wildcard applies only when no line named the peer exactly.
  if (have_wildcard) *out = wildcard;
}

// True when text has the form of a host name: labels of letters, digits, '-' and '_', each
// 1 to 63 characters, 253 at most in all, an optional final dot. Anything else is refused
// before a name service is asked.
bool host_name_form(const char* text) {
  size_t total = strlen(text);
  // 254 characters are accepted only as a 253-character name with a final dot; the last line
  // checks that.
  if (total == 0 || total > 254) return false;
  size_t label = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    char c = *p;
    if (c == '.') {
      // An empty label, from a leading dot or from "a..b", is refused.
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok || ++label > 63) return false;
  }
  // "host." with its final dot passes, since the dot closes a non-empty label and the name stays
  // under 254 characters.
  return total <= 253 || text[total - 1] == '.';
}

// Resolves a dotted address or a host name to IPv4 octets.
bool resolve_peer(const char* peer, uint8_t address[4]) {
  struct in_addr a;
  if (inet_pton(AF_INET, peer, &a) == 1) {
    memcpy(address, &a.s_addr, 4);
    return true;
  }
  // Texts that do not have a host name's form are refused without any lookup.
  if (!host_name_form(peer)) return false;
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  struct addrinfo* result = nullptr;
  if (getaddrinfo(peer, nullptr, &hints, &result) != 0 || result == nullptr) return false;
  bool found = false;
  for (struct addrinfo* r = result; r != nullptr; r = r->ai_next) {
    // The first IPv4 result is taken; checking ai_addrlen first keeps the memcpy within the
    // returned address.
    if (r->ai_family == AF_INET && r->ai_addrlen >= sizeof(struct sockaddr_in)) {
      struct sockaddr_in sin;
      memcpy(&sin, r->ai_addr, sizeof sin);
      memcpy(address, &sin.sin_addr.s_addr, 4);
      found = true;
      break;
    }
  }
  freeaddrinfo(result);
  return found;
}

// ---- bindings ----

bool known_pdu_type(int type) {
  // RESPONSE is accepted here, but OVsnmpBlockingSend refuses to send it, so such a PDU can be
  // built but not sent.
  return type == OVSNMP_GET_REQ || type == OVSNMP_GETNEXT_REQ || type == OVSNMP_SET_REQ ||
         type == OVSNMP_RESPONSE;
}

bool valid_oid(const uint32_t* oid, uint32_t count) {
  // Keeping count at or below OVSNMP_MAX_OID_LEN also keeps the fixed name arrays in
  // add_to_wire_pdu and OVsnmpOidToName from overflowing.
  return oid != nullptr && count > 0 && count <= OVSNMP_MAX_OID_LEN;
}

void free_binding(OVsnmpVarBind* vb) {
  // val.raw is null for bindings that have no value, and free on null does nothing, so one path
  // frees every binding.
  free(vb->oid);
  free(vb->val.raw);
  free(vb);
}

// A new binding with a copy of the OID and room for value_bytes bytes of value.
OVsnmpVarBind* new_binding(const uint32_t* oid, uint32_t count, uint8_t type,
                           size_t value_bytes) {
  // calloc leaves next_variable null, val_len 0 and val.raw null until the caller fills them in.
  OVsnmpVarBind* vb = static_cast<OVsnmpVarBind*>(calloc(1, sizeof(OVsnmpVarBind)));
  if (vb == nullptr) return nullptr;
  // Every caller passes count ≥ 1 (checked by valid_oid, or forced in from_wire_binding), so the
  // allocation is never of zero bytes.
  vb->oid = static_cast<uint32_t*>(malloc(count * sizeof(uint32_t)));
  if (vb->oid == nullptr) {
    free(vb);
    return nullptr;
  }
  memcpy(vb->oid, oid, count * sizeof(uint32_t));
  vb->oid_length = count;
  vb->type = type;
  if (value_bytes > 0) {
    // One spare zero byte, so that an octet string is also a terminated text.
    vb->val.raw = calloc(1, value_bytes + 1);
    if (vb->val.raw == nullptr) {
      free_binding(vb);
      return nullptr;
    }
    // val_storage excludes the spare byte. val_len is left for the caller, because its unit
    // depends on the type.
    vb->val_storage = value_bytes;
  }
  return vb;
}

void append_binding(OVsnmpPdu* pdu, OVsnmpVarBind* vb) {
  // Walking to the tail keeps bindings in the order they were added, which is the order they are
  // put on the wire.
  OVsnmpVarBind** link = &pdu->variables;
  while (*link != nullptr) link = &(*link)->next_variable;
  *link = vb;
}

// Value bytes and count (val_len) that a binding of this type holds, from the caller's
// value length; false for a type the layer cannot send.
bool value_size(uint8_t type, uint32_t value_length, size_t* bytes, uint32_t* val_len) {
  switch (type) {
    case OVSNMP_INTEGER:
    case OVSNMP_UINTEGER:
    case OVSNMP_COUNTER:
    case OVSNMP_GAUGE:
    case OVSNMP_TIMETICKS:
      *bytes = 4;
      *val_len = 4;
      return true;
    case OVSNMP_COUNTER64:
      *bytes = 8;
      *val_len = 8;
      return true;
    case OVSNMP_IPADDRESS:
      *bytes = 4;
      *val_len = 4;
      return true;
    case OVSNMP_OCTETSTRING:
    case OVSNMP_OPAQUE:
      // Octet strings and opaque values may hold 0 to 65535 bytes.
      if (value_length > 65535) return false;
      *bytes = value_length;
      *val_len = value_length;
      return true;
    case OVSNMP_OBJECTID:
      // For an OID value, value_length counts sub-identifiers of 4 bytes each: 5 gives 20 bytes
      // and val_len 5.
      if (value_length == 0 || value_length > OVSNMP_MAX_OID_LEN) return false;
      *bytes = value_length * sizeof(uint32_t);
      *val_len = value_length;
      return true;
    // NULL has no bytes, which is why OVsnmpAddTypedVarBind accepts a missing value for it.
    case OVSNMP_NULL:
      *bytes = 0;
      *val_len = 0;
      return true;
    default:
      return false;
  }
}

// Our tag 7 is sent as net-snmp's unsigned-integer type; everything else keeps its tag.
u_char wire_type(uint8_t type) {
  return type == OVSNMP_UINTEGER ? ASN_UINTEGER : type;
}

// Adds one of our bindings to a net-snmp PDU.
bool add_to_wire_pdu(netsnmp_pdu* wire, const OVsnmpVarBind* vb) {
  oid name[OVSNMP_MAX_OID_LEN];
  // Widens each 32-bit sub-identifier to net-snmp's oid type; the length was already checked by
  // valid_oid.
  for (uint32_t i = 0; i < vb->oid_length; ++i) name[i] = vb->oid[i];
  netsnmp_variable_list* added = nullptr;
  switch (vb->type) {
    case OVSNMP_NULL:
      added = snmp_add_null_var(wire, name, vb->oid_length);
      break;
    case OVSNMP_INTEGER: {
      int32_t v = 0;
      // memcpy reads the stored bytes without relying on their alignment. Widening to long keeps
      // the sign, so -5 is sent as -5.
      memcpy(&v, vb->val.raw, 4);
      long lv = v;
      added = snmp_pdu_add_variable(wire, name, vb->oid_length, ASN_INTEGER, &lv, sizeof lv);
      break;
    }
    case OVSNMP_UINTEGER:
    case OVSNMP_COUNTER:
    case OVSNMP_GAUGE:
    case OVSNMP_TIMETICKS: {
      uint32_t v = 0;
      memcpy(&v, vb->val.raw, 4);
      // Unsigned values are widened without sign, so 0xFFFFFFFF is sent as 4294967295.
      u_long lv = v;
      added = snmp_pdu_add_variable(wire, name, vb->oid_length, wire_type(vb->type), &lv,
                                    sizeof lv);
      break;
    }
    case OVSNMP_COUNTER64: {
      uint64_t v = 0;
      memcpy(&v, vb->val.raw, 8);
      struct counter64 c;
      // Split into 32-bit halves: 0x100000002 becomes high 1 and low 2.
      c.high = static_cast<u_long>(v >> 32);
      c.low = static_cast<u_long>(v & 0xFFFFFFFFu);
      added = snmp_pdu_add_variable(wire, name, vb->oid_length, ASN_COUNTER64, &c, sizeof c);
      break;
    }
    case OVSNMP_OBJECTID: {
      oid value[OVSNMP_MAX_OID_LEN];
      // The sub-identifier count is clamped to the size of the local array.
      uint32_t n = vb->val_len <= OVSNMP_MAX_OID_LEN ? vb->val_len : OVSNMP_MAX_OID_LEN;
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t sub = 0;
        memcpy(&sub, static_cast<const uint8_t*>(vb->val.raw) + i * 4, 4);
        value[i] = sub;
      }
      added = snmp_pdu_add_variable(wire, name, vb->oid_length, ASN_OBJECT_ID, value,
                                    n * sizeof(oid));
      break;
    }
    default: {
      // Octet strings, opaque values and IP addresses travel as raw bytes, with the length clamped
      // to the bytes actually allocated.
      size_t len = vb->val_len <= vb->val_storage ? vb->val_len : vb->val_storage;
      static const u_char empty = 0;
      // A value of no bytes still passes a non-null pointer, together with length 0.
      const void* bytes = vb->val.raw != nullptr ? vb->val.raw : &empty;
      added = snmp_pdu_add_variable(wire, name, vb->oid_length, vb->type,
                                    static_cast<const u_char*>(bytes), len);
      break;
    }
  }
  return added != nullptr;
}

// Copies one net-snmp binding of a response into a binding of ours.
OVsnmpVarBind* from_wire_binding(const netsnmp_variable_list* v) {
  uint32_t oid_buf[OVSNMP_MAX_OID_LEN];
  // Longer response OIDs are cut to OVSNMP_MAX_OID_LEN sub-identifiers.
  size_t count = v->name_length <= OVSNMP_MAX_OID_LEN ? v->name_length : OVSNMP_MAX_OID_LEN;
  for (size_t i = 0; i < count; ++i) oid_buf[i] = static_cast<uint32_t>(v->name[i]);
  // An empty name becomes the single sub-identifier 0, so the binding keeps at least one, as
  // new_binding and valid_oid require.
  if (count == 0) {
    oid_buf[0] = 0;
    count = 1;
  }
  // The reverse of wire_type; every other tag is kept as net-snmp gives it.
  uint8_t type = v->type == ASN_UINTEGER ? OVSNMP_UINTEGER : v->type;
  OVsnmpVarBind* vb = nullptr;
  switch (v->type) {
    case ASN_INTEGER:
    case ASN_UINTEGER:
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS: {
      vb = new_binding(oid_buf, count, type, 4);
      if (vb == nullptr) return nullptr;
      // Stored as a 32-bit pattern: INTEGER -1 becomes 0xFFFFFFFF, which reads back as -1 through
      // an int32. A missing value gives 0.
      long lv = v->val.integer != nullptr ? *v->val.integer : 0;
      uint32_t bits = static_cast<uint32_t>(lv);
      memcpy(vb->val.raw, &bits, 4);
      vb->val_len = 4;
      break;
    }
    case ASN_COUNTER64: {
      vb = new_binding(oid_buf, count, type, 8);
      if (vb == nullptr) return nullptr;
      uint64_t value = 0;
      if (v->val.counter64 != nullptr) {
        // Each half is masked to 32 bits before joining, since u_long may be wider.
        value = (static_cast<uint64_t>(v->val.counter64->high & 0xFFFFFFFFu) << 32) |
                (v->val.counter64->low & 0xFFFFFFFFu);
      }
      memcpy(vb->val.raw, &value, 8);
      vb->val_len = 8;
      break;
    }
    case ASN_OBJECT_ID: {
      // val_len is in bytes here, so dividing by sizeof(oid) gives the sub-identifier count, which
      // is then clamped.
      size_t n = v->val.objid != nullptr ? v->val_len / sizeof(oid) : 0;
      if (n > OVSNMP_MAX_OID_LEN) n = OVSNMP_MAX_OID_LEN;
      vb = new_binding(oid_buf, count, type, n * 4);
      if (vb == nullptr) return nullptr;
      for (size_t i = 0; i < n; ++i) {
        uint32_t sub = static_cast<uint32_t>(v->val.objid[i]);
        memcpy(static_cast<uint8_t*>(vb->val.raw) + i * 4, &sub, 4);
      }
      vb->val_len = static_cast<uint32_t>(n);
      break;
    }
    // The exception markers keep their tag and carry no value, so callers can tell them apart by
    // type.
    case ASN_NULL:
    case SNMP_NOSUCHOBJECT:
    case SNMP_NOSUCHINSTANCE:
    case SNMP_ENDOFMIBVIEW:
      vb = new_binding(oid_buf, count, type, 0);
      if (vb == nullptr) return nullptr;
      break;
    default: {
      // Octet strings, addresses, opaque and anything else: the raw octets.
      size_t n = v->val.string != nullptr ? v->val_len : 0;
      vb = new_binding(oid_buf, count, type, n);
      if (vb == nullptr) return nullptr;
      if (n > 0) memcpy(vb->val.raw, v->val.string, n);
      vb->val_len = static_cast<uint32_t>(n);
      break;
    }
  }
  return vb;
}

struct transport_state {
  // Kept behind a void pointer so the session record holds no net-snmp types.
  void* handle;  // net-snmp single session
};

}  // namespace

// Works in order: check the peer text, start the library, read ovsnmp.conf, apply the caller's
// overrides, resolve the address, then open net-snmp's session. Any failure sets OVsnmpErrno,
// frees what was allocated and returns nullptr.
OVsnmpSession* OVsnmpOpen(const char* community, const char* peer, int retries,
                          int timeout, int local_port, int remote_port,
                          OVsnmpCallback callback, void* callback_data) {
  (void)local_port;  // the local port is always chosen by the system
  // The length check guarantees that the later copy into peer_name is not cut short.
  if (peer == nullptr || peer[0] == '\0' || strlen(peer) >= OVSNMP_PEER_SIZE) {
    OVsnmpErrno = OVSNMP_ERR_UNKNOWN_HOST;
    return nullptr;
  }
  if (!start_library()) {
    OVsnmpErrno = OVSNMP_ERR_INIT;
    return nullptr;
  }
  peer_parameters params;
  lookup_parameters(peer, &params);
  // A non-empty community from the caller replaces both the get and the set community from the
  // configuration.
  if (community != nullptr && community[0] != '\0') {
    copy_text(params.get_community, sizeof params.get_community, community);
    copy_text(params.set_community, sizeof params.set_community, community);
  }
  // Negative retries or timeout keep the configured values, and a timeout above INT_MAX / 1000 is
  // capped there.
  if (retries >= 0) params.retries = retries;
  if (timeout >= 0) params.timeout_ms = timeout <= INT_MAX / 1000 ? timeout : INT_MAX / 1000;
  // Only ports 1 through 65534 replace the configured one.
  if (remote_port > 0 && remote_port < 65535) params.port = remote_port;

  uint8_t address[4];
  // Parameters are looked up by the peer text as given, before it is resolved.
  if (!resolve_peer(peer, address)) {
    OVsnmpErrno = OVSNMP_ERR_UNKNOWN_HOST;
    return nullptr;
  }

  OVsnmpSession* s = static_cast<OVsnmpSession*>(calloc(1, sizeof(OVsnmpSession)));
  transport_state* t = static_cast<transport_state*>(calloc(1, sizeof(transport_state)));
  if (s == nullptr || t == nullptr) {
    free(s);
    free(t);
    OVsnmpErrno = OVSNMP_ERR_NO_MEMORY;
    return nullptr;
  }
  copy_text(s->peer_name, sizeof s->peer_name, peer);
  memcpy(s->peer_address, address, 4);
  s->remote_port = static_cast<uint16_t>(params.port);
  s->retries = params.retries;
  s->timeout_ms = params.timeout_ms;
  copy_text(s->get_community, sizeof s->get_community, params.get_community);
  copy_text(s->set_community, sizeof s->set_community, params.set_community);
  s->callback = callback;
  s->callback_data = callback_data;

  char peername[64];
  snprintf(peername, sizeof peername, "udp:%u.%u.%u.%u:%u", address[0], address[1],
           address[2], address[3], static_cast<unsigned>(params.port));
  netsnmp_session config;
  snmp_sess_init(&config);
  // Sessions always speak SNMPv2c.
  config.version = SNMP_VERSION_2c;
  config.peername = peername;
  config.community = reinterpret_cast<u_char*>(s->get_community);
  config.community_len = strlen(s->get_community);
  config.retries = params.retries;
  // net-snmp counts the timeout in microseconds.
  config.timeout = static_cast<long>(params.timeout_ms) * 1000L;
  t->handle = snmp_sess_open(&config);
  if (t->handle == nullptr) {
    free(t);
    free(s);
    OVsnmpErrno = OVSNMP_ERR_OPEN;
    return nullptr;
  }
  // transport is attached only after a successful open, so a session that is returned always has a
  // handle.
  s->transport = t;
  return s;
}

int OVsnmpClose(OVsnmpSession* session) {
  // A null session sets OVSNMP_ERR_BAD_SESSION and returns -1.
  if (session == nullptr) {
    OVsnmpErrno = OVSNMP_ERR_BAD_SESSION;
    return -1;
  }
  transport_state* t = static_cast<transport_state*>(session->transport);
  if (t != nullptr) {
    if (t->handle != nullptr) snmp_sess_close(t->handle);
    free(t);
  }
  // After this the session pointer must not be used again.
  free(session);
  return 0;
}

OVsnmpPdu* OVsnmpCreatePdu(int type) {
  if (!known_pdu_type(type)) {
    OVsnmpErrno = OVSNMP_ERR_BAD_PDU;
    return nullptr;
  }
  // calloc leaves the binding list empty and the request and error fields zero.
  OVsnmpPdu* pdu = static_cast<OVsnmpPdu*>(calloc(1, sizeof(OVsnmpPdu)));
  if (pdu == nullptr) {
    OVsnmpErrno = OVSNMP_ERR_NO_MEMORY;
    return nullptr;
  }
  pdu->command = type;
  return pdu;
}

void OVsnmpFreePdu(OVsnmpPdu* pdu) {
  if (pdu == nullptr) return;
  // Frees the whole chain of bindings and then the PDU itself; a null PDU does nothing.
  OVsnmpVarBind* vb = pdu->variables;
  while (vb != nullptr) {
    OVsnmpVarBind* next = vb->next_variable;
    free_binding(vb);
    vb = next;
  }
  free(pdu);
}

OVsnmpVarBind* OVsnmpAddNullVarBind(OVsnmpPdu* pdu, const uint32_t* oid, uint32_t count) {
  // A NULL value has no bytes: the typed form with nothing to copy.
  return OVsnmpAddTypedVarBind(pdu, oid, count, OVSNMP_NULL, nullptr, 0);
}

OVsnmpVarBind* OVsnmpAddTypedVarBind(OVsnmpPdu* pdu, const uint32_t* oid, uint32_t count,
                                     uint8_t type, const void* const* value_cell,
                                     uint32_t value_length) {
  if (pdu == nullptr) {
    OVsnmpErrno = OVSNMP_ERR_BAD_PDU;
    return nullptr;
  }
  if (!valid_oid(oid, count)) {
    OVsnmpErrno = OVSNMP_ERR_BAD_OID;
    return nullptr;
  }
  size_t bytes = 0;
  uint32_t val_len = 0;
  // The type and length are checked before the value, so an unknown type fails even when a value
  // is supplied.
  if (!value_size(type, value_length, &bytes, &val_len)) {
    OVsnmpErrno = OVSNMP_ERR_BAD_VALUE;
    return nullptr;
  }
  const void* value = value_cell != nullptr ? *value_cell : nullptr;
  if (bytes > 0 && value == nullptr) {
    OVsnmpErrno = OVSNMP_ERR_BAD_VALUE;
    return nullptr;
  }
  OVsnmpVarBind* vb = new_binding(oid, count, type, bytes);
  if (vb == nullptr) {
    OVsnmpErrno = OVSNMP_ERR_NO_MEMORY;
    return nullptr;
  }
  // Copies 4 or 8 bytes for numbers, value_length bytes for strings, and 4 × value_length bytes
  // for an OID.
  if (bytes > 0) memcpy(vb->val.raw, value, bytes);
  vb->val_len = val_len;
  append_binding(pdu, vb);
  return vb;
}

OVsnmpPdu* OVsnmpBlockingSend(OVsnmpSession* session, OVsnmpPdu* pdu) {
  if (session == nullptr || session->transport == nullptr) {
    OVsnmpErrno = OVSNMP_ERR_BAD_SESSION;
    return nullptr;
  }
  // Only requests that hold at least one binding are sent.
  if (pdu == nullptr || pdu->variables == nullptr ||
      (pdu->command != OVSNMP_GET_REQ && pdu->command != OVSNMP_GETNEXT_REQ &&
       pdu->command != OVSNMP_SET_REQ)) {
    OVsnmpErrno = OVSNMP_ERR_BAD_PDU;
    return nullptr;
  }
  transport_state* t = static_cast<transport_state*>(session->transport);
  netsnmp_pdu* wire = snmp_pdu_create(pdu->command);
  if (wire == nullptr) {
    OVsnmpErrno = OVSNMP_ERR_NO_MEMORY;
    return nullptr;
  }
  // Set requests use the set community; get and get-next use the get community.
  const char* community =
      pdu->command == OVSNMP_SET_REQ ? session->set_community : session->get_community;
  size_t community_len = strlen(community);
  // The community is a malloc'd copy owned by the wire PDU, because snmp_free_pdu frees
  // pdu->community.
  wire->community = static_cast<u_char*>(malloc(community_len + 1));
  if (wire->community == nullptr) {
    snmp_free_pdu(wire);
    OVsnmpErrno = OVSNMP_ERR_NO_MEMORY;
    return nullptr;
  }
  memcpy(wire->community, community, community_len + 1);
  wire->community_len = community_len;
  for (const OVsnmpVarBind* vb = pdu->variables; vb != nullptr; vb = vb->next_variable) {
    // One binding that cannot be converted stops the whole send; the request then stays with the
    // caller.
    if (!valid_oid(vb->oid, vb->oid_length) || !add_to_wire_pdu(wire, vb)) {
      snmp_free_pdu(wire);
      OVsnmpErrno = OVSNMP_ERR_BAD_VALUE;
      return nullptr;
    }
  }

  netsnmp_pdu* answer = nullptr;
  int status = snmp_sess_synch_response(t->handle, wire, &answer);  // frees wire
  if (status == STAT_TIMEOUT) {
    if (answer != nullptr) snmp_free_pdu(answer);
    // On a timeout the request is freed, so the caller must not use or free it again.
    OVsnmpFreePdu(pdu);  // the request is consumed: see OVSNMP_ERR_TIMEOUT
    OVsnmpErrno = OVSNMP_ERR_TIMEOUT;
    return nullptr;
  }
  // On other send failures the request is not freed and stays the caller's.
  if (status != STAT_SUCCESS || answer == nullptr) {
    if (answer != nullptr) snmp_free_pdu(answer);
    OVsnmpErrno = OVSNMP_ERR_SEND;
    return nullptr;
  }

  OVsnmpPdu* response = static_cast<OVsnmpPdu*>(calloc(1, sizeof(OVsnmpPdu)));
  if (response == nullptr) {
    snmp_free_pdu(answer);
    OVsnmpErrno = OVSNMP_ERR_NO_MEMORY;
    return nullptr;
  }
  response->command = answer->command;
  response->request_id = static_cast<int32_t>(answer->reqid);
  response->error_status = static_cast<int32_t>(answer->errstat);
  response->error_index = static_cast<int32_t>(answer->errindex);
  // The peer address comes from the session, not from the packet that was received.
  memcpy(response->peer_address, session->peer_address, 4);
  for (const netsnmp_variable_list* v = answer->variables; v != nullptr;
       v = v->next_variable) {
    OVsnmpVarBind* vb = from_wire_binding(v);
    // If a binding cannot be copied, both the partial response and the answer are freed, and the
    // request stays with the caller.
    if (vb == nullptr) {
      snmp_free_pdu(answer);
      OVsnmpFreePdu(response);
      OVsnmpErrno = OVSNMP_ERR_NO_MEMORY;
      return nullptr;
    }
    append_binding(response, vb);
  }
  snmp_free_pdu(answer);
  // The request is freed only once the response has been built completely.
  OVsnmpFreePdu(pdu);  // the request is no longer the caller's after a response
  return response;
}

const char* OVsnmpErrString(int code) {
  switch (code) {
    case 0: return "No error";
    case 1: return "Response too big (tooBig)";
    case 2: return "No such variable name (noSuchName)";
    case 3: return "Bad value (badValue)";
    case 4: return "Variable is read-only (readOnly)";
    case 5: return "General agent error (genErr)";
    case OVSNMP_ERR_TIMEOUT: return "No response from agent (timeout)";
    case OVSNMP_ERR_BAD_SESSION: return "Invalid or closed SNMP session";
    case OVSNMP_ERR_BAD_PDU: return "Invalid PDU";
    case OVSNMP_ERR_BAD_OID: return "Invalid object identifier";
    case OVSNMP_ERR_BAD_VALUE: return "Invalid value or value type";
    case OVSNMP_ERR_NO_MEMORY: return "Out of memory";
    case OVSNMP_ERR_UNKNOWN_HOST: return "Unknown host";
    case OVSNMP_ERR_OPEN: return "Cannot open SNMP transport";
    case OVSNMP_ERR_SEND: return "Cannot send SNMP request";
    case OVSNMP_ERR_BAD_RESPONSE: return "Invalid SNMP response";
    case OVSNMP_ERR_INIT: return "SNMP library failed to start";
    case OVSNMP_ERR_BAD_ARGUMENT: return "Invalid argument";
    case OVSNMP_ERR_NO_NAME: return "Unknown object name";
    case OVSNMP_ERR_BUFFER: return "Buffer too small";
    case 206: return "No access (noAccess)";
    case 207: return "Wrong type (wrongType)";
    case 208: return "Wrong length (wrongLength)";
    case 209: return "Wrong encoding (wrongEncoding)";
    case 210: return "Wrong value (wrongValue)";
    case 211: return "No creation (noCreation)";
    case 212: return "Inconsistent value (inconsistentValue)";
    case 213: return "Resource unavailable (resourceUnavailable)";
    case 214: return "Commit failed (commitFailed)";
    case 215: return "Undo failed (undoFailed)";
    case 216: return "Authorization error (authorizationError)";
    case 217: return "Not writable (notWritable)";
    case 218: return "Inconsistent name (inconsistentName)";
    default: break;
  }
  // Every unknown code writes the same static buffer, so each such call overwrites the text
  // returned before.
  static char unknown[48];
  snprintf(unknown, sizeof unknown, "Unknown SNMP error %d", code);
  return unknown;
}

// Returns 1 with a malloc'd array in *oid_out, or 0 with the outputs cleared and OVsnmpErrno set.
// Numeric text is parsed here; anything else is handed to net-snmp as a MIB name.
int OVsnmpOidFromName(uint32_t** oid_out, uint32_t* count_out, const char* name) {
  if (oid_out == nullptr || count_out == nullptr || name == nullptr) {
    OVsnmpErrno = OVSNMP_ERR_BAD_ARGUMENT;
    return 0;
  }
  *oid_out = nullptr;
  *count_out = 0;
  // Trim the blanks around the text (the callers pass OID texts with a trailing blank).
  const char* start = name;
  while (*start == ' ' || *start == '\t') ++start;
  size_t len = strlen(start);
  while (len > 0 && (start[len - 1] == ' ' || start[len - 1] == '\t' ||
                     start[len - 1] == '\n' || start[len - 1] == '\r'))
    --len;
  // The limit matches the 1024-byte text buffer used for MIB names below.
  if (len == 0 || len >= 1024) {
    OVsnmpErrno = OVSNMP_ERR_NO_NAME;
    return 0;
  }

  uint32_t subs[OVSNMP_MAX_OID_LEN];
  uint32_t count = 0;
  bool numeric = true;
  // One leading dot is allowed: ".1.3.6" and "1.3.6" give the same three sub-identifiers. A lone
  // "." is treated as not numeric.
  size_t i = (start[0] == '.') ? 1 : 0;
  if (i == len) numeric = false;
  while (numeric && i < len) {
    // A non-digit, for example the second dot of "1..3", or more than OVSNMP_MAX_OID_LEN
    // sub-identifiers, makes the text not numeric.
    if (start[i] < '0' || start[i] > '9' || count == OVSNMP_MAX_OID_LEN) {
      numeric = false;
      break;
    }
    uint64_t v = 0;
    while (i < len && start[i] >= '0' && start[i] <= '9') {
      v = v * 10 + static_cast<uint64_t>(start[i] - '0');
      // Checked after every digit, so "4294967296" is refused as soon as it passes UINT32_MAX.
      if (v > UINT32_MAX) {
        numeric = false;
        break;
      }
      ++i;
    }
    if (!numeric) break;
    subs[count++] = static_cast<uint32_t>(v);
    if (i < len) {
      if (start[i] != '.') {
        numeric = false;
        break;
      }
      ++i;  // a final '.' ends the text ("1.3.6.1." is 1.3.6.1)
    }
  }

  if (!numeric) {
    // A MIB name: only net-snmp knows it, and only where MIB files are installed. A name
    // holds at least one letter; other texts are refused here.
    bool has_letter = false;
    // A non-numeric text without letters, such as "1..3" or an overlong number, fails here without
    // starting the library.
    for (size_t k = 0; k < len && !has_letter; ++k) {
      has_letter = (start[k] >= 'a' && start[k] <= 'z') || (start[k] >= 'A' && start[k] <= 'Z');
    }
    if (!has_letter) {
      OVsnmpErrno = OVSNMP_ERR_NO_NAME;
      return 0;
    }
    if (!start_library()) {
      OVsnmpErrno = OVSNMP_ERR_INIT;
      return 0;
    }
    char text[1024];
    size_t name_len = len;
    // A final dot is dropped from names as well.
    if (name_len > 1 && start[name_len - 1] == '.') --name_len;  // "ifInOctets." too
    memcpy(text, start, name_len);
    text[name_len] = '\0';
    oid parsed[MAX_OID_LEN];
    size_t parsed_len = MAX_OID_LEN;
    // A result longer than this layer's OID limit is refused, even when net-snmp could parse it.
    if (snmp_parse_oid(text, parsed, &parsed_len) == nullptr || parsed_len == 0 ||
        parsed_len > OVSNMP_MAX_OID_LEN) {
      OVsnmpErrno = OVSNMP_ERR_NO_NAME;
      return 0;
    }
    for (size_t k = 0; k < parsed_len; ++k) {
      if (parsed[k] > UINT32_MAX) {
        OVsnmpErrno = OVSNMP_ERR_NO_NAME;
        return 0;
      }
      subs[k] = static_cast<uint32_t>(parsed[k]);
    }
    count = static_cast<uint32_t>(parsed_len);
  }

  // The caller releases the array with OVsnmpFree.
  uint32_t* array = static_cast<uint32_t*>(malloc(count * sizeof(uint32_t)));
  if (array == nullptr) {
    OVsnmpErrno = OVSNMP_ERR_NO_MEMORY;
    return 0;
  }
  memcpy(array, subs, count * sizeof(uint32_t));
  *oid_out = array;
  *count_out = count;
  return 1;
}

// Count 0 gives an empty string. On overflow the text is cut short, OVsnmpErrno is set, and the
// buffer is still returned.
char* OVsnmpOidToStr(const uint32_t* oid, uint32_t count, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0 || oid == nullptr) {
    OVsnmpErrno = OVSNMP_ERR_BAD_ARGUMENT;
    return nullptr;
  }
  size_t used = 0;
  buffer[0] = '\0';
  for (uint32_t i = 0; i < count; ++i) {
    // For example, {1, 3, 6} becomes "1.3.6".
    int n = snprintf(buffer + used, size - used, i == 0 ? "%u" : ".%u", oid[i]);
    if (n < 0 || static_cast<size_t>(n) >= size - used) {
      OVsnmpErrno = OVSNMP_ERR_BUFFER;
      break;  // truncated, terminated by snprintf
    }
    used += static_cast<size_t>(n);
  }
  return buffer;
}

char* OVsnmpOidToName(const uint32_t* oid_in, uint32_t count, char* buffer, size_t size) {
  // Count must be 1 to OVSNMP_MAX_OID_LEN so the copy below stays within the local array.
  if (buffer == nullptr || size == 0 || oid_in == nullptr || count == 0 ||
      count > OVSNMP_MAX_OID_LEN) {
    OVsnmpErrno = OVSNMP_ERR_BAD_ARGUMENT;
    return nullptr;
  }
  buffer[0] = '\0';
  if (!start_library()) {
    // Without the MIB tree the numeric form is the only name known.
    return OVsnmpOidToStr(oid_in, count, buffer, size);
  }
  oid name[OVSNMP_MAX_OID_LEN];
  for (uint32_t i = 0; i < count; ++i) name[i] = oid_in[i];
  // The full form (".iso.org.dod...sysName.0") keeps numbers where no name is known.
  int n = snprint_objid(buffer, size, name, count);
  // A negative result is taken as overflow: the buffer is terminated at its last byte and
  // OVSNMP_ERR_BUFFER is set.
  if (n < 0) {
    buffer[size - 1] = '\0';
    OVsnmpErrno = OVSNMP_ERR_BUFFER;
  }
  return buffer;
}

// Releases memory this layer handed out with malloc, such as the array from OVsnmpOidFromName.
void OVsnmpFree(void* memory) { free(memory); }

// The buffer must hold the prefix (at most 15 characters), up to 64 digits for base 2, and a
// terminator. Value 255 in base 16 with prefix "0x" gives "0xFF". A null value prints as 0.
char* OVuint64ToStr(char* buffer, const OVuint64* value, int base, const char* prefix) {
  if (buffer == nullptr) return buffer;
  // Any base outside 2 to 16 falls back to 10.
  if (base < 2 || base > 16) base = 10;
  size_t used = 0;
  if (prefix != nullptr) {
    // Only the first 15 characters of the prefix are used.
    used = strnlen(prefix, 15);
    memcpy(buffer, prefix, used);
  }
  uint64_t v = value != nullptr ? *value : 0;
  char digits[65];
  size_t n = 0;
  // Digits are produced least significant first and reversed below. The do-while makes a zero
  // value print "0".
  do {
    digits[n++] = "0123456789ABCDEF"[v % static_cast<unsigned>(base)];
    v /= static_cast<unsigned>(base);
  } while (v != 0);
  while (n > 0) buffer[used++] = digits[--n];
  buffer[used] = '\0';
  return buffer;
}
