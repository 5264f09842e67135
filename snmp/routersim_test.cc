/*
 * Drives the simulated router entirely through routersim_handle. Each test builds a state, often
 * from configuration text, encodes requests with the BER helpers and decodes the answers. It
 * passes now_ms explicitly, so ping progress over time is checked without a clock. The helpers
 * build on each other: exchange encodes, handles and checks one round trip; set and get fix the
 * community and request type on top of it; prepare_row uses set to drive a ping row through
 * destroy, createAndWait and its writable columns. Ping columns are named by number through
 * ping_oid, and the set cases show which number is which column.
 */
#include "snmp/routersim.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Prefix of the ping table's entry. ping_oid appends the column and then the row index, so
// ping_oid(16, 7) gives the status of row 7.
const char* const ping_entry_text = "1.3.6.1.4.1.9.9.16.1.1.1";

// A text that does not parse fails the current test through EXPECT_EQ, but still returns whatever
// the parse left in o, so the test carries on.
oid_value oid_of(const std::string& text) {
  oid_value o;
  EXPECT_EQ(oid_parse(text, o), 0) << text;
  return o;
}

oid_value ping_oid(uint32_t column, uint32_t row) {
  return oid_of(std::string(ping_entry_text) + "." + std::to_string(column) + "." + std::to_string(row));
}

ber_value integer(int64_t v) {
  ber_value b;
  b.tag = tag_integer;
  b.integer = v;
  return b;
}

// Bytes are taken as given, so addresses are passed as four raw bytes, not as dotted text.
ber_value octets(std::string s) {
  ber_value b;
  b.tag = tag_octet_string;
  b.bytes = std::move(s);
  return b;
}

// Gets leave the value at its default; the log test shows it goes out as tag 05 with no bytes.
var_binding bind(oid_value name, ber_value v = ber_value{}) {
  var_binding b;
  b.name = std::move(name);
  b.value = std::move(v);
  return b;
}

// Sends one request to the agent at now_ms; returns false when it was dropped.
bool exchange(routersim_state& st, uint8_t type, const std::string& community,
              std::vector<var_binding> bindings, int64_t now_ms, snmp_message& response,
              std::string* log = nullptr) {
  snmp_message req;
  req.pdu_type = type;
  req.community = community;
  // Every request carries the same id, so the checks below can tell that the answer belongs to it.
  req.request_id = 4242;
  req.bindings = std::move(bindings);
  std::string wire;
  std::string log_line;
  bool answered = routersim_handle(st, ber_encode_message(req), now_ms, wire, log_line);
  // The log line is copied before the drop check, because routersim_handle fills it for dropped
  // datagrams too and several tests read it then.
  if (log != nullptr) *log = log_line;
  if (!answered) return false;
  // An answer must fit routersim_max_response, decode cleanly and come back as a response PDU
  // echoing the id; failures are recorded against whichever test called exchange.
  EXPECT_LE(wire.size(), routersim_max_response);
  EXPECT_EQ(ber_decode_message(wire, response), 0);
  EXPECT_EQ(response.pdu_type, pdu_response);
  EXPECT_EQ(response.request_id, 4242);
  return true;
}

// Writes use the set community. If the agent drops the request, EXPECT_TRUE records a failure and
// r is returned as constructed.
snmp_message set(routersim_state& st, std::vector<var_binding> b, int64_t now_ms = 0) {
  snmp_message r;
  EXPECT_TRUE(exchange(st, pdu_set, "private", std::move(b), now_ms, r));
  return r;
}

// Reads use the get community. The type parameter lets the same helper send get-next or other read
// types.
snmp_message get(routersim_state& st, std::vector<oid_value> names, int64_t now_ms = 0,
                 uint8_t type = pdu_get) {
  std::vector<var_binding> b;
  for (oid_value& n : names) b.push_back(bind(std::move(n)));
  snmp_message r;
  EXPECT_TRUE(exchange(st, type, "public", std::move(b), now_ms, r));
  return r;
}

// Creates a ready row for a ping to the address, as a manager does before going active.
void prepare_row(routersim_state& st, uint32_t row, const std::string& address, int32_t count = 7) {
  // The row is destroyed first, so it starts fresh whether or not an earlier step made it;
  // destroying a missing row is answered noError, as a set case below expects.
  ASSERT_EQ(set(st, {bind(ping_oid(16, row), integer(6))}).error_status, 0);
  ASSERT_EQ(set(st, {bind(ping_oid(16, row), integer(5))}).error_status, 0);
  // One request sets owner, protocol 1 (IP), address, packet count and packet size 100. All
  // bindings must succeed for status 0, after which the row reads notInService.
  ASSERT_EQ(set(st, {bind(ping_oid(15, row), octets("Sonarbox")), bind(ping_oid(2, row), integer(1)),
                     bind(ping_oid(3, row), octets(address)), bind(ping_oid(4, row), integer(count)),
                     bind(ping_oid(5, row), integer(100))})
                .error_status,
            0);
}

// On a parse failure the test fails with the parser's SOURCE:LINE message, but the state is still
// returned, holding the lines before the bad one.
routersim_state configured(const char* text) {
  routersim_state st;
  std::string error;
  EXPECT_EQ(routersim_parse_config(text, "test.conf", st.config, error), 0) << error;
  return st;
}

const std::string addr1("\xC0\x00\x02\x01", 4);  // 192.0.2.1
// addr2 to addr4 follow addr1 with last bytes 2, 3 and 4, matching the target lines the tests
// configure.
const std::string addr2("\xC0\x00\x02\x02", 4);
const std::string addr3("\xC0\x00\x02\x03", 4);
const std::string addr4("\xC0\x00\x02\x04", 4);

TEST(RouterSimPing, AFullConversationRunsThePingOverTime) {
  routersim_state st = configured("target 192.0.2.2 replies 4 rtt 3 5 9 complete 400\n");
  // Row indexes above 2^31-1 are refused, as a set case shows, so this large index is still within
  // range.
  const uint32_t row = 1765540000;
  prepare_row(st, row, addr2);
  snmp_message s = get(st, {ping_oid(16, row), ping_oid(15, row), ping_oid(3, row)});
  EXPECT_EQ(s.bindings[0].value.integer, 2);  // notInService: ready to go
  EXPECT_EQ(s.bindings[1].value.bytes, "Sonarbox");
  EXPECT_EQ(s.bindings[2].value.bytes, addr2);

  // Going active at 1000 ms fixes the start; every reading below is relative to it.
  ASSERT_EQ(set(st, {bind(ping_oid(16, row), integer(1))}, 1000).error_status, 0);
  // completed holds the TruthValue read from column 14: 1 true, 2 false. min_rtt doubles as a
  // flag, since avg and max are expected as 5 and 9 exactly when it is nonzero.
  struct moment {
    int64_t at_ms;
    uint64_t sent, received;
    int64_t completed, min_rtt;
  };
  // 7 packets over 400 ms, 4 of them answered; times appear with the first reply.
  const moment moments[] = {{1000, 0, 0, 2, 0}, {1100, 1, 0, 2, 0}, {1200, 3, 1, 2, 3},
                            {1399, 6, 3, 2, 3}, {1400, 7, 4, 1, 3}, {90000, 7, 4, 1, 3}};
  // Columns 9 to 14 are sent, received, min, avg and max round-trip time, and completed. At 1200
  // ms, 200 of the 400 ms have passed, and 3 of 7 packets are expected sent with 1 reply. At 1399
  // ms it is 6 and 3. Only at 1400 ms do all 7 and the 4 replies appear with completion, and the
  // 90000 ms reading shows the result then stays fixed.
  for (const moment& m : moments) {
    snmp_message r = get(st, {ping_oid(9, row), ping_oid(10, row), ping_oid(11, row), ping_oid(12, row),
                              ping_oid(13, row), ping_oid(14, row)},
                         m.at_ms);
    SCOPED_TRACE(m.at_ms);
    ASSERT_EQ(r.bindings.size(), 6u);
    // Counts come as Counter32 and are read through number rather than integer.
    EXPECT_EQ(r.bindings[0].value.tag, tag_counter32);
    EXPECT_EQ(r.bindings[0].value.number, m.sent);
    EXPECT_EQ(r.bindings[1].value.number, m.received);
    EXPECT_EQ(r.bindings[2].value.integer, m.min_rtt);
    EXPECT_EQ(r.bindings[3].value.integer, m.min_rtt ? 5 : 0);
    EXPECT_EQ(r.bindings[4].value.integer, m.min_rtt ? 9 : 0);
    EXPECT_EQ(r.bindings[5].value.integer, m.completed);
  }
  // Destroy removes the row from st.rows outright, so a later read of any of its columns is
  // noSuchInstance.
  ASSERT_EQ(set(st, {bind(ping_oid(16, row), integer(6))}, 90000).error_status, 0);
  EXPECT_EQ(get(st, {ping_oid(14, row)}).bindings[0].value.tag, tag_no_such_instance);
  EXPECT_TRUE(st.rows.empty());
}

TEST(RouterSimPing, TargetRulesDecideRepliesTimesAndCompletion) {
  routersim_state st = configured(
      "target 192.0.2.1 replies all rtt 1 2 3\n"
      "target 192.0.2.2 replies 4 complete first-poll\n"
      "default complete never\n"
      "target 192.0.2.3 replies 0\n"
      "target 192.0.2.4 replies 9 complete 50\n");
  struct rule_case {
    std::string address;
    int32_t count;
    uint32_t received_at_end;
    bool completes;
    bool completes_at_once;
  };
  const rule_case cases[] = {
      {addr1, 7, 7, true, false},
      {addr2, 7, 4, true, true},
      {addr3, 7, 0, false, false},   // inherits "never" from the default line before it
      {addr4, 5, 5, true, false},    // more replies than packets: every packet answered
      {std::string("\x0A\x01\x02\x03", 4), 7, 7, false, false},  // no rule: the default
  };
  uint32_t row = 1;
  // Each case gets its own row, activated at 10000 ms and read again 3600000 ms later, the largest
  // completion time a config accepts, so any finite completion has passed by then.
  for (const rule_case& c : cases) {
    SCOPED_TRACE(row);
    prepare_row(st, row, c.address, c.count);
    ASSERT_EQ(set(st, {bind(ping_oid(16, row), integer(1))}, 10000).error_status, 0);
    // Only first-poll is expected to read complete at the moment the row goes active; the others
    // read false (2) then.
    EXPECT_EQ(get(st, {ping_oid(14, row)}, 10000).bindings[0].value.integer, c.completes_at_once ? 1 : 2);
    snmp_message r = get(st, {ping_oid(9, row), ping_oid(10, row), ping_oid(14, row)}, 3610000);
    // Even rules that never complete or never reply are expected to have sent all count packets by
    // the end.
    EXPECT_EQ(r.bindings[0].value.number, static_cast<uint64_t>(c.count));
    EXPECT_EQ(r.bindings[1].value.number, c.received_at_end);
    EXPECT_EQ(r.bindings[2].value.integer, c.completes ? 1 : 2);
    row++;
  }
  // Without a rule the times come from the address: plausible and stable.
  ping_rule a = routersim_rule_for(st.config, "\x0A\x01\x02\x03");
  ping_rule b = routersim_rule_for(st.config, "\x0A\x01\x02\x03");
  EXPECT_GE(a.min_rtt, 1);
  EXPECT_LT(a.min_rtt, a.avg_rtt);
  EXPECT_LT(a.avg_rtt, a.max_rtt);
  EXPECT_EQ(a.max_rtt, b.max_rtt);
  // An empty configuration falls back on ping_rule's own default duration of 300 ms.
  EXPECT_EQ(routersim_rule_for(routersim_config{}, addr1).duration_ms, 300);
}

TEST(RouterSimPing, SetsAreCheckedAsARowStatusTableDoes) {
  routersim_state st;
  // Three rows support the cases: 10 is ready (notInService with an address), 11 exists without an
  // address, and 12 is active.
  prepare_row(st, 10, addr1);
  ASSERT_EQ(set(st, {bind(ping_oid(16, 11), integer(5))}).error_status, 0);  // row 11: no address
  prepare_row(st, 12, addr1);
  ASSERT_EQ(set(st, {bind(ping_oid(16, 12), integer(1))}).error_status, 0);  // row 12: active
  struct set_case {
    const char* what;
    var_binding binding;
    int32_t status;
  };
  const set_case cases[] = {
      {"destroy of a missing row", bind(ping_oid(16, 99), integer(6)), err_no_error},
      {"sent count is read-only", bind(ping_oid(9, 10), integer(1)), err_not_writable},
      {"completed is read-only", bind(ping_oid(14, 10), integer(1)), err_not_writable},
      {"serial number is not accessible", bind(ping_oid(1, 10), integer(1)), err_not_writable},
      {"column beyond the table", bind(ping_oid(17, 10), integer(1)), err_not_writable},
      {"sysName is not writable", bind(oid_of("1.3.6.1.2.1.1.5.0"), octets("x")), err_not_writable},
      {"count on a missing row", bind(ping_oid(4, 99), integer(7)), err_inconsistent_name},
      {"owner as an integer", bind(ping_oid(15, 10), integer(7)), err_wrong_type},
      {"count as a string", bind(ping_oid(4, 10), octets("7")), err_wrong_type},
      {"owner of 256 bytes", bind(ping_oid(15, 10), octets(std::string(256, 'o'))), err_wrong_length},
      {"count of 0", bind(ping_oid(4, 10), integer(0)), err_wrong_value},
      {"packet size of 20", bind(ping_oid(5, 10), integer(20)), err_wrong_value},
      {"protocol other than IP", bind(ping_oid(2, 10), integer(20)), err_wrong_value},
      {"status notReady", bind(ping_oid(16, 10), integer(3)), err_wrong_value},
      {"status 7", bind(ping_oid(16, 10), integer(7)), err_wrong_value},
      {"row index 0", bind(ping_oid(16, 0), integer(5)), err_no_creation},
      {"row index above 2^31-1", bind(ping_oid(16, 0x80000000u), integer(5)), err_no_creation},
      {"createAndWait of an existing row", bind(ping_oid(16, 10), integer(5)), err_inconsistent_value},
      {"createAndGo", bind(ping_oid(16, 98), integer(4)), err_inconsistent_value},
      {"active on a missing row", bind(ping_oid(16, 97), integer(1)), err_inconsistent_value},
      {"active without an address", bind(ping_oid(16, 11), integer(1)), err_inconsistent_value},
      {"changing an active row", bind(ping_oid(4, 12), integer(3)), err_inconsistent_value},
      {"active again on an active row", bind(ping_oid(16, 12), integer(1)), err_no_error},
  };
  // The cases run in order against the same rows, each as its own one-binding request.
  for (const set_case& c : cases) {
    snmp_message r = set(st, {c.binding});
    EXPECT_EQ(r.error_status, c.status) << c.what;
    // error_index is 1-based: 1 names the only binding on failure, and 0 means no error. The
    // binding name is echoed either way.
    EXPECT_EQ(r.error_index, c.status == 0 ? 0 : 1) << c.what;
    ASSERT_EQ(r.bindings.size(), 1u);
    EXPECT_EQ(r.bindings[0].name, c.binding.name) << c.what;
  }
}

TEST(RouterSimPing, AFailingSetChangesNothing) {
  routersim_state st;
  // The first binding would create row 5 and the second set its owner, but the third asks for a
  // count of 0.
  snmp_message r = set(st, {bind(ping_oid(16, 5), integer(5)), bind(ping_oid(15, 5), octets("me")),
                            bind(ping_oid(4, 5), integer(0))});
  EXPECT_EQ(r.error_status, err_wrong_value);
  // error_index 3 points at the count binding, and the row from the first binding is not kept, so
  // the whole request has no effect.
  EXPECT_EQ(r.error_index, 3);
  EXPECT_TRUE(st.rows.empty());
  // The same request with a valid count creates and fills the row in one go.
  r = set(st, {bind(ping_oid(16, 5), integer(5)), bind(ping_oid(15, 5), octets("me")),
               bind(ping_oid(4, 5), integer(3))});
  // Within one request, later bindings see the row made by the earlier createAndWait, so owner and
  // count land on it.
  EXPECT_EQ(r.error_status, 0);
  ASSERT_EQ(st.rows.count(5), 1u);
  EXPECT_EQ(st.rows[5].owner, "me");
  EXPECT_EQ(st.rows[5].packet_count, 3);
}

TEST(RouterSimPing, TheTableRefusesRowsBeyondItsLimit) {
  routersim_state st;
  // Rows are inserted straight into the map, bypassing sets, to reach the limit of 1000 quickly.
  for (uint32_t i = 1; i <= routersim_max_rows; i++) st.rows[i] = ping_row{};
  EXPECT_EQ(set(st, {bind(ping_oid(16, 5000), integer(5))}).error_status, err_resource_unavailable);
  // Destroying one row brings the count to 999, which makes room for the same createAndWait that
  // just failed.
  EXPECT_EQ(set(st, {bind(ping_oid(16, 1), integer(6))}).error_status, 0);
  EXPECT_EQ(set(st, {bind(ping_oid(16, 5000), integer(5))}).error_status, 0);
}

TEST(RouterSimAgent, CommunitiesVersionsAndPduTypesDecideWhetherToAnswer) {
  routersim_state st;
  snmp_message r;
  std::string log;
  // The set community may also read: a get with it is answered.
  EXPECT_TRUE(exchange(st, pdu_get, "private", {bind(oid_of("1.3.6.1.2.1.1.5.0"))}, 0, r));
  EXPECT_EQ(r.bindings[0].value.bytes, "vlroutersim");

  // A set with the read community is answered noAccess on its first binding and creates nothing.
  ASSERT_TRUE(exchange(st, pdu_set, "public", {bind(ping_oid(16, 1), integer(5))}, 0, r));
  EXPECT_EQ(r.error_status, err_no_access);
  EXPECT_EQ(r.error_index, 1);
  EXPECT_TRUE(st.rows.empty());

  // An unknown community is dropped but still logged: type, community, then each binding as OID,
  // tag byte and value bytes, with - for no bytes.
  EXPECT_FALSE(exchange(st, pdu_get, "nobody", {bind(oid_of("1.3.6.1.2.1.1.5.0"))}, 0, r, &log));
  EXPECT_EQ(log, "dropped community get nobody 1.3.6.1.2.1.1.5.0 05 -");
  // Response and trap PDUs are not requests, so they are dropped even with a good community.
  EXPECT_FALSE(exchange(st, pdu_response, "public", {bind(oid_of("1.3.6.1.2.1.1.5.0"))}, 0, r));
  EXPECT_FALSE(exchange(st, pdu_trap_v2, "public", {}, 0, r));

  std::string wire;
  // Versions 0 and 3 are both dropped and nothing is written to wire; only the version left at
  // snmp_message's default, as exchange sends it, is answered.
  for (int64_t version : {0, 3}) {
    snmp_message req;
    req.version = version;
    req.community = "public";
    req.bindings.push_back(bind(oid_of("1.3.6.1.2.1.1.5.0")));
    EXPECT_FALSE(routersim_handle(st, ber_encode_message(req), 0, wire, log)) << version;
    EXPECT_TRUE(wire.empty());
  }
  // Four bytes that do not decode as a message give the malformed log line with the datagram's
  // length.
  EXPECT_FALSE(routersim_handle(st, std::string("\x30\x03\x02\x01", 4), 0, wire, log));
  EXPECT_EQ(log, "dropped malformed 4 bytes");
}

TEST(RouterSimAgent, TheLogShowsEachBindingWithTypeAndValueBytes) {
  routersim_state st;
  snmp_message r;
  std::string log;
  ASSERT_TRUE(exchange(st, pdu_set, "private",
                       {bind(ping_oid(16, 7), integer(5)), bind(ping_oid(15, 7), octets("Sonarbox")),
                        bind(ping_oid(3, 7), octets(addr1))},
                       0, r, &log));
  // Each value is logged as its tag byte and content bytes in hex: integer 5 as 02 05, the owner
  // as its eight ASCII bytes, the address as its four raw bytes.
  EXPECT_EQ(log,
            "set private "
            "1.3.6.1.4.1.9.9.16.1.1.1.16.7 02 05 "
            "1.3.6.1.4.1.9.9.16.1.1.1.15.7 04 536F6E6172626F78 "
            "1.3.6.1.4.1.9.9.16.1.1.1.3.7 04 C0000201");
  // A community holding a space and a line feed is logged with those bytes escaped as \x20 and
  // \x0A, which keeps the log to one line. With no bindings, nothing follows the community.
  ASSERT_TRUE(exchange(st, pdu_get, std::string("a b\n", 4), {}, 0, r, &log) == false);
  EXPECT_EQ(log, "dropped community get a\\x20b\\x0A");
}

TEST(RouterSimAgent, GetsAnswerValuesAndTheRightException) {
  routersim_state st = configured(
      "sysname edge-1\n"
      "interface Serial0 1000 2000\n"
      "object 1.3.6.1.4.1.99999.1.0 ipaddress 10.20.30.40\n");
  snmp_message r = get(st, {oid_of("1.3.6.1.2.1.1.5.0"), oid_of("1.3.6.1.2.1.1.3.0"), oid_of("1.3.6.1.2.1.1.2.0"),
                            oid_of("1.3.6.1.2.1.2.2.1.2.1"), oid_of("1.3.6.1.2.1.31.1.1.1.6.1"),
                            oid_of("1.3.6.1.2.1.2.2.1.10.1"), oid_of("1.3.6.1.4.1.99999.1.0"),
                            oid_of("1.3.6.1.2.1.1.5.1"), oid_of("1.3.6.1.2.1.2.2.1.2.2"),
                            oid_of("1.3.6.1.2.1.1.9.0"), oid_of("1.3.6.1.4.1.9.9.16.1.1.1.1.5")},
                       12345);
  ASSERT_EQ(r.bindings.size(), 11u);
  EXPECT_EQ(r.bindings[0].value.bytes, "edge-1");
  // 12345 ms is expected as 1234 hundredths; the remainder is dropped.
  EXPECT_EQ(r.bindings[1].value.tag, tag_timeticks);
  EXPECT_EQ(r.bindings[1].value.number, 1234u);  // hundredths of a second since start
  EXPECT_EQ(r.bindings[2].value.tag, tag_object_id);
  EXPECT_EQ(r.bindings[3].value.bytes, "Serial0");
  EXPECT_EQ(r.bindings[4].value.tag, tag_counter64);
  // The 64-bit octet counter is expected above 2^32 after only 12345 ms. The 32-bit octet column
  // checked next must equal its low 32 bits, so both read the same count.
  EXPECT_GT(r.bindings[4].value.number, 0xFFFFFFFFull);
  EXPECT_EQ(r.bindings[5].value.tag, tag_counter32);
  EXPECT_EQ(r.bindings[5].value.number, r.bindings[4].value.number & 0xFFFFFFFFu);
  EXPECT_EQ(r.bindings[6].value.tag, tag_ip_address);
  EXPECT_EQ(r.bindings[6].value.bytes, std::string("\x0A\x14\x1E\x28", 4));
  // sysName exists only with instance 0. Interface 2 is missing because the one configured
  // interface replaces the two built-in ones. Both give noSuchInstance, while names outside any
  // served object give noSuchObject.
  EXPECT_EQ(r.bindings[7].value.tag, tag_no_such_instance);
  EXPECT_EQ(r.bindings[8].value.tag, tag_no_such_instance);
  EXPECT_EQ(r.bindings[9].value.tag, tag_no_such_object);
  EXPECT_EQ(r.bindings[10].value.tag, tag_no_such_object);  // the index column is not readable
  // Counters rise with time.
  EXPECT_GT(get(st, {oid_of("1.3.6.1.2.1.31.1.1.1.6.1")}, 22345).bindings[0].value.number,
            r.bindings[4].value.number);
}

TEST(RouterSimAgent, GetNextWalksInOrderToTheEndOfTheView) {
  routersim_state st = configured("object 1.3.6.1.4.1.99999.1.0 integer 5\n");
  prepare_row(st, 3, addr1);
  // The walk starts at 1.3, below everything served, and must climb strictly at each step. At the
  // end the agent answers endOfMibView under the name it was asked for.
  oid_value cursor = oid_of("1.3");
  oid_value previous;
  size_t count = 0;
  for (;;) {
    snmp_message r = get(st, {cursor}, 0, pdu_get_next);
    ASSERT_EQ(r.bindings.size(), 1u);
    if (r.bindings[0].value.tag == tag_end_of_mib_view) {
      EXPECT_EQ(r.bindings[0].name, cursor);
      break;
    }
    EXPECT_LT(cursor, r.bindings[0].name);
    previous = cursor;
    cursor = r.bindings[0].name;
    // Caps the walk, so an agent that stops advancing fails the test instead of looping.
    ASSERT_LT(++count, 100u);
  }
  // System group 4, ifNumber 1, two interfaces of 6 columns, 15 ping columns, the object.
  EXPECT_EQ(count, 4u + 1u + 12u + 15u + 1u);
  // The configured object sorts last, after the ping table.
  EXPECT_EQ(oid_text_of(cursor), "1.3.6.1.4.1.99999.1.0");
}

TEST(RouterSimAgent, LargeAnswersBecomeTooBigAndBulkAnswersStopInTime) {
  // 2000 hex digits give a 1000-byte value: one copy fits in 1500 bytes, two do not.
  routersim_state st = configured(("object 1.3.6.1.4.1.99999.1.0 hex " + std::string(2000, 'F') + "\n").c_str());
  snmp_message r = get(st, {oid_of("1.3.6.1.4.1.99999.1.0")});
  EXPECT_EQ(r.error_status, 0);
  EXPECT_EQ(r.bindings[0].value.bytes.size(), 1000u);

  r = get(st, {oid_of("1.3.6.1.4.1.99999.1.0"), oid_of("1.3.6.1.4.1.99999.1.0")});
  // tooBig carries error_index 0 and no bindings at all.
  EXPECT_EQ(r.error_status, err_too_big);
  EXPECT_EQ(r.error_index, 0);
  EXPECT_TRUE(r.bindings.empty());

  // A bulk request for far more than fits: as many rounds as fit, in order.
  snmp_message req;
  req.pdu_type = pdu_get_bulk;
  req.community = "public";
  // A bulk request reuses the error fields: error_status carries non-repeaters and error_index
  // carries max-repetitions.
  req.error_status = 1;    // non-repeaters
  req.error_index = 5000;  // max-repetitions
  req.bindings = {bind(oid_of("1.3.6.1.2.1.1.5.0")), bind(oid_of("1.3.6.1.2.1.2.2.1.1")),
                  bind(oid_of("1.3.6.1.2.1.2.2.1.2"))};
  std::string wire, log;
  ASSERT_TRUE(routersim_handle(st, ber_encode_message(req), 0, wire, log));
  ASSERT_EQ(ber_decode_message(wire, r), 0);
  EXPECT_LE(wire.size(), routersim_max_response);
  ASSERT_GE(r.bindings.size(), 5u);
  // The one non-repeater gets a single get-next answer. The two repeaters then alternate: ifIndex
  // and ifDescr of interface 1, then of interface 2, and so on.
  EXPECT_EQ(oid_text_of(r.bindings[0].name), "1.3.6.1.2.1.2.1.0");
  EXPECT_EQ(oid_text_of(r.bindings[1].name), "1.3.6.1.2.1.2.2.1.1.1");
  EXPECT_EQ(oid_text_of(r.bindings[2].name), "1.3.6.1.2.1.2.2.1.2.1");
  EXPECT_EQ(oid_text_of(r.bindings[3].name), "1.3.6.1.2.1.2.2.1.1.2");
  // The large object never fits, so the answer stops before it.
  for (const var_binding& b : r.bindings) EXPECT_NE(oid_text_of(b.name), "1.3.6.1.4.1.99999.1.0");

  // Where everything fits, the rounds stop once every repeater has reached the end.
  routersim_state small;
  ASSERT_TRUE(routersim_handle(small, ber_encode_message(req), 0, wire, log));
  ASSERT_EQ(ber_decode_message(wire, r), 0);
  ASSERT_GE(r.bindings.size(), 5u);
  // One non-repeater plus whole rounds of two keeps the count odd. The last round is all
  // endOfMibView, while the round before still had a value in its first binding, so exactly one
  // all-end round is added.
  EXPECT_EQ(r.bindings.size() % 2, 1u);
  EXPECT_EQ(r.bindings[r.bindings.size() - 1].value.tag, tag_end_of_mib_view);
  EXPECT_EQ(r.bindings[r.bindings.size() - 2].value.tag, tag_end_of_mib_view);
  EXPECT_NE(r.bindings[r.bindings.size() - 4].value.tag, tag_end_of_mib_view);
}

// The size of a bulk answer is estimated while it is built; the encoded answer must stay
// within the limit whatever the table holds (row indexes of every length, owners of every
// size), so the length fields of the enclosing sequences may not push it over.
TEST(RouterSimAgent, BulkAnswersNeverExceedTheLimit) {
  snmp_message req;
  req.pdu_type = pdu_get_bulk;
  req.community = "public";
  req.error_status = -99;  // non-repeaters, taken as 0
  req.error_index = 42;    // max-repetitions
  // Both starting names sort below everything served, so each walk covers the whole tree from its
  // start.
  req.bindings = {bind(oid_of("1.3.1.1.65.44.120")), bind(oid_of("1.1.6.1.2.1.2.2"))};
  // Row counts from 0 to 50 and owners of 0 to 40 bytes in steps of 8, each in a fresh state, move
  // the answer's size around the limit.
  for (int rows = 0; rows <= 50; rows++) {
    for (size_t owner = 0; owner <= 40; owner += 8) {
      routersim_state st = configured("target 192.0.2.1 replies 4 rtt 1 2 3 complete 50\n");
      for (int i = 0; i < rows; i++) {
        ping_row row;
        row.address = std::string("\xC0\x00\x02\x01", 4);
        row.status = 1;
        row.started_ms = 0;
        row.owner = std::string(owner, 'o');
        // Indexes 7, 9980, 19953 and onward grow in encoded length as i rises, so row OIDs of
        // several lengths appear.
        st.rows[static_cast<uint32_t>(7 + i * 9973)] = row;
      }
      std::string wire, log;
      ASSERT_TRUE(routersim_handle(st, ber_encode_message(req), 1000, wire, log));
      ASSERT_LE(wire.size(), routersim_max_response) << rows << " rows, owner " << owner;
      snmp_message r;
      ASSERT_EQ(ber_decode_message(wire, r), 0);
    }
  }
}

TEST(RouterSimAgent, FailRulesForceErrorStatuses) {
  routersim_state st = configured(
      "fail get 1.3.6.1.2.1.1.3 2\n"
      "fail set 1.3.6.1.4.1.9.9.16 6\n"
      "fail any 1.3.6.1.4.1.99999 18\n");
  // Only the second binding falls under the get rule's prefix, so the forced status 2 comes with
  // error_index 2.
  snmp_message r = get(st, {oid_of("1.3.6.1.2.1.1.5.0"), oid_of("1.3.6.1.2.1.1.3.0")});
  EXPECT_EQ(r.error_status, 2);
  EXPECT_EQ(r.error_index, 2);
  EXPECT_EQ(get(st, {oid_of("1.3.6.1.2.1.1.2.0")}, 0, pdu_get_next).error_status, 0);  // get-next is not get
  // The set rule covers the ping table prefix, so even a destroy, otherwise noError, returns 6.
  EXPECT_EQ(set(st, {bind(ping_oid(16, 1), integer(6))}).error_status, 6);
  // The any rule catches get-next too, when the requested name lies under its prefix.
  EXPECT_EQ(get(st, {oid_of("1.3.6.1.4.1.99999.7")}, 0, pdu_get_next).error_status, 18);
}

TEST(RouterSimConfig, BadLinesNameTheirPlaceAndReason) {
  struct config_case {
    std::string text;
    const char* message;
  };
  const config_case cases[] = {
      {"# fine\n\nbogus 1\n", "test.conf:3: unknown directive \"bogus\""},
      {"target 192.0.2.300\n", "test.conf:1: target needs a dotted IPv4 address"},
      {"target 192.0.2.1 replies some\n", "test.conf:1: replies needs a count or \"all\""},
      {"target 192.0.2.1 rtt 5 3 9\n", "test.conf:1: rtt times must be minimum <= average <= maximum"},
      {"target 192.0.2.1 rtt 5 6\n", "test.conf:1: unknown or incomplete keyword \"rtt\""},
      {"target 192.0.2.1 complete soon\n",
       "test.conf:1: complete needs milliseconds (up to 3600000), \"first-poll\" or \"never\""},
      {"object 1.3.6.1.4.1.1.0 integer 2147483648\n", "test.conf:1: integer value out of range"},
      {"object 1.3.6.1.4.1.1.0 hex ABC\n", "test.conf:1: hex value needs pairs of hexadecimal digits"},
      {"object 1.3.6.1.4.1.1.0 colour red\n", "test.conf:1: unknown type \"colour\""},
      {"object 1.3..1 integer 1\n", "test.conf:1: bad OID \"1.3..1\""},
      {"fail get 1.3.6 19\n", "test.conf:1: error status needs 1 to 18"},
      {"fail walk 1.3.6 5\n", "test.conf:1: fail request type is get, getnext, getbulk, set or any"},
      {"interface eth0 fast\n", "test.conf:1: interface rates are octets per second"},
      {"sysname " + std::string(300, 'n') + "\n", "test.conf:1: text longer than 255 bytes"},
      {"sysname a\n" + std::string(9000, '#') + "\n", "test.conf:2: line longer than 8192 bytes"},
      {std::string("sysname a\0b\n", 12), "test.conf:1: line holds a NUL byte"},
  };
  // Each text must fail with 1 and the exact message, source name and line number included.
  for (const config_case& c : cases) {
    routersim_config cfg;
    std::string error;
    EXPECT_EQ(routersim_parse_config(c.text, "test.conf", cfg, error), 1) << c.message;
    EXPECT_EQ(error, c.message);
  }
  routersim_config cfg;
  std::string error;
  // A missing file reports its path followed by the system's error text.
  EXPECT_EQ(routersim_load_config("/nonexistent/dir/x.conf", cfg, error), 1);
  EXPECT_EQ(error, "/nonexistent/dir/x.conf: No such file or directory");
}

TEST(RouterSimConfig, TargetLinesTakeWhatTheyLeaveOutFromTheDefaultBeforeThem) {
  routersim_state st = configured(
      "target 192.0.2.1 replies 2\n"
      "default rtt 7 8 9 complete 100 replies 5\n"
      "target 192.0.2.2 replies 3\n"
      "target 192.0.2.3 rtt 1 1 1 complete never\n");
  ping_rule before = routersim_rule_for(st.config, addr1);
  EXPECT_EQ(before.replies, 2);
  EXPECT_FALSE(before.has_rtt);
  EXPECT_EQ(before.duration_ms, 300);
  ping_rule after = routersim_rule_for(st.config, addr2);
  EXPECT_EQ(after.replies, 3);
  EXPECT_EQ(after.min_rtt, 7);
  EXPECT_EQ(after.max_rtt, 9);
  EXPECT_EQ(after.duration_ms, 100);
  ping_rule own = routersim_rule_for(st.config, addr3);
  EXPECT_EQ(own.replies, 5);
  EXPECT_EQ(own.avg_rtt, 1);
  EXPECT_EQ(own.duration_ms, -1);
  // An address without a target line uses the default rule itself.
  ping_rule unknown = routersim_rule_for(st.config, addr4);
  EXPECT_EQ(unknown.replies, 5);
  EXPECT_EQ(unknown.avg_rtt, 8);
}

TEST(RouterSimConfig, TheShippedSampleKnowsTheDemoTargets) {
  routersim_config cfg;
  std::string error;
  ASSERT_EQ(routersim_load_config(VANTRELL_SOURCE_DIR "/tools/vlroutersim/sample.conf", cfg, error), 0) << error;
  routersim_state st;
  st.config = cfg;
  const struct {
    std::string address;
    uint32_t received;
  } demo[] = {{addr1, 7}, {addr2, 4}, {addr3, 0}};
  uint32_t row = 1;
  for (const auto& d : demo) {
    prepare_row(st, row, d.address);
    ASSERT_EQ(set(st, {bind(ping_oid(16, row), integer(1))}).error_status, 0);
    snmp_message r = get(st, {ping_oid(10, row), ping_oid(14, row)}, 3600000);
    EXPECT_EQ(r.bindings[0].value.number, d.received) << row;
    EXPECT_EQ(r.bindings[1].value.integer, 1) << row;
    row++;
  }
}

}  // namespace
