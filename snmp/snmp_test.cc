/*
 * Tests the SNMP layer at two levels: oid_to_text, snmp_value_text and snmp_set_error are called
 * directly on hand-made input, while gets, sets, walks and sysName reads go over loopback to a
 * simulated router or to a real snmpd. The fixtures start the peer in their own temporary
 * directory and point the platform layer at its port through use_ovsnmp_conf. Every check reads
 * snmp_value_buffer and OVsnmpErrno right after the call it tests, because the next call
 * overwrites both. Tests that change the shared arrays or the set value cell put them back to
 * their starting state before they end.
 */
#include "snmp/snmp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "snmp/testkit.h"

namespace {

// The error text starts after its blanked first byte.
std::string error_message() { return std::string(snmp_value_buffer + 1); }

// An OID array of the given dotted text, with room for a walk.
std::vector<uint32_t> oid_array(const std::string& text) {
  // Sized for a walk, so snmp_get may write back any OID the platform returns; elements past the
  // count stay 0.
  std::vector<uint32_t> a(snmp_oid_array_size, 0);
  std::stringstream s(text);
  std::string part;
  uint32_t n = 0;
  while (std::getline(s, part, '.')) a[++n] = static_cast<uint32_t>(strtoul(part.c_str(), nullptr, 10));
  // Element 0 takes the count of parts read, so "1.3.6" gives {3, 1, 3, 6, 0, ...}; an empty text
  // gives a count of 0.
  a[0] = n;
  return a;
}

// A plain get never returns null, and the text is copied into a std::string at once, before the
// next call reuses the value buffer.
std::string get_text(const std::string& oid_text) {
  std::vector<uint32_t> a = oid_array(oid_text);
  return snmp_get("127.0.0.1", a.data(), 0);
}

// A simulated router on loopback that the platform layer is pointed at.
class RouterSimPeer : public ::testing::Test {
 protected:
  // Must run before any SNMP call of the test: it starts the simulator, which picks its own port,
  // and only then writes the platform configuration for that port.
  void start(const std::string& config, const std::vector<std::string>& args = {}) {
    ASSERT_FALSE(dir.path.empty());
    ASSERT_TRUE(start_routersim(dir.path, config, sim, args));
    use_ovsnmp_conf(dir.path, sim.port);
  }
  // Declared before sim, so it is destroyed after it: the child is stopped before its directory
  // and log are removed.
  temp_dir dir;
  child_process sim;
};

// Unlike RouterSimPeer, the agent starts in SetUp with a fixed configuration; a failed start
// prints the agent's log.
class SnmpdPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path.empty());
    ASSERT_TRUE(start_snmpd(dir.path, agent)) << read_file(agent.log_path);
    use_ovsnmp_conf(dir.path, agent.port);
  }
  // Destroyed after agent for the same reason as in RouterSimPeer.
  temp_dir dir;
  child_process agent;
};

// The text is built from element 0's count, so a wrong count would show up as missing or extra
// sub-identifiers.
TEST(SnmpFixedOids, HoldTheirCountsAndSubIdentifiers) {
  EXPECT_STREQ(oid_to_text(oid_sysname + 1, oid_sysname[0]), "1.3.6.1.2.1.1.5.0");
  EXPECT_STREQ(oid_to_text(oid_sysuptime + 1, oid_sysuptime[0]), "1.3.6.1.2.1.1.3.0");
  EXPECT_STREQ(oid_to_text(oid_ifdescr + 1, oid_ifdescr[0]), "1.3.6.1.2.1.2.2.1.2.0");
  EXPECT_STREQ(oid_to_text(oid_ping_entry + 1, oid_ping_entry[0]), "1.3.6.1.4.1.9.9.16.1.1.1.0.1");
}

// A zero count yields an empty string rather than a null pointer.
TEST(SnmpOidText, PrintsDottedDecimalWithinItsBuffer) {
  const uint32_t short_oid[] = {1, 3, 6};
  EXPECT_STREQ(oid_to_text(short_oid, 3), "1.3.6");
  EXPECT_STREQ(oid_to_text(nullptr, 3), "<null>");
  EXPECT_STREQ(oid_to_text(short_oid, 0), "");
  // 300 sub-identifiers of 10 digits need 3300 characters: what fits of 2815 is kept,
  // whole numbers only.
  std::vector<uint32_t> big(300, 4294967295u);
  std::string text = oid_to_text(big.data(), 300);
  EXPECT_LE(text.size(), oid_text_buffer_size - 1);
  // Each number has 10 digits and all but the first have a dot before them, so k whole numbers
  // take 11k - 1 characters; a remainder of 10 shows that no number was cut in the middle.
  EXPECT_EQ(text.size() % 11, 10u);
  EXPECT_EQ(text.substr(text.size() - 11), ".4294967295");
}

// Bindings made by hand, for the tags no agent sends over the wire and for the bounds of
// the rendering.
TEST(SnmpValueText, RendersTagsThatNoAgentSends) {
  // The renderer reads at most val_storage bytes, so val_storage must cover the four bytes of the
  // word.
  uint32_t word = 4000000000u;
  OVsnmpVarBind b{};
  b.type = OVSNMP_UINTEGER;
  b.val.raw = &word;
  b.val_len = 4;
  b.val_storage = 4;
  EXPECT_STREQ(snmp_value_text(&b), "4000000000");
  EXPECT_STREQ(snmp_type_name(), "UINTEGER");

  // A tag the renderer does not know gives a fixed text and the fallback type name; OVsnmpErrno is
  // not checked here.
  b.type = 0x47;
  EXPECT_STREQ(snmp_value_text(&b), "Variable has bad type");
  EXPECT_STREQ(snmp_type_name(), "UNKNOWNMIBTYPE");

  // Cleared first, so that the 1 checked afterwards must have been set by snmp_value_text itself.
  OVsnmpErrno = 0;
  OVsnmpVarBind end{};
  end.type = OVSNMP_ENDOFMIBVIEW;
  // Exception texts start at byte 0 and end without a newline, unlike the error text of
  // snmp_set_error.
  EXPECT_STREQ(snmp_value_text(&end), "ErrMsgSNMP: End of MIB View");
  EXPECT_STREQ(snmp_type_name(), "NOSUCH");
  EXPECT_EQ(OVsnmpErrno, 1);

  // A length claimed beyond the value's storage reads only the storage.
  char text[4] = {'a', 'b', 'c', 'd'};
  OVsnmpVarBind s{};
  s.type = OVSNMP_OCTETSTRING;
  s.val.raw = text;
  s.val_len = 5000;
  s.val_storage = 4;
  EXPECT_STREQ(snmp_value_text(&s), "abcd");
  // Printable text longer than the buffer is cut to 2047 characters.
  std::string long_text(3000, 'x');
  s.val.raw = long_text.data();
  s.val_len = 3000;
  s.val_storage = 3000;
  // 2048 bytes of buffer less one for the terminating NUL leave 2047 characters.
  EXPECT_EQ(std::string(snmp_value_text(&s)), std::string(2047, 'x'));
}

TEST(SnmpSetError, BlanksTheFirstByteAndSetsTheIndicator) {
  // Code 0 becomes OVsnmpErrno 1, but the platform text appended is still the one for code 0.
  snmp_set_error("10.0.0.1", 0, "OVsnmpOpen failed");
  EXPECT_EQ(snmp_value_buffer[0], '\0');
  EXPECT_EQ(error_message(), std::string("ErrMsgSNMP: 10.0.0.1: OVsnmpOpen failed\n") + OVsnmpErrString(0) + "\n");
  EXPECT_EQ(OVsnmpErrno, 1);
  // Both nulls render as empty fields, leaving only the separators.
  snmp_set_error(nullptr, 217, nullptr);
  EXPECT_EQ(error_message(), std::string("ErrMsgSNMP: : \n") + OVsnmpErrString(217) + "\n");
  EXPECT_EQ(OVsnmpErrno, 217);
}

TEST_F(RouterSimPeer, EveryTypeOfAnswerIsRenderedByItsTag) {
  std::string hex_1000;
  // 1000 bytes of 0x01 written as hex for the simulator's config.
  for (int i = 0; i < 1000; i++) hex_1000 += "01";
  start("object 1.3.6.1.4.1.99999.1.1 integer -5\n"
        "object 1.3.6.1.4.1.99999.1.2 string hello world\n"
        "object 1.3.6.1.4.1.99999.1.3 hex 61626300\n"
        "object 1.3.6.1.4.1.99999.1.4 hex 61620163\n"
        "object 1.3.6.1.4.1.99999.1.5 hex " + hex_1000 + "\n"
        "object 1.3.6.1.4.1.99999.1.6 null\n"
        "object 1.3.6.1.4.1.99999.1.7 ipaddress 192.0.2.200\n"
        "object 1.3.6.1.4.1.99999.1.8 counter 4294967295\n"
        "object 1.3.6.1.4.1.99999.1.9 gauge 7\n"
        "object 1.3.6.1.4.1.99999.1.10 timeticks 12345\n"
        "object 1.3.6.1.4.1.99999.1.11 opaque 9F78\n"
        "object 1.3.6.1.4.1.99999.1.12 counter64 18446744073709551615\n"
        "object 1.3.6.1.4.1.99999.1.13 oid 1.3.6.1.4.1.9.1.122\n"
        "object 1.3.6.1.4.1.99999.1.14 hex 616263FF\n"
        "object 1.3.6.1.4.1.99999.1.15 hex 09410A0D\n");
  // Each dumped byte takes three characters, so 682 bytes take 2046 of the 2047 that fit; a 683rd
  // would need 2049, so only whole groups are shown.
  std::string dump_682;
  for (int i = 0; i < 682; i++) dump_682 += "01 ";
  struct render_case {
    const char* oid;
    std::string text;
    const char* type_name;
  };
  // Cases ending in NOSUCH are exception values: their text starts at byte 0 and they set
  // OVsnmpErrno to 1.
  const render_case cases[] = {
      {"1.3.6.1.4.1.99999.1.1", "-5", "INTEGER"},
      {"1.3.6.1.4.1.99999.1.2", "hello world", "OCTET_STR"},
      {"1.3.6.1.4.1.99999.1.3", "abc", "OCTET_STR"},           // a trailing NUL is dropped
      {"1.3.6.1.4.1.99999.1.4", "61 62 01 63 ", "OCTET_STR"},  // a byte inside: dump
      {"1.3.6.1.4.1.99999.1.5", dump_682, "OCTET_STR"},        // 1000 bytes: 682 shown
      {"1.3.6.1.4.1.99999.1.14", "abc", "OCTET_STR"},          // a trailing 0xFF too
      {"1.3.6.1.4.1.99999.1.15", "\tA\n\r", "OCTET_STR"},      // white space is printable
      {"1.3.6.1.4.1.99999.1.6", "NULL", "NULL"},
      {"1.3.6.1.4.1.99999.1.7", "192.0.2.200", "IPADDRESS"},
      {"1.3.6.1.4.1.99999.1.8", "4294967295", "COUNTER"},
      {"1.3.6.1.4.1.99999.1.9", "7", "GAUGE"},
      {"1.3.6.1.4.1.99999.1.10", "12345", "TIMETICKS"},
      {"1.3.6.1.4.1.99999.1.11", "9F 78 ", "OPAQUE"},
      {"1.3.6.1.4.1.99999.1.12", "18446744073709551615", "COUNTER64"},
      {"1.3.6.1.4.1.99999.1.13", "1.3.6.1.4.1.9.1.122", "OBJECT_ID"},
      {"1.3.6.1.2.1.1.2.0", "1.3.6.1.4.1.9.1.122", "OBJECT_ID"},
      {"1.3.6.1.4.1.99999.2.0", "ErrMsgSNMP: No Such Object", "NOSUCH"},
      {"1.3.6.1.2.1.1.5.7", "ErrMsgSNMP: No Such Instance", "NOSUCH"},
  };
  for (const render_case& c : cases) {
    std::string text = get_text(c.oid);
    EXPECT_EQ(text, c.text) << c.oid;
    EXPECT_STREQ(snmp_type_name(), c.type_name) << c.oid;
    // Every rendered value other than an exception leaves OVsnmpErrno at 0.
    EXPECT_EQ(OVsnmpErrno, strcmp(c.type_name, "NOSUCH") == 0 ? 1 : 0) << c.oid;
  }

  // The interface table's 64-bit counter starts above 2^32.
  std::string hc = get_text("1.3.6.1.2.1.31.1.1.1.6.1");
  // Only digits, and more than 2^32 - 1, so the counter is rendered from all 64 bits.
  EXPECT_STREQ(snmp_type_name(), "COUNTER64");
  EXPECT_EQ(hc.find_first_not_of("0123456789"), std::string::npos) << hc;
  EXPECT_GT(strtoull(hc.c_str(), nullptr, 10), 4294967295ull);

  // sysUpTime is the raw tick count and rises.
  std::string first = snmp_get("127.0.0.1", oid_sysuptime, 0);
  EXPECT_STREQ(snmp_type_name(), "TIMETICKS");
  // Time ticks count hundredths of a second, so 30 ms lets at least two ticks pass between the two
  // reads.
  usleep(30000);
  std::string second = snmp_get("127.0.0.1", oid_sysuptime, 0);
  EXPECT_GT(strtoul(second.c_str(), nullptr, 10), strtoul(first.c_str(), nullptr, 10));
}

TEST_F(RouterSimPeer, InterfaceDescriptionsAreReadAsTextOnlyThroughTheLayersOwnArray) {
  // Interface 9 does not exist, so this object of the wrong type answers for it:
  // 0x61626364 in the agent's byte order.
  start("object 1.3.6.1.2.1.2.2.1.2.9 integer 1633837924\n");
  // Element 11 is the last of the 11 sub-identifiers, the interface instance; instance 1 is served
  // by the simulator without any config.
  oid_ifdescr[11] = 1;
  EXPECT_STREQ(snmp_get("127.0.0.1", oid_ifdescr, 0), "GigabitEthernet0/0");
  EXPECT_STREQ(snmp_type_name(), "OCTET_STR");

  // The simulator answers instance 9 with an INTEGER, yet the layer renders it as an octet string
  // because the request used oid_ifdescr itself.
  oid_ifdescr[11] = 9;
  std::string as_text = snmp_get("127.0.0.1", oid_ifdescr, 0);
  EXPECT_STREQ(snmp_type_name(), "OCTET_STR");
  uint32_t v = 1633837924;
  // The four bytes of the integer as they lie in this host's memory.
  EXPECT_EQ(as_text, std::string(reinterpret_cast<const char*>(&v), 4));  // the integer's own bytes

  // An equal array that is not the layer's own gets the agent's type.
  std::vector<uint32_t> copy(oid_ifdescr, oid_ifdescr + snmp_oid_array_size);
  EXPECT_STREQ(snmp_get("127.0.0.1", copy.data(), 0), "1633837924");
  EXPECT_STREQ(snmp_type_name(), "INTEGER");

  // A missing interface stays a failure instead of becoming an empty description.
  oid_ifdescr[11] = 5;
  EXPECT_STREQ(snmp_get("127.0.0.1", oid_ifdescr, 0), "ErrMsgSNMP: No Such Instance");
  EXPECT_EQ(OVsnmpErrno, 1);
  // Restores the starting instance that the other tests of the fixed arrays expect.
  oid_ifdescr[11] = 0;
}

// Each fail line gives an OID prefix, the request kind it applies to and the error status the
// simulator answers with.
TEST_F(RouterSimPeer, FailuresAreReportedAsTheirTableSays) {
  start("fail get 1.3.6.1.2.1.1.1 2\n"
        "fail set 1.3.6.1.4.1.9.9.16.1.1.1.2 5\n");
  std::vector<uint32_t> descr = oid_array("1.3.6.1.2.1.1.1.0");
  std::vector<uint32_t> status = oid_array("1.3.6.1.4.1.9.9.16.1.1.1.16.77");
  std::vector<uint32_t> sent = oid_array("1.3.6.1.4.1.9.9.16.1.1.1.9.77");
  std::vector<uint32_t> protocol = oid_array("1.3.6.1.4.1.9.9.16.1.1.1.2.77");
  int32_t value = 6;
  // The cell holds the address of value, so changing value later changes what the following sets
  // send without touching the cell.
  snmp_set_value = &value;

  // Success.
  EXPECT_STREQ(snmp_set("127.0.0.1", status.data(), &snmp_set_value, OVSNMP_INTEGER, 1), "6");
  EXPECT_EQ(OVsnmpErrno, 0);
  EXPECT_STREQ(snmp_get("127.0.0.1", oid_sysname, 0), "vlroutersim");
  EXPECT_EQ(OVsnmpErrno, 0);

  // Agent error status at or below 5: the status itself.
  char* r = snmp_get("127.0.0.1", descr.data(), 0);
  // The returned pointer is the value buffer itself, and its first byte is NUL, so the text reads
  // as empty.
  EXPECT_EQ(r, snmp_value_buffer);
  EXPECT_EQ(r[0], '\0');
  EXPECT_EQ(OVsnmpErrno, 2);
  EXPECT_EQ(error_message(),
            std::string("ErrMsgSNMP: 127.0.0.1: Received error response from agent\n") + OVsnmpErrString(2) + "\n");
  // Protocol column 2 falls under the set prefix of the table, so its status 5 comes back
  // unchanged.
  value = 1;
  EXPECT_EQ(snmp_set("127.0.0.1", protocol.data(), &snmp_set_value, OVSNMP_INTEGER, 1), snmp_value_buffer);
  EXPECT_EQ(OVsnmpErrno, 5);

  // Above 5: the status plus 200 (notWritable, inconsistentValue).
  EXPECT_EQ(snmp_set("127.0.0.1", sent.data(), &snmp_set_value, OVSNMP_INTEGER, 1), snmp_value_buffer);
  // 217 is 17 (notWritable) plus 200; 212 is 12 (inconsistentValue) plus 200, since value is still
  // 1 for the status column.
  EXPECT_EQ(OVsnmpErrno, 217);
  EXPECT_EQ(snmp_set("127.0.0.1", status.data(), &snmp_set_value, OVSNMP_INTEGER, 1), snmp_value_buffer);
  EXPECT_EQ(OVsnmpErrno, 212);
  EXPECT_EQ(error_message(),
            std::string("ErrMsgSNMP: 127.0.0.1: Received error response from agent\n") + OVsnmpErrString(212) + "\n");

  // A set with the read community: noAccess.
  use_ovsnmp_conf(dir.path, sim.port, "public", "public");
  value = 6;
  snmp_set("127.0.0.1", status.data(), &snmp_set_value, OVSNMP_INTEGER, 1);
  EXPECT_EQ(OVsnmpErrno, 206);

  // The binding cannot be added: an empty OID, an unknown type.
  std::vector<uint32_t> empty(snmp_oid_array_size, 0);
  // An OID with a count of 0 cannot be bound; rfind at 0 checks only the prefix, since the
  // platform text follows it.
  snmp_get("127.0.0.1", empty.data(), 0);
  EXPECT_EQ(error_message().rfind("ErrMsgSNMP: 127.0.0.1: OVsnmpAddNullVarBind failed\n", 0), 0u);
  EXPECT_EQ(OVsnmpErrno, OVSNMP_ERR_BAD_OID);
  // A type tag the platform does not know fails when the binding is added, before anything is
  // sent.
  EXPECT_EQ(snmp_set("127.0.0.1", status.data(), &snmp_set_value, 0x47, 1), snmp_value_buffer);
  EXPECT_EQ(error_message().rfind("ErrMsgSNMP: 127.0.0.1: OVsnmpAddTypedVarBind failed\n", 0), 0u);
  EXPECT_NE(OVsnmpErrno, 0);

  // No session: the peer does not resolve.
  EXPECT_EQ(snmp_get("no-such-host.invalid", oid_sysname, 0), snmp_value_buffer);
  EXPECT_EQ(OVsnmpErrno, 1);
  EXPECT_EQ(error_message(), std::string("ErrMsgSNMP: no-such-host.invalid: OVsnmpOpen failed\n") +
                                 OVsnmpErrString(0) + "\n");
  EXPECT_EQ(snmp_set("no-such-host.invalid", status.data(), &snmp_set_value, OVSNMP_INTEGER, 1), snmp_value_buffer);
  EXPECT_EQ(OVsnmpErrno, 1);

  // No response: the agent drops an unknown community. A get returns the error text, a
  // set returns null (the error text is in the buffer all the same).
  use_ovsnmp_conf(dir.path, sim.port, "stranger", "stranger", 100, 0);
  EXPECT_EQ(snmp_get("127.0.0.1", oid_sysname, 0), snmp_value_buffer);
  EXPECT_EQ(OVsnmpErrno, OVSNMP_ERR_TIMEOUT);
  EXPECT_EQ(error_message(), std::string("ErrMsgSNMP: 127.0.0.1: OVsnmpBlockingSend failed\n") +
                                 OVsnmpErrString(OVSNMP_ERR_TIMEOUT) + "\n");
  EXPECT_EQ(snmp_set("127.0.0.1", status.data(), &snmp_set_value, OVSNMP_INTEGER, 1), nullptr);
  EXPECT_EQ(OVsnmpErrno, OVSNMP_ERR_TIMEOUT);
  // The cell would otherwise keep pointing at this test's local variable after it returns.
  snmp_set_value = nullptr;
}

TEST_F(RouterSimPeer, SetsSendTheValueThroughTheCellWithItsTypeAndLength) {
  start("");
  std::vector<uint32_t> status = oid_array("1.3.6.1.4.1.9.9.16.1.1.1.16.1765540000");
  std::vector<uint32_t> owner = oid_array("1.3.6.1.4.1.9.9.16.1.1.1.15.1765540000");
  std::vector<uint32_t> address = oid_array("1.3.6.1.4.1.9.9.16.1.1.1.3.1765540000");
  int32_t create = 5;
  snmp_set_value = &create;
  // Only the low byte of the type tag counts.
  EXPECT_STREQ(snmp_set("127.0.0.1", status.data(), &snmp_set_value, 0x100 | OVSNMP_INTEGER, 1), "5");
  EXPECT_EQ(OVsnmpErrno, 0);
  const char owner_text[] = "Sonarbox and more";
  snmp_set_value = owner_text;
  // A length of 8 sends only the first 8 bytes of the text, and the response echoes just those.
  EXPECT_STREQ(snmp_set("127.0.0.1", owner.data(), &snmp_set_value, OVSNMP_OCTETSTRING, 8), "Sonarbox");
  const uint8_t octets[4] = {192, 0, 2, 1};
  snmp_set_value = octets;
  // Bytes such as 0x00 and 0x02 are not printable, so the octets come back as a hex dump.
  EXPECT_STREQ(snmp_set("127.0.0.1", address.data(), &snmp_set_value, OVSNMP_OCTETSTRING, 4), "C0 00 02 01 ");
  snmp_set_value = nullptr;

  std::string log = read_file(sim.log_path);
  // Each log line holds the community, the OID, the BER tag byte (02 INTEGER, 04 OCTET STRING) and
  // the hex of the value bytes actually sent.
  EXPECT_NE(log.find("set private 1.3.6.1.4.1.9.9.16.1.1.1.16.1765540000 02 05\n"), std::string::npos) << log;
  EXPECT_NE(log.find("set private 1.3.6.1.4.1.9.9.16.1.1.1.15.1765540000 04 536F6E6172626F78\n"), std::string::npos);
  EXPECT_NE(log.find("set private 1.3.6.1.4.1.9.9.16.1.1.1.3.1765540000 04 C0000201\n"), std::string::npos);
}

TEST_F(RouterSimPeer, WalkModeFollowsTheSubtreeAndMarksItsEnd) {
  start("object 1.3.6.1.4.1.99999.5.1 integer 1\n"
        "object 1.3.6.1.4.1.99999.5.2 integer 2\n");
  // The last subtree of the agent: the walk ends at the end of its view.
  std::vector<uint32_t> cursor = oid_array("1.3.6.1.4.1.99999.5");
  std::vector<std::string> seen;
  // Bounded, so that a walk that never ends fails the test instead of hanging it.
  for (int i = 0; i < 10; i++) {
    char* text = snmp_get("127.0.0.1", cursor.data(), 8);
    if (text == nullptr) break;
    // snmp_get has already copied the returned OID into cursor, which is both the name printed
    // here and the start of the next call.
    seen.push_back(std::string(oid_to_text(cursor.data() + 1, cursor[0])) + "=" + text);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1.3.6.1.4.1.99999.5.1=1", "1.3.6.1.4.1.99999.5.2=2"}));
  // The end of the agent's view clears the count but is not a failure, so OVsnmpErrno stays 0.
  EXPECT_EQ(cursor[0], 0u);
  EXPECT_EQ(OVsnmpErrno, 0);

  // The next variable lies outside the prefix: null at once, element 0 becomes 0.
  std::vector<uint32_t> uptime = oid_array("1.3.6.1.2.1.1.3.0");
  // With all 9 sub-identifiers as prefix, nothing after the OID can lie below it.
  EXPECT_EQ(snmp_get("127.0.0.1", uptime.data(), 9), nullptr);
  EXPECT_EQ(uptime[0], 0u);

  // A failure ends a walk too.
  use_ovsnmp_conf(dir.path, sim.port, "stranger", "stranger", 100, 0);
  std::vector<uint32_t> system = oid_array("1.3.6.1.2.1.1");
  // A failure returns the value buffer, not null, so a walk loop that only stops on null must also
  // check cursor[0] or OVsnmpErrno.
  EXPECT_EQ(snmp_get("127.0.0.1", system.data(), 7), snmp_value_buffer);
  EXPECT_EQ(system[0], 0u);
  EXPECT_EQ(OVsnmpErrno, OVSNMP_ERR_TIMEOUT);
}

TEST_F(RouterSimPeer, SysnameReportsTheAnsweringAgent) {
  start("sysname edge-7\n");
  // 16 bytes hold the longest dotted address, 15 characters, plus its NUL.
  char address[16] = "untouched";
  char value[64] = "untouched";
  EXPECT_EQ(snmp_get_sysname("127.0.0.1", address, sizeof address, value, sizeof value), 0);
  EXPECT_STREQ(value, "edge-7");
  EXPECT_STREQ(address, "127.0.0.1");

  // A name longer than the caller's text is cut to it.
  char small[4];
  EXPECT_EQ(snmp_get_sysname("127.0.0.1", address, sizeof address, small, sizeof small), 0);
  // Four bytes leave room for three characters and the NUL.
  EXPECT_STREQ(small, "edg");

  // No answer: the value is emptied and the address is where the request went.
  use_ovsnmp_conf(dir.path, sim.port, "stranger", "stranger", 100, 0);
  // Refilled so that the check below proves the address was written again.
  snprintf(address, sizeof address, "untouched");
  EXPECT_EQ(snmp_get_sysname("127.0.0.1", address, sizeof address, value, sizeof value), 0);
  EXPECT_STREQ(value, "");
  EXPECT_STREQ(address, "127.0.0.1");

  // No session: the address is emptied, the value left alone.
  snprintf(value, sizeof value, "untouched");
  // No session could be opened, so the result is 1 and only the address is emptied.
  EXPECT_EQ(snmp_get_sysname("no-such-host.invalid", address, sizeof address, value, sizeof value), 1);
  EXPECT_STREQ(address, "");
  EXPECT_STREQ(value, "untouched");
}

TEST_F(RouterSimPeer, SysnameLeavesBothTextsAfterAnErrorStatus) {
  // The get of sysName answers with error status 5, so neither text is written.
  start("fail get 1.3.6.1.2.1.1.5 5\n");
  char address[16] = "untouched";
  char value[64] = "untouched";
  EXPECT_EQ(snmp_get_sysname("127.0.0.1", address, sizeof address, value, sizeof value), 0);
  EXPECT_STREQ(value, "untouched");
  EXPECT_STREQ(address, "untouched");
}

TEST_F(SnmpdPeer, ReadsAndRefusalsOfARealAgent) {
  // The name comes from the sysName line of the agent's configuration file.
  EXPECT_STREQ(snmp_get("127.0.0.1", oid_sysname, 0), "snmpd-test");
  EXPECT_EQ(OVsnmpErrno, 0);

  std::string object_id = get_text("1.3.6.1.2.1.1.2.0");
  EXPECT_STREQ(snmp_type_name(), "OBJECT_ID");
  EXPECT_EQ(object_id.rfind("1.3.6.1.4.1.", 0), 0u) << object_id;
  EXPECT_EQ(object_id.find_first_not_of("0123456789."), std::string::npos);

  std::string ticks = snmp_get("127.0.0.1", oid_sysuptime, 0);
  EXPECT_STREQ(snmp_type_name(), "TIMETICKS");
  EXPECT_EQ(ticks.find_first_not_of("0123456789"), std::string::npos) << ticks;

  // The real agent gives the same exception texts as the simulator, with OVsnmpErrno 1.
  EXPECT_EQ(get_text("1.3.6.1.2.1.1.99.0"), "ErrMsgSNMP: No Such Object");
  EXPECT_EQ(OVsnmpErrno, 1);
  EXPECT_EQ(get_text("1.3.6.1.2.1.1.5.1"), "ErrMsgSNMP: No Such Instance");
  EXPECT_EQ(OVsnmpErrno, 1);

  // sysDescr is read-only (notWritable); the read community may not set at all (noAccess).
  std::vector<uint32_t> descr = oid_array("1.3.6.1.2.1.1.1.0");
  const char text[] = "changed";
  snmp_set_value = text;
  // The real agent reports notWritable and noAccess with the same 200 offset as the simulator.
  EXPECT_EQ(snmp_set("127.0.0.1", descr.data(), &snmp_set_value, OVSNMP_OCTETSTRING, 7), snmp_value_buffer);
  EXPECT_EQ(OVsnmpErrno, 217);
  use_ovsnmp_conf(dir.path, agent.port, "public", "public");
  snmp_set("127.0.0.1", descr.data(), &snmp_set_value, OVSNMP_OCTETSTRING, 7);
  EXPECT_EQ(OVsnmpErrno, 206);
  snmp_set_value = nullptr;
}

TEST_F(SnmpdPeer, WalkModeMatchesTheAgentsOwnWalk) {
  std::string expected;
  // -On prints numeric OIDs and -Oq prints each variable as "OID value" on one line.
  ASSERT_EQ(run_program({"snmpwalk", "-v2c", "-c", "public", "-On", "-Oq",
                         "127.0.0.1:" + std::to_string(agent.port), "1.3.6.1.2.1.1"},
                        expected),
            0);
  std::vector<std::string> expected_oids;
  std::stringstream lines(expected);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(".1.3.6.1.2.1.1.", 0) == 0) expected_oids.push_back(line.substr(1, line.find(' ') - 1));
  // Makes sure the reference walk really returned the system group before comparing against it.
  ASSERT_GT(expected_oids.size(), 8u);

  std::vector<uint32_t> cursor = oid_array("1.3.6.1.2.1.1");
  std::vector<std::string> walked;
  // The limit stops a walk that never reaches its end.
  while (walked.size() < 1000) {
    char* text = snmp_get("127.0.0.1", cursor.data(), 7);
    if (text == nullptr) break;
    EXPECT_EQ(OVsnmpErrno, 0);
    walked.push_back(oid_to_text(cursor.data() + 1, cursor[0]));
  }
  EXPECT_EQ(walked, expected_oids);
  EXPECT_EQ(cursor[0], 0u);
}

}  // namespace
