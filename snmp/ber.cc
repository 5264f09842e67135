/*
 * Encodes and decodes SNMPv1/v2c messages in BER. Decoding walks a ber_reader over the datagram.
 * read_tlv peels one tag and length off a reader and returns a sub-reader over the content, so
 * each nested sequence is read through its own bounded reader. read_expected, decode_signed,
 * decode_unsigned, decode_oid and decode_value then turn those contents into values. Encoding runs
 * the other way: each content string is built first and wrapped by append_tlv, so its length is
 * known before its header is written.
 */
#include "snmp/ber.h"

#include <cstdio>

namespace {

// A read position inside a byte range that never moves past its end.
struct ber_reader {
  // Points into the caller's bytes and copies nothing, so a reader is only usable while those
  // bytes live.
  const uint8_t* data;
  size_t size;
  // Offset of the next unread byte. read_tlv keeps it at most size, which keeps the unsigned
  // subtractions size - pos from wrapping.
  size_t pos;
};

// Reads one tag-length-value header and hands back the content. Only single-byte tags
// and definite lengths of up to four length octets occur in SNMP.
int read_tlv(ber_reader& r, uint8_t& tag, ber_reader& content) {
  // On failure r.pos may already be past the tag or length. Callers then abandon the whole
  // message, so the position is never reused.
  if (r.pos >= r.size) return 1;
  tag = r.data[r.pos++];
  if ((tag & 0x1F) == 0x1F) return 1;  // multi-byte tags are not used by SNMP
  if (r.pos >= r.size) return 1;
  uint8_t first = r.data[r.pos++];
  size_t length = 0;
  // Short form: an octet below 0x80 is the length itself. Long form: its low seven bits count the
  // big-endian length octets that follow, so 0x82 0x01 0x2C gives 300.
  if (first < 0x80) {
    length = first;
  } else {
    size_t octets = first & 0x7F;
    if (octets == 0 || octets > 4) return 1;  // indefinite or absurd length
    if (r.size - r.pos < octets) return 1;
    for (size_t i = 0; i < octets; i++) length = (length << 8) | r.data[r.pos++];
  }
  // The test is length > remaining rather than pos + length > size, so a four-octet length near
  // the top of the range cannot wrap.
  if (length > r.size - r.pos) return 1;
  // The content reader starts at 0 and spans exactly the value, so nested reads cannot run into
  // the element that follows.
  content.data = r.data + r.pos;
  content.size = length;
  content.pos = 0;
  r.pos += length;
  return 0;
}

// Fails on a malformed header and also on a well-formed one with another tag; on a mismatch the
// reader has already moved past that element.
int read_expected(ber_reader& r, uint8_t expected_tag, ber_reader& content) {
  uint8_t tag = 0;
  if (read_tlv(r, tag, content) != 0) return 1;
  return tag == expected_tag ? 0 : 1;
}

// Two's complement content of up to 8 octets.
int decode_signed(const ber_reader& c, int64_t& out) {
  if (c.size == 0 || c.size > 8) return 1;
  // Starts from all ones when the first octet's top bit is set, so shifting the octets in
  // sign-extends: FF 7F gives -129.
  uint64_t v = (c.data[0] & 0x80) ? ~uint64_t{0} : 0;
  for (size_t i = 0; i < c.size; i++) v = (v << 8) | c.data[i];
  out = static_cast<int64_t>(v);
  return 0;
}

// Non-negative content of up to `bits` bits; a leading zero octet is allowed.
int decode_unsigned(const ber_reader& c, unsigned bits, uint64_t& out) {
  // Nine octets allow a full 64-bit value behind the leading zero that BER needs when the value's
  // top bit is set.
  if (c.size == 0 || c.size > 9) return 1;
  if (c.data[0] & 0x80) return 1;  // negative
  // Only one leading zero is skipped, and the rest must fit in bits / 8 octets. For Counter32, 00
  // FF FF FF FF passes and 01 00 00 00 00 fails.
  size_t start = (c.size > 1 && c.data[0] == 0) ? 1 : 0;
  if (c.size - start > bits / 8) return 1;
  uint64_t v = 0;
  for (size_t i = start; i < c.size; i++) v = (v << 8) | c.data[i];
  out = v;
  return 0;
}

int decode_oid(const ber_reader& c, oid_value& out) {
  // out is cleared first, so on failure it holds the sub-identifiers decoded so far rather than
  // the caller's earlier value.
  out.clear();
  if (c.size == 0) return 1;
  uint64_t v = 0;
  bool in_progress = false;
  for (size_t i = 0; i < c.size; i++) {
    uint8_t b = c.data[i];
    // A sub-identifier may not begin with a 0x80 octet, which would only add a zero group.
    if (!in_progress && b == 0x80) return 1;  // non-minimal sub-identifier
    v = (v << 7) | (b & 0x7F);
    // Checked after every octet, so the shift never overflows. The first sub-identifier may reach
    // 2 * 40 + 0xFFFFFFFF; later ones are held to 32 bits below.
    if (v > 0xFFFFFFFFull + 80) return 1;
    in_progress = (b & 0x80) != 0;
    if (in_progress) continue;
    if (out.empty()) {
      // The first sub-identifier packs the first two components.
      uint64_t first = v < 40 ? 0 : (v < 80 ? 1 : 2);
      // Every value from 80 up goes to first component 2, so second may exceed 39: 0x2B = 43 gives
      // 1.3 and 180 gives 2.100.
      uint64_t second = v - first * 40;
      if (second > 0xFFFFFFFFull) return 1;
      out.push_back(static_cast<uint32_t>(first));
      out.push_back(static_cast<uint32_t>(second));
    } else {
      if (v > 0xFFFFFFFFull) return 1;
      out.push_back(static_cast<uint32_t>(v));
    }
    // Checked after each push, counting the two packed components, so decoding stops as soon as
    // the OID passes max_oid_length.
    if (out.size() > max_oid_length) return 1;
    v = 0;
  }
  // Content ending on an octet with the continuation bit set leaves a sub-identifier unfinished.
  return in_progress ? 1 : 0;
}

int decode_value(uint8_t tag, const ber_reader& c, ber_value& out) {
  out = ber_value{};
  out.tag = tag;
  switch (tag) {
    case tag_integer: {
      int64_t v = 0;
      // decode_signed accepts up to 8 octets, but INTEGER values are held to 4.
      if (decode_signed(c, v) != 0 || c.size > 4) return 1;
      out.integer = v;
      return 0;
    }
    case tag_counter32:
    case tag_gauge32:
    case tag_timeticks:
      return decode_unsigned(c, 32, out.number);
    case tag_counter64:
      return decode_unsigned(c, 64, out.number);
    case tag_octet_string:
    case tag_opaque:
      out.bytes.assign(reinterpret_cast<const char*>(c.data), c.size);
      return 0;
    case tag_ip_address:
      if (c.size != 4) return 1;
      out.bytes.assign(reinterpret_cast<const char*>(c.data), c.size);
      return 0;
    case tag_object_id:
      return decode_oid(c, out.oid);
    case tag_null:
    case tag_no_such_object:
    case tag_no_such_instance:
    case tag_end_of_mib_view:
      // NULL and the three exception tags must have empty content.
      return c.size == 0 ? 0 : 1;
    default:
      // A type the agent does not know: kept as raw bytes so that a set can be
      // answered with wrongType instead of being dropped.
      out.bytes.assign(reinterpret_cast<const char*>(c.data), c.size);
      return 0;
  }
}

int decode_int32(ber_reader& r, int32_t& out) {
  ber_reader c{};
  int64_t v = 0;
  if (read_expected(r, tag_integer, c) != 0 || decode_signed(c, v) != 0) return 1;
  // The request id, error status and error index are stored as int32_t, while decode_signed allows
  // 8 octets, so the range is checked here.
  if (v < INT32_MIN || v > INT32_MAX) return 1;
  out = static_cast<int32_t>(v);
  return 0;
}

void append_length(std::string& out, size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<char>(length));
    return;
  }
  char octets[8];
  int n = 0;
  // Collects the length octets least significant first and writes them reversed: 300 gives 0x82
  // 0x01 0x2C, the long form read_tlv reads.
  for (size_t l = length; l != 0; l >>= 8) octets[n++] = static_cast<char>(l & 0xFF);
  out.push_back(static_cast<char>(0x80 | n));
  while (n > 0) out.push_back(octets[--n]);
}

void append_tlv(std::string& out, uint8_t tag, std::string_view content) {
  out.push_back(static_cast<char>(tag));
  append_length(out, content.size());
  out.append(content);
}

std::string signed_content(int64_t v) {
  std::string s;
  for (int i = 7; i >= 0; i--) s.push_back(static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF));
  // Drop leading octets that only repeat the sign.
  size_t start = 0;
  while (start < 7) {
    uint8_t a = static_cast<uint8_t>(s[start]);
    uint8_t b = static_cast<uint8_t>(s[start + 1]);
    // An octet may go only when it is all zeros before a clear top bit, or all ones before a set
    // one. So 128 keeps 00 80 and -1 shrinks to FF.
    if ((a == 0x00 && !(b & 0x80)) || (a == 0xFF && (b & 0x80))) start++;
    else break;
  }
  return s.substr(start);
}

std::string unsigned_content(uint64_t v) {
  std::string s;
  for (int i = 7; i >= 0; i--) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  size_t start = 0;
  while (start < 7 && s[start] == 0) start++;
  std::string out = s.substr(start);
  // A zero octet is prefixed when the top bit is set, so the value is not read as negative. 0x80
  // becomes 00 80, and UINT64_MAX takes nine octets, the most decode_unsigned accepts.
  if (static_cast<uint8_t>(out[0]) & 0x80) out.insert(out.begin(), '\0');
  return out;
}

// Splits v into seven-bit groups, lowest first, then writes them highest first with the
// continuation bit on every group but the last: 128 gives 0x81 0x00.
void append_subid(std::string& out, uint64_t v) {
  char groups[10];
  int n = 0;
  do {
    groups[n++] = static_cast<char>(v & 0x7F);
    v >>= 7;
  } while (v != 0);
  while (n > 1) out.push_back(static_cast<char>(groups[--n] | 0x80));
  out.push_back(groups[0]);
}

std::string oid_content(const oid_value& oid) {
  std::string s;
  if (oid.size() < 2) {
    // Not a valid OID on the wire; sent as 0.0 rather than as nothing.
    append_subid(s, oid.empty() ? 0 : uint64_t{oid[0]} * 40);
    return s;
  }
  // {2, 100} packs to 180, written as 0x81 0x34.
  append_subid(s, uint64_t{oid[0]} * 40 + oid[1]);
  for (size_t i = 2; i < oid.size(); i++) append_subid(s, oid[i]);
  return s;
}

std::string value_content(const ber_value& v) {
  switch (v.tag) {
    case tag_integer:
      return signed_content(v.integer);
    case tag_counter32:
    case tag_gauge32:
    case tag_timeticks:
    case tag_counter64:
      return unsigned_content(v.number);
    case tag_octet_string:
    case tag_opaque:
    case tag_ip_address:
      return v.bytes;
    case tag_object_id:
      return oid_content(v.oid);
    // NULL, the exception tags and unknown tags are sent with empty content.
    default:
      return std::string();
  }
}

std::string binding_encoding(const oid_value& name, const ber_value& value) {
  std::string inner;
  append_tlv(inner, tag_object_id, oid_content(name));
  append_tlv(inner, value.tag, value_content(value));
  std::string out;
  append_tlv(out, tag_sequence, inner);
  return out;
}

}  // namespace

int ber_decode_message(std::string_view bytes, snmp_message& msg) {
  // msg is reset first; on failure it may still hold the fields decoded before the error.
  msg = snmp_message{};
  ber_reader all{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0};
  ber_reader top{};
  if (read_expected(all, tag_sequence, top) != 0 || all.pos != all.size) return 1;

  ber_reader c{};
  // The version goes into int64_t with no range check here; routersim_handle decides which
  // versions it serves.
  if (read_expected(top, tag_integer, c) != 0 || decode_signed(c, msg.version) != 0) return 1;
  if (read_expected(top, tag_octet_string, c) != 0) return 1;
  msg.community.assign(reinterpret_cast<const char*>(c.data), c.size);

  ber_reader pdu{};
  uint8_t pdu_type = 0;
  if (read_tlv(top, pdu_type, pdu) != 0 || top.pos != top.size) return 1;
  // Accepts the context tags from get through report except the v1 trap.
  if (pdu_type < pdu_get || pdu_type > pdu_report || pdu_type == pdu_trap_v1) return 1;
  msg.pdu_type = pdu_type;

  if (decode_int32(pdu, msg.request_id) != 0) return 1;
  if (decode_int32(pdu, msg.error_status) != 0) return 1;
  if (decode_int32(pdu, msg.error_index) != 0) return 1;

  ber_reader list{};
  // The binding list must be the last element of the PDU, and its length bounds the loop below.
  if (read_expected(pdu, tag_sequence, list) != 0 || pdu.pos != pdu.size) return 1;
  while (list.pos < list.size) {
    ber_reader vb{};
    if (read_expected(list, tag_sequence, vb) != 0) return 1;
    var_binding b;
    ber_reader name{};
    if (read_expected(vb, tag_object_id, name) != 0 || decode_oid(name, b.name) != 0) return 1;
    ber_reader value{};
    uint8_t tag = 0;
    // A binding is exactly a name and one value of any tag; a third element fails the vb.pos
    // check.
    if (read_tlv(vb, tag, value) != 0 || vb.pos != vb.size) return 1;
    if (decode_value(tag, value, b.value) != 0) return 1;
    // Kept as received even for types that decode_value parsed, so the log shows the original
    // bytes.
    b.raw_content.assign(reinterpret_cast<const char*>(value.data), value.size);
    msg.bindings.push_back(std::move(b));
  }
  return 0;
}

std::string ber_encode_message(const snmp_message& msg) {
  std::string list;
  for (const var_binding& b : msg.bindings) list += binding_encoding(b.name, b.value);

  std::string pdu;
  // Built innermost first, since each header needs the finished length of its content.
  append_tlv(pdu, tag_integer, signed_content(msg.request_id));
  append_tlv(pdu, tag_integer, signed_content(msg.error_status));
  append_tlv(pdu, tag_integer, signed_content(msg.error_index));
  append_tlv(pdu, tag_sequence, list);

  std::string top;
  append_tlv(top, tag_integer, signed_content(msg.version));
  append_tlv(top, tag_octet_string, msg.community);
  // The PDU tag is taken from msg.pdu_type as it stands.
  append_tlv(top, msg.pdu_type, pdu);

  std::string out;
  append_tlv(out, tag_sequence, top);
  return out;
}

size_t ber_binding_size(const oid_value& name, const ber_value& value) {
  // Encodes the binding in full to measure it, so the size matches what ber_encode_message writes
  // for it.
  return binding_encoding(name, value).size();
}

std::string oid_text_of(const oid_value& oid) {
  std::string s;
  // Sixteen bytes hold a dot, ten digits of a 32-bit value and the terminator.
  char part[16];
  for (size_t i = 0; i < oid.size(); i++) {
    snprintf(part, sizeof part, i == 0 ? "%u" : ".%u", static_cast<unsigned>(oid[i]));
    s += part;
  }
  return s;
}

int oid_parse(std::string_view text, oid_value& oid) {
  oid.clear();
  // Only one leading dot is removed; a second one leaves an empty first component, which fails.
  if (!text.empty() && text[0] == '.') text.remove_prefix(1);
  if (text.empty()) return 1;
  uint64_t v = 0;
  bool digits = false;
  // Running up to i == size treats the end as a final separator, so "1.3." and "1..3" both fail on
  // an empty component.
  for (size_t i = 0; i <= text.size(); i++) {
    if (i == text.size() || text[i] == '.') {
      if (!digits) return 1;
      oid.push_back(static_cast<uint32_t>(v));
      if (oid.size() > max_oid_length) return 1;
      v = 0;
      digits = false;
    } else if (text[i] >= '0' && text[i] <= '9') {
      v = v * 10 + static_cast<uint64_t>(text[i] - '0');
      if (v > 0xFFFFFFFFull) return 1;
      digits = true;
    } else {
      return 1;
    }
  }
  // The first component must be 0, 1 or 2, and under 0 or 1 the second must stay below 40, so the
  // pair packs into one sub-identifier.
  if (oid.size() < 2 || oid[0] > 2 || (oid[0] < 2 && oid[1] >= 40)) return 1;
  return 0;
}

bool oid_has_prefix(const oid_value& oid, const oid_value& prefix) {
  // Equal OIDs count as a prefix match, and an empty prefix matches every OID.
  if (oid.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++)
    if (oid[i] != prefix[i]) return false;
  return true;
}
