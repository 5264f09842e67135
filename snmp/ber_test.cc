/*
 * Tests the BER codec and the OID text helpers with gtest. A hand-written get request pins the
 * encoder byte for byte and the decoder field by field. A round trip then carries every value type
 * at its limits. Further tests feed truncated, patched or hand-assembled messages to check that
 * ber_decode_message rejects each malformed form while accepting the valid edges. The small
 * builders bytes_of, tlv and request_with assemble those messages with consistent lengths.
 */
#include "snmp/ber.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each int is narrowed to one char, so values 0 to 255 give the byte of that value.
std::string bytes_of(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// A get of sysName.0 with community "public" and request id 1, written out by hand.
const std::string get_sysname_wire = bytes_of({
    0x30, 0x26, 0x02, 0x01, 0x01, 0x04, 0x06, 'p', 'u', 'b', 'l', 'i', 'c',
    0xA0, 0x19, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00,
    0x30, 0x0E, 0x30, 0x0C, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x05, 0x00, 0x05, 0x00});

// Moves name and value into a var_binding and leaves raw_content empty.
var_binding binding(oid_value name, ber_value v) {
  var_binding b;
  b.name = std::move(name);
  b.value = std::move(v);
  return b;
}

// The default snmp_message is version 1, pdu_get, with zero error fields, and ber_value{} is NULL.
// So only the community, request id and name need setting for the encoder to match the
// hand-written bytes.
TEST(BerCodec, EncodesAGetExactlyAsTheWireFormat) {
  snmp_message m;
  m.community = "public";
  m.request_id = 1;
  m.bindings.push_back(binding({1, 3, 6, 1, 2, 1, 1, 5, 0}, ber_value{}));
  EXPECT_EQ(ber_encode_message(m), get_sysname_wire);

  snmp_message d;
  ASSERT_EQ(ber_decode_message(get_sysname_wire, d), 0);
  EXPECT_EQ(d.version, 1);
  EXPECT_EQ(d.community, "public");
  EXPECT_EQ(d.pdu_type, pdu_get);
  ASSERT_EQ(d.bindings.size(), 1u);
  EXPECT_EQ(oid_text_of(d.bindings[0].name), "1.3.6.1.2.1.1.5.0");
  // The NULL value decodes to the default tag_null.
  EXPECT_EQ(d.bindings[0].value.tag, tag_null);
}

TEST(BerCodec, EveryValueTypeSurvivesARoundTripAtItsLimits) {
  auto num = [](uint8_t tag, uint64_t v) { ber_value b; b.tag = tag; b.number = v; return b; };
  auto integer = [](int64_t v) { ber_value b; b.tag = tag_integer; b.integer = v; return b; };
  auto bytes = [](uint8_t tag, std::string s) { ber_value b; b.tag = tag; b.bytes = std::move(s); return b; };
  ber_value oid;
  oid.tag = tag_object_id;
  // The first two components pack to 180, which needs two octets. They are followed by the largest
  // 32-bit sub-identifier, a zero, and 128, which needs a continuation octet.
  oid.oid = {2, 100, 0xFFFFFFFFu, 0, 128};
  std::vector<ber_value> values = {
      integer(0), integer(-1), integer(127), integer(128), integer(INT32_MIN), integer(INT32_MAX),
      num(tag_counter32, 0xFFFFFFFFu), num(tag_gauge32, 0x80), num(tag_timeticks, 12345),
      num(tag_counter64, UINT64_MAX), num(tag_counter64, uint64_t{1} << 32),
      bytes(tag_octet_string, std::string(300, '\x01')), bytes(tag_octet_string, ""),
      bytes(tag_ip_address, std::string("\xC0\x00\x02\x01", 4)), bytes(tag_opaque, "\x9f\x78"), oid,
      ber_value{}, num(tag_no_such_object, 0), num(tag_no_such_instance, 0), num(tag_end_of_mib_view, 0)};

  snmp_message m;
  m.pdu_type = pdu_response;
  // A negative request id exercises the sign-extended INTEGER form on both sides.
  m.request_id = -5;
  m.error_status = 17;
  m.error_index = 3;
  // The embedded NUL checks that the community travels by its length, not as a C string.
  m.community = std::string("a\0b", 3);
  // Each value gets a name ending in its own index, so decoded bindings line up with values.
  for (size_t i = 0; i < values.size(); i++) m.bindings.push_back(binding({1, 3, 6, 1, 4, 1, 99999, static_cast<uint32_t>(i)}, values[i]));

  snmp_message d;
  ASSERT_EQ(ber_decode_message(ber_encode_message(m), d), 0);
  EXPECT_EQ(d.request_id, -5);
  EXPECT_EQ(d.error_status, 17);
  EXPECT_EQ(d.error_index, 3);
  EXPECT_EQ(d.community, m.community);
  ASSERT_EQ(d.bindings.size(), values.size());
  for (size_t i = 0; i < values.size(); i++) {
    SCOPED_TRACE(i);
    const ber_value& a = values[i];
    const ber_value& b = d.bindings[i].value;
    EXPECT_EQ(b.tag, a.tag);
    EXPECT_EQ(b.integer, a.integer);
    EXPECT_EQ(b.bytes, a.bytes);
    EXPECT_EQ(b.oid, a.oid);
    // Exception tags travel with empty content, so their number member is not carried and is left
    // out of the comparison.
    if (a.tag != tag_no_such_object && a.tag != tag_no_such_instance && a.tag != tag_end_of_mib_view) {
      EXPECT_EQ(b.number, a.number);
    }
  }
}

// Every prefix shorter than the whole message must fail, because the outer length then points
// beyond the data or a nested element is cut off; n == 0 covers the empty datagram.
TEST(BerCodec, EveryTruncationOfAValidMessageIsRejected) {
  snmp_message d;
  for (size_t n = 0; n < get_sysname_wire.size(); n++)
    EXPECT_EQ(ber_decode_message(get_sysname_wire.substr(0, n), d), 1) << n << " bytes";
}

// Wraps content in a tag and a length (short or one-octet long form).
std::string tlv(int tag, const std::string& content) {
  std::string s = bytes_of({tag});
  // 0x81 announces one length octet, enough for contents of 128 to 255 bytes.
  if (content.size() >= 0x80) s += bytes_of({0x81});
  return s + static_cast<char>(content.size()) + content;
}

// A whole get request with consistent lengths around the given pieces.
std::string request_with(const std::string& request_id, const std::string& binding_body) {
  // After the request id come an error status and index of zero. binding_body is wrapped once as
  // the binding and once as the list.
  std::string body = request_id + bytes_of({0x02, 0x01, 0x00, 0x02, 0x01, 0x00}) +
                     tlv(0x30, tlv(0x30, binding_body));
  // Version 1, community "public" and the get PDU tag around the body.
  return tlv(0x30, bytes_of({0x02, 0x01, 0x01}) + tlv(0x04, "public") + tlv(0xA0, body));
}

TEST(BerCodec, MalformedEncodingsAreRejected) {
  struct malformed_case {
    const char* what;
    std::string bytes;
  };
  const std::string w = get_sysname_wire;
  // Copies the valid message and overwrites the single byte at the given offset, leaving every
  // length as it was.
  auto patched = [&](size_t at, int byte) {
    std::string s = w;
    s[at] = static_cast<char>(byte);
    return s;
  };
  const std::string id = bytes_of({0x02, 0x01, 0x01});
  const std::string null = bytes_of({0x05, 0x00});
  std::string long_oid = bytes_of({0x2B});
  // 0x2B packs two components and each 0x01 adds one more, taking the name past max_oid_length. At
  // 130 octets the content also makes tlv use the 0x81 length form.
  for (int i = 0; i < 129; i++) long_oid += '\x01';
  // The builder itself makes valid requests, so each failure below is the patch's doing.
  snmp_message valid;
  // Shows that request_with, given a short name and a NULL value, decodes. So the builder-based
  // cases below fail because of their payload.
  ASSERT_EQ(ber_decode_message(request_with(id, tlv(0x06, bytes_of({0x2B, 0x06})) + null), valid), 0);
  // Each entry differs from a valid encoding in one respect; the patched offsets index into
  // get_sysname_wire.
  const malformed_case cases[] = {
      {"trailing byte", w + "x"},
      {"indefinite length", patched(1, 0x80)},
      {"length beyond the data", patched(1, 0x27)},
      {"version not an integer", patched(2, 0x04)},
      {"community not a string", patched(5, 0x02)},
      {"multi-byte tag", patched(0, 0x3F)},
      {"v1 trap is no request", patched(13, 0xA4)},
      {"unknown pdu tag", patched(13, 0xA9)},
      {"padded first sub-identifier", patched(30, 0x80)},
      {"OID ending inside a sub-identifier", patched(37, 0x85)},
      {"length of five octets", bytes_of({0x30, 0x85, 0, 0, 0, 0, 0x26}) + w.substr(2)},
      {"request id of five octets", request_with(bytes_of({0x02, 0x05, 0x01, 0, 0, 0, 0}), tlv(0x06, bytes_of({0x2B, 0x06})) + null)},
      {"sub-identifier above 32 bits", request_with(id, tlv(0x06, bytes_of({0x2B, 0x90, 0x80, 0x80, 0x80, 0x00})) + null)},
      {"NULL with content", request_with(id, tlv(0x06, bytes_of({0x2B, 0x06})) + bytes_of({0x05, 0x01, 0x00}))},
      {"binding without a value", request_with(id, tlv(0x06, bytes_of({0x2B, 0x06})))},
      {"OID of 130 sub-identifiers", request_with(id, tlv(0x06, long_oid) + null)},
  };
  for (const malformed_case& c : cases) {
    snmp_message d;
    // A fresh message for each case, with the case name in any failure report.
    EXPECT_EQ(ber_decode_message(c.bytes, d), 1) << c.what;
  }
}

TEST(BerCodec, ApplicationIntegersOutsideTheirWidthAreRejected) {
  // A response whose single value is patched in: the value bytes sit at the end.
  auto message_with_value = [](std::string tlv) {
    // A fixed three-octet name followed by the value under test.
    std::string vb = bytes_of({0x06, 0x03, 0x2B, 0x06, 0x01}) + tlv;
    // Every length here is written in short form, so the value TLV must keep the whole message
    // below 128 bytes.
    std::string seq = bytes_of({0x30, static_cast<int>(vb.size())}) + vb;
    std::string list = bytes_of({0x30, static_cast<int>(seq.size())}) + seq;
    std::string body = bytes_of({0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00}) + list;
    // A response PDU, so the value travels where an agent's answer would carry it.
    std::string pdu = bytes_of({0xA2, static_cast<int>(body.size())}) + body;
    std::string top = bytes_of({0x02, 0x01, 0x01, 0x04, 0x01, 'p'}) + pdu;
    return bytes_of({0x30, static_cast<int>(top.size())}) + top;
  };
  struct value_case {
    std::string tlv;
    int expected;
  };
  // Expected 0 means accepted. The Counter32 and Counter64 maxima carry one leading zero, which
  // decode_unsigned skips. 2^32 and 2^64 start with 01 and exceed the width. An unknown
  // application tag is accepted and kept as raw bytes.
  std::vector<value_case> cases = {
      {bytes_of({0x41, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}), 0},        // Counter32 maximum
      {bytes_of({0x41, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00}), 1},        // 2^32
      {bytes_of({0x41, 0x01, 0xFF}), 1},                                // negative
      {bytes_of({0x46, 0x09, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 0},
      {bytes_of({0x46, 0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}), 1},        // 2^64
      {bytes_of({0x02, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00}), 1},        // INTEGER above 32 bits
      {bytes_of({0x02, 0x00}), 1},                                      // empty INTEGER
      {bytes_of({0x40, 0x03, 1, 2, 3}), 1},                             // IpAddress of 3 octets
      {bytes_of({0x47, 0x01, 0x05}), 0},                                // unknown type: kept raw
  };
  for (const value_case& c : cases) {
    // The failure report names the tag in hex.
    snmp_message d;
    EXPECT_EQ(ber_decode_message(message_with_value(c.tlv), d), c.expected)
        << "tag " << std::hex << (static_cast<int>(c.tlv[0]) & 0xFF);
  }
}

TEST(OidText, ParsesAndPrintsDottedOids) {
  struct parse_case {
    const char* text;
    int result;
    const char* printed;
  };
  // Under first component 2 the second may exceed 39, as 999 does. 4294967296 is one past 32 bits,
  // "1" has too few components, and "3.1" and "1.40" break the first-two-component rule.
  const parse_case cases[] = {
      {"1.3.6.1.2.1.1.5.0", 0, "1.3.6.1.2.1.1.5.0"},
      {".1.3.6", 0, "1.3.6"},
      {"2.999.4294967295", 0, "2.999.4294967295"},
      {"1.3.6.4294967296", 1, ""},
      {"1", 1, ""},
      {"1..3", 1, ""},
      {"1.3.", 1, ""},
      {"3.1", 1, ""},
      {"1.40", 1, ""},
      {"1.3.x", 1, ""},
      {"", 1, ""},
  };
  for (const parse_case& c : cases) {
    oid_value o;
    EXPECT_EQ(oid_parse(c.text, o), c.result) << c.text;
    if (c.result == 0) {
      // Printing drops the leading dot that parsing accepted.
      EXPECT_EQ(oid_text_of(o), c.printed);
    }
  }
  oid_value too_long;
  std::string text = "1.3";
  // Two components plus 127 more make 129, one over max_oid_length.
  for (int i = 0; i < 127; i++) text += ".1";
  EXPECT_EQ(oid_parse(text, too_long), 1);
  // A longer OID with a matching start is a prefix match; a shorter OID never is.
  EXPECT_TRUE(oid_has_prefix({1, 3, 6, 1}, {1, 3, 6}));
  EXPECT_FALSE(oid_has_prefix({1, 3}, {1, 3, 6}));
}

}  // namespace
