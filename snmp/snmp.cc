/*
 * Turns single SNMP requests made through the OVsnmp library into text. snmp_get does a get, or
 * with a prefix length one getnext step of a walk, and snmp_set does a set; both go through
 * one_request, which opens a blocking session, sends one binding and renders the answer. Every
 * rendering lands in the shared snmp_value_buffer, so a result is valid only until the next call,
 * and snmp_type_name reports the type of the binding snmp_value_text rendered last. Failures are
 * signalled by a nonzero OVsnmpErrno. A walk keeps its state in the caller's OID array: each step
 * overwrites it with the OID found, and a count of 0 ends the walk.
 */
#include "snmp/snmp.h"

#include <cstdio>
#include <cstring>

// Each array holds its sub-identifier count first, then the sub-identifiers; one_request sends
// oid[0] entries starting at oid[1].
uint32_t oid_sysname[snmp_oid_array_size] = {9, 1, 3, 6, 1, 2, 1, 1, 5, 0};
uint32_t oid_sysuptime[snmp_oid_array_size] = {9, 1, 3, 6, 1, 2, 1, 1, 3, 0};
uint32_t oid_ifdescr[snmp_oid_array_size] = {11, 1, 3, 6, 1, 2, 1, 2, 2, 1, 2, 0};
uint32_t oid_ping_entry[snmp_oid_array_size] = {14, 1, 3, 6, 1, 4, 1, 9, 9, 16, 1, 1, 1, 0, 1};

// Shared output of every rendering and error message; each request or snmp_value_text call
// overwrites it.
char snmp_value_buffer[snmp_value_buffer_size];
// Type of the binding that snmp_value_text rendered last, read back by snmp_type_name.
uint8_t snmp_last_type = 0;
const void* snmp_set_value = nullptr;
// Output of oid_to_text, overwritten by each call.
char oid_text_buffer[oid_text_buffer_size];

namespace {

constexpr const char* error_prefix = "ErrMsgSNMP:";
// Session parameters that leave communities, retries, timeout and ports to ovsnmp.conf.
constexpr int default_retries = -1;
constexpr int default_timeout = -1;
constexpr int default_port = 65535;
// An octet string dumped in hexadecimal takes three characters a byte.
constexpr size_t max_dump_bytes = (snmp_value_buffer_size - 1) / 3;

OVsnmpSession* open_session(const char* peer) {
  OVsnmpSession* session = OVsnmpOpen(nullptr, peer, default_retries, default_timeout, default_port,
                                      default_port, nullptr, nullptr);
  // Marks the session for blocking use only, since every request here goes through
  // OVsnmpBlockingSend.
  if (session != nullptr) session->flags |= OVSNMP_FLAG_BLOCKING_ONLY;
  return session;
}

// Bytes a binding really owns at its value pointer, whatever val_len claims.
size_t value_bytes(const OVsnmpVarBind* b, size_t wanted) {
  // A binding with no value pointer owns nothing, so every reader sees zero bytes and falls back
  // to its default.
  if (b->val.raw == nullptr) return 0;
  return wanted < b->val_storage ? wanted : b->val_storage;
}

uint32_t read_u32(const OVsnmpVarBind* b) {
  // Fewer than four owned bytes read as 0 rather than as a partial value.
  if (value_bytes(b, 4) < 4) return 0;
  uint32_t v;
  memcpy(&v, b->val.raw, 4);
  return v;
}

// Printable ASCII plus the whitespace controls from tab to carriage return.
bool printable(unsigned char c) { return (c >= 0x20 && c <= 0x7E) || (c >= 0x09 && c <= 0x0D); }

void render_hex_dump(const unsigned char* bytes, size_t length) {
  if (length > max_dump_bytes) length = max_dump_bytes;
  char* out = snmp_value_buffer;
  static const char digits[] = "0123456789ABCDEF";
  // Each byte becomes two upper-case hex digits and a space, so bytes 0x0A 0xFF give "0A FF " with
  // the trailing space kept.
  for (size_t i = 0; i < length; i++) {
    *out++ = digits[bytes[i] >> 4];
    *out++ = digits[bytes[i] & 15];
    *out++ = ' ';
  }
  *out = '\0';
}

// Gives text when every byte is printable and a hex dump when a non-printable byte sits anywhere
// but last; for bytes 0x41 0x00 0x42 the zero is not last, so the output is "41 00 42 ". Dropping
// a last byte also shortens the binding's val_len.
void render_octet_string(OVsnmpVarBind* b) {
  size_t length = value_bytes(b, b->val_len);
  const unsigned char* bytes = b->val.string;
  for (size_t i = 0; i < length; i++) {
    if (printable(bytes[i])) continue;
    if (i + 1 < length) {
      render_hex_dump(bytes, length);
      return;
    }
    // Only the last byte is not printable (typically a terminating NUL): drop it.
    b->val_len = static_cast<uint32_t>(length - 1);
    // i now equals the new length, so the loop ends after this pass.
    length--;
  }
  // Text longer than the buffer is cut to snmp_value_buffer_size - 1 bytes.
  size_t n = length < snmp_value_buffer_size - 1 ? length : snmp_value_buffer_size - 1;
  for (size_t i = 0; i < n; i++) snmp_value_buffer[i] = printable(bytes[i]) ? static_cast<char>(bytes[i]) : '.';
  snmp_value_buffer[n] = '\0';
}

void render_object_id(const OVsnmpVarBind* b) {
  // val_len counts sub-identifiers at four bytes each, limited to the bytes the binding owns.
  size_t count = value_bytes(b, static_cast<size_t>(b->val_len) * 4) / 4;
  size_t pos = 0;
  snmp_value_buffer[0] = '\0';
  for (size_t i = 0; i < count; i++) {
    size_t room = snmp_value_buffer_size - pos;
    // Stops once fewer than five bytes remain and keeps the text written so far.
    if (room < 5) break;
    uint32_t sub;
    memcpy(&sub, b->val.objid + i, 4);
    int n = snprintf(snmp_value_buffer + pos, room, "%u.", static_cast<unsigned>(sub));
    if (n < 0) break;
    // snprintf cut this number short, so the buffer is full and ends in part of it.
    if (static_cast<size_t>(n) >= room) {
      pos = snmp_value_buffer_size - 1;
      break;
    }
    pos += static_cast<size_t>(n);
  }
  // Drops the dot after the last sub-identifier, so 1, 3, 6 gives "1.3.6".
  if (pos > 0 && snmp_value_buffer[pos - 1] == '.') snmp_value_buffer[pos - 1] = '\0';
}

void render_exception(const char* what) {
  snprintf(snmp_value_buffer, snmp_value_buffer_size, "%s %s", error_prefix, what);
  // An exception counts as a failure: the message stays readable in the buffer and OVsnmpErrno
  // becomes 1.
  OVsnmpErrno = 1;
}

// Statuses up to 5 pass unchanged and larger ones are shifted by 200, so 6 becomes 206.
int agent_error_code(int32_t status) { return status <= 5 ? status : status + 200; }

// True when the binding's OID lies below the first p sub-identifiers of oid.
bool inside_subtree(const OVsnmpVarBind* b, const uint32_t* oid, uint32_t p) {
  // The binding must be strictly longer than the prefix to lie below it; oid is read one place on
  // because oid[0] is the count.
  if (b->oid == nullptr || b->oid_length <= p) return false;
  for (uint32_t i = p; i >= 1; i--)
    if (b->oid[i - 1] != oid[i]) return false;
  return true;
}

// The shared steps of a get, a walk step and a set: one request of one binding.
char* one_request(const char* peer, uint32_t* oid, int prefix_length, int pdu_type,
                  const void* const* cell, int type_tag, uint32_t value_length) {
  const bool walk = pdu_type == OVSNMP_GETNEXT_REQ;
  const bool is_set = pdu_type == OVSNMP_SET_REQ;

  OVsnmpSession* session = open_session(peer);
  // Cleared so that a request that succeeds ends with OVsnmpErrno at 0; each failure below sets it
  // again.
  OVsnmpErrno = 0;
  if (session == nullptr) {
    snmp_set_error(peer, 0, "OVsnmpOpen failed");
    return snmp_value_buffer;
  }
  OVsnmpPdu* request = OVsnmpCreatePdu(pdu_type);
  if (request == nullptr) {
    snmp_set_error(peer, OVsnmpErrno, "OVsnmpCreatePdu failed");
    OVsnmpClose(session);
    return snmp_value_buffer;
  }
  // A null oid sends a binding with no sub-identifiers.
  const uint32_t count = oid != nullptr ? oid[0] : 0;
  const uint32_t* subs = oid != nullptr ? oid + 1 : nullptr;
  // Only a set carries a value, with the type tag cut to its low byte; get and getnext send a null
  // value.
  OVsnmpVarBind* added = is_set ? OVsnmpAddTypedVarBind(request, subs, count, static_cast<uint8_t>(type_tag & 0xFF),
                                                        cell, value_length)
                                : OVsnmpAddNullVarBind(request, subs, count);
  if (added == nullptr) {
    snmp_set_error(peer, OVsnmpErrno, is_set ? "OVsnmpAddTypedVarBind failed" : "OVsnmpAddNullVarBind failed");
    OVsnmpFreePdu(request);
    OVsnmpClose(session);
    return snmp_value_buffer;
  }

  OVsnmpPdu* response = OVsnmpBlockingSend(session, request);
  if (response == nullptr) {
    const int code = OVsnmpErrno;
    snmp_set_error(peer, code, "OVsnmpBlockingSend failed");
    // After a timeout the platform has already released the request.
    if (code != OVSNMP_ERR_TIMEOUT) OVsnmpFreePdu(request);
    // A count of 0 in the caller's OID ends the walk, so the next snmp_get with a prefix returns
    // null at once.
    if (walk) oid[0] = 0;
    OVsnmpClose(session);
    // A failed set returns null; a failed get or walk step returns the buffer, whose text
    // snmp_set_error has emptied.
    return is_set ? nullptr : snmp_value_buffer;
  }

  char* result = snmp_value_buffer;
  OVsnmpVarBind* binding = response->variables;
  if (response->error_status != 0) {
    snmp_set_error(peer, agent_error_code(response->error_status), "Received error response from agent");
    if (walk) oid[0] = 0;
  } else if (binding == nullptr) {
    // An answer without any binding has nothing to render: a failure, not an empty value.
    snmp_set_error(peer, OVSNMP_ERR_BAD_RESPONSE, "Received empty response from agent");
    if (walk) oid[0] = 0;
  } else if (walk) {
    const uint32_t p = static_cast<uint32_t>(prefix_length);
    // An OID longer than OVSNMP_MAX_OID_LEN is not copied back and ends the walk as well.
    const uint32_t m = binding->oid_length;
    // endOfMibView names the requested OID again: the agent has nothing after it, which
    // ends the walk just as leaving the subtree does (asking again would never end).
    if (!inside_subtree(binding, oid, p) || m > OVSNMP_MAX_OID_LEN || binding->type == OVSNMP_ENDOFMIBVIEW) {
      oid[0] = 0;
      result = nullptr;
    } else {
      snmp_value_text(binding);
      oid[0] = m;
      // Sub-identifiers before index p already match the prefix, so copying starts at p; the
      // caller's next step asks for whatever follows this OID.
      for (uint32_t i = p; i <= m; i++) oid[i] = binding->oid[i - 1];
    }
  } else {
    // Interface descriptions are read as text whatever type the agent gives them; an
    // exception stays an exception, so that a missing interface is not an empty name.
    if (oid == oid_ifdescr && binding->type != OVSNMP_NOSUCHOBJECT && binding->type != OVSNMP_NOSUCHINSTANCE &&
        binding->type != OVSNMP_ENDOFMIBVIEW) {
      binding->type = OVSNMP_OCTETSTRING;
    }
    snmp_value_text(binding);
  }
  OVsnmpFreePdu(response);
  OVsnmpClose(session);
  return result;
}

void copy_bounded(char* dest, size_t size, const char* text) {
  if (dest == nullptr || size == 0) return;
  // Text longer than size - 1 is cut short; text must not be null.
  size_t n = strnlen(text, size - 1);
  memcpy(dest, text, n);
  dest[n] = '\0';
}

void address_into(char* dest, size_t size, const uint8_t octets[4]) {
  if (dest == nullptr || size == 0) return;
  snprintf(dest, size, "%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
}

}  // namespace

// The message is formatted and then its first byte cleared, so the buffer reads as an empty
// string; a code of 0 still sets OVsnmpErrno to 1, so a failure never reads as 0.
void snmp_set_error(const char* peer, int code, const char* message) {
  snprintf(snmp_value_buffer, snmp_value_buffer_size, " %s %s: %s\n%s\n", error_prefix, peer ? peer : "",
           message ? message : "", OVsnmpErrString(code));
  snmp_value_buffer[0] = '\0';
  OVsnmpErrno = code != 0 ? code : 1;
}

char* snmp_get(const char* peer, uint32_t* oid, int prefix_length) {
  // A positive prefix_length makes this one getnext step of a walk limited to OIDs that begin with
  // the first prefix_length sub-identifiers of oid; zero or less does a plain get.
  if (prefix_length > 0) {
    if (oid == nullptr || static_cast<uint32_t>(prefix_length) > oid[0] ||
        static_cast<uint32_t>(prefix_length) > OVSNMP_MAX_OID_LEN) {
      // Not a walk that can be continued: there is nothing below a prefix longer than
      // the OID it is taken from.
      OVsnmpErrno = 0;
      if (oid != nullptr) oid[0] = 0;
      return nullptr;
    }
    // Calling again with the same oid and prefix_length continues the walk. Null marks its end,
    // while a failure returns the buffer with OVsnmpErrno set and oid[0] at 0, so the step after
    // it returns null.
    return one_request(peer, oid, prefix_length, OVSNMP_GETNEXT_REQ, nullptr, 0, 0);
  }
  return one_request(peer, oid, 0, OVSNMP_GET_REQ, nullptr, 0, 0);
}

char* snmp_set(const char* peer, uint32_t* oid, const void* const* cell, int type_tag,
               uint32_t value_length) {
  // Returns null only when the send fails; otherwise it returns the buffer, and an agent error
  // shows in OVsnmpErrno.
  return one_request(peer, oid, 0, OVSNMP_SET_REQ, cell, type_tag, value_length);
}

char* snmp_value_text(OVsnmpVarBind* b) {
  // Recorded for snmp_type_name before the value is rendered.
  snmp_last_type = b->type;
  char* out = snmp_value_buffer;
  const size_t size = snmp_value_buffer_size;
  switch (b->type) {
    case OVSNMP_INTEGER:
      // INTEGER reads the four bytes as signed; UINTEGER and TIMETICKS below read the same bytes
      // as unsigned.
      snprintf(out, size, "%d", static_cast<int32_t>(read_u32(b)));
      break;
    case OVSNMP_OCTETSTRING:
      render_octet_string(b);
      break;
    case OVSNMP_NULL:
      snprintf(out, size, "NULL");
      break;
    case OVSNMP_OBJECTID:
      render_object_id(b);
      break;
    case OVSNMP_UINTEGER:
    case OVSNMP_TIMETICKS:
      snprintf(out, size, "%u", static_cast<unsigned>(read_u32(b)));
      break;
    case OVSNMP_IPADDRESS: {
      uint8_t a[4] = {0, 0, 0, 0};
      // Fewer than four owned bytes render as 0.0.0.0.
      if (value_bytes(b, 4) == 4) memcpy(a, b->val.raw, 4);
      snprintf(out, size, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
      break;
    }
    case OVSNMP_COUNTER:
    case OVSNMP_GAUGE:
      snprintf(out, size, "%lu", static_cast<unsigned long>(read_u32(b)));
      break;
    case OVSNMP_OPAQUE:
      // Opaque values always appear in hex, limited to max_dump_bytes bytes.
      render_hex_dump(b->val.string, value_bytes(b, b->val_len));
      break;
    case OVSNMP_COUNTER64: {
      OVuint64 v = 0;
      // Fewer than eight owned bytes render as 0.
      if (value_bytes(b, 8) == 8) memcpy(&v, b->val.raw, 8);
      char digits[OVUINT64_STR_SIZE];
      OVuint64ToStr(digits, &v, 10, "");
      copy_bounded(out, size, digits);
      break;
    }
    case OVSNMP_NOSUCHOBJECT:
      render_exception("No Such Object");
      break;
    case OVSNMP_NOSUCHINSTANCE:
      render_exception("No Such Instance");
      break;
    case OVSNMP_ENDOFMIBVIEW:
      render_exception("End of MIB View");
      break;
    default:
      snprintf(out, size, "Variable has bad type");
      break;
  }
  // The shared buffer, valid until the next rendering or request.
  return out;
}

// Names the type of the binding last rendered by snmp_value_text, not that of the last request;
// the three exception types share "NOSUCH".
const char* snmp_type_name() {
  switch (snmp_last_type) {
    case OVSNMP_INTEGER: return "INTEGER";
    case OVSNMP_OCTETSTRING: return "OCTET_STR";
    case OVSNMP_NULL: return "NULL";
    case OVSNMP_OBJECTID: return "OBJECT_ID";
    case OVSNMP_UINTEGER: return "UINTEGER";
    case OVSNMP_IPADDRESS: return "IPADDRESS";
    case OVSNMP_COUNTER: return "COUNTER";
    case OVSNMP_GAUGE: return "GAUGE";
    case OVSNMP_TIMETICKS: return "TIMETICKS";
    case OVSNMP_OPAQUE: return "OPAQUE";
    case OVSNMP_COUNTER64: return "COUNTER64";
    case OVSNMP_NOSUCHOBJECT:
    case OVSNMP_NOSUCHINSTANCE:
    case OVSNMP_ENDOFMIBVIEW: return "NOSUCH";
    default: return "UNKNOWNMIBTYPE";
  }
}

// Produces dotted text from count sub-identifiers given without a leading count; a count of 0
// gives an empty string.
char* oid_to_text(const uint32_t* sub_identifiers, uint32_t count) {
  if (sub_identifiers == nullptr) {
    copy_bounded(oid_text_buffer, oid_text_buffer_size, "<null>");
    return oid_text_buffer;
  }
  size_t pos = 0;
  oid_text_buffer[0] = '\0';
  for (uint32_t i = 0; i < count; i++) {
    size_t room = oid_text_buffer_size - pos;
    int n = snprintf(oid_text_buffer + pos, room, "%lu.", static_cast<unsigned long>(sub_identifiers[i]));
    if (n < 0 || static_cast<size_t>(n) >= room) {
      // Out of room: what fits is kept, without a half-written number.
      oid_text_buffer[pos] = '\0';
      break;
    }
    pos += static_cast<size_t>(n);
  }
  if (pos > 0 && oid_text_buffer[pos - 1] == '.') oid_text_buffer[pos - 1] = '\0';
  return oid_text_buffer;
}

// Returns 1 only when the session, the request or its binding cannot be made; a reply, an error
// reply and no reply all return 0.
int snmp_get_sysname(const char* peer, char* address_text, size_t address_size, char* value_text,
                     size_t value_size) {
  OVsnmpSession* session = open_session(peer);
  if (session == nullptr) {
    copy_bounded(address_text, address_size, "");
    return 1;
  }
  OVsnmpPdu* request = OVsnmpCreatePdu(OVSNMP_GET_REQ);
  if (request == nullptr) {
    copy_bounded(address_text, address_size, "");
    OVsnmpClose(session);
    return 1;
  }
  // On this path address_text keeps whatever it held before.
  if (OVsnmpAddNullVarBind(request, oid_sysname + 1, oid_sysname[0]) == nullptr) {
    OVsnmpFreePdu(request);
    OVsnmpClose(session);
    return 1;
  }
  OVsnmpPdu* response = OVsnmpBlockingSend(session, request);
  if (response != nullptr) {
    // An error reply, or one without bindings, leaves both outputs untouched.
    if (response->error_status == 0 && response->variables != nullptr) {
      // snmp_value_text also overwrites the shared buffer and snmp_last_type.
      copy_bounded(value_text, value_size, snmp_value_text(response->variables));
      address_into(address_text, address_size, response->peer_address);
    }
    OVsnmpFreePdu(response);
  } else {
    // As in one_request, the request is freed here only when the send did not time out.
    if (OVsnmpErrno != OVSNMP_ERR_TIMEOUT) OVsnmpFreePdu(request);
    copy_bounded(value_text, value_size, "");
    // The request may already be released; the session knows where it was sent.
    address_into(address_text, address_size, session->peer_address);
  }
  OVsnmpClose(session);
  return 0;
}
