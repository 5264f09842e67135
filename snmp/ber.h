// A small codec for SNMP messages in the Basic Encoding Rules: enough for the simulated
// router to read the requests of an SNMPv1/v2c manager and to answer them. Decoding is
// strict and bounded: every length is checked against the bytes that are really there,
// and anything that does not parse is reported as malformed instead of being guessed at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Type tags of the values a variable binding can carry.
enum ber_tag : uint8_t {
  tag_integer = 0x02,
  tag_octet_string = 0x04,
  tag_null = 0x05,
  tag_object_id = 0x06,
  tag_sequence = 0x30,
  tag_ip_address = 0x40,
  tag_counter32 = 0x41,
  tag_gauge32 = 0x42,
  tag_timeticks = 0x43,
  tag_opaque = 0x44,
  tag_counter64 = 0x46,
  tag_no_such_object = 0x80,
  tag_no_such_instance = 0x81,
  tag_end_of_mib_view = 0x82,
};

// PDU types.
enum pdu_tag : uint8_t {
  pdu_get = 0xA0,
  pdu_get_next = 0xA1,
  pdu_response = 0xA2,
  pdu_set = 0xA3,
  pdu_trap_v1 = 0xA4,
  pdu_get_bulk = 0xA5,
  pdu_inform = 0xA6,
  pdu_trap_v2 = 0xA7,
  pdu_report = 0xA8,
};

// Error statuses of a response PDU.
enum snmp_error_status : int32_t {
  err_no_error = 0,
  err_too_big = 1,
  err_no_such_name = 2,
  err_bad_value = 3,
  err_read_only = 4,
  err_gen_err = 5,
  err_no_access = 6,
  err_wrong_type = 7,
  err_wrong_length = 8,
  err_wrong_encoding = 9,
  err_wrong_value = 10,
  err_no_creation = 11,
  err_inconsistent_value = 12,
  err_resource_unavailable = 13,
  err_commit_failed = 14,
  err_undo_failed = 15,
  err_authorization_error = 16,
  err_not_writable = 17,
  err_inconsistent_name = 18,
};

// SNMP allows at most 128 sub-identifiers in an OID.
constexpr size_t max_oid_length = 128;

using oid_value = std::vector<uint32_t>;

// One value. Which member holds it follows from the tag: INTEGER in `integer`; Counter32,
// Gauge32, TimeTicks and Counter64 in `number`; OCTET STRING, IpAddress and Opaque in
// `bytes`; OBJECT IDENTIFIER in `oid`. NULL and the three exceptions carry nothing.
struct ber_value {
  uint8_t tag = tag_null;
  int64_t integer = 0;
  uint64_t number = 0;
  std::string bytes;
  oid_value oid;
};

struct var_binding {
  oid_value name;
  ber_value value;
  // The value's content octets exactly as received (for the request log).
  std::string raw_content;
};

// A whole message. For a GetBulk request error_status carries non-repeaters and
// error_index max-repetitions, as on the wire.
struct snmp_message {
  int64_t version = 1;  // 0 = SNMPv1, 1 = SNMPv2c
  std::string community;
  uint8_t pdu_type = pdu_get;
  int32_t request_id = 0;
  int32_t error_status = 0;
  int32_t error_index = 0;
  std::vector<var_binding> bindings;
};

// Decodes one datagram. Returns 0 and fills msg, or 1 when the bytes are not a
// well-formed SNMPv1/v2c message (anything left over after the message also counts).
int ber_decode_message(std::string_view bytes, snmp_message& msg);

// Encodes msg into its wire form.
std::string ber_encode_message(const snmp_message& msg);

// Encoded size of one variable binding, used to keep responses within a size limit.
size_t ber_binding_size(const oid_value& name, const ber_value& value);

// Dotted decimal text of an OID ("1.3.6.1"); an empty OID gives "".
std::string oid_text_of(const oid_value& oid);

// Parses dotted decimal text (an optional leading '.' is allowed). Returns 0, or 1 when
// the text is not an OID of 2 to 128 sub-identifiers that each fit 32 bits.
int oid_parse(std::string_view text, oid_value& oid);

// True when oid starts with prefix.
bool oid_has_prefix(const oid_value& oid, const oid_value& prefix);
