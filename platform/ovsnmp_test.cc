/*
 * Exercises the SNMP layer at three levels: the pure helpers (OID parsing and printing, error
 * texts, counter formatting), PDU building and session setup from ovsnmp.conf, and real exchanges
 * with an snmpd started on a free loopback port. Each test gets its own OV_PATH directory, and
 * conf() rewrites ovsnmp.conf there; the tests expect every later OVsnmpOpen to read the new file.
 * The agent fixture writes the conf line for the agent's port before its first probe, so every
 * session opened later in that test reaches the agent. Request ownership follows the header: the
 * layer frees the request on success and on timeout, and the caller frees it after any other
 * failure.
 */
#include "platform/ovsnmp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "common/testkit.h"

using test_support::capture;
using test_support::write_file;

namespace {

// MIB-2 system group instances sysName.0, sysUpTime.0 and sysContact.0, then the group itself,
// then a column 99 that the agent lacks and answers with an exception tag.
const uint32_t sys_name[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};
const uint32_t sys_up_time[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const uint32_t sys_contact[] = {1, 3, 6, 1, 2, 1, 1, 4, 0};
const uint32_t system_group[] = {1, 3, 6, 1, 2, 1, 1};
const uint32_t sys_absent[] = {1, 3, 6, 1, 2, 1, 1, 99, 0};

// Every test starts from its own installation directory, without MIB files, so that the
// results do not depend on what the machine has installed.
class Ovsnmp : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("OV_PATH", dir.path().c_str(), 1);
    // Writing the empty placeholder file creates the MIB directory, so MIBDIRS names an existing
    // directory that holds no MIB files, and the empty MIBS loads no modules.
    write_file(dir / "mibs/.keep", "");
    setenv("MIBDIRS", (dir / "mibs").c_str(), 1);
    setenv("MIBS", "", 1);
    setenv("SNMP_PERSISTENT_DIR", (dir / "persist").c_str(), 1);
    // Cleared so that each test sees only the codes its own calls leave.
    OVsnmpErrno = 0;
  }
  void conf(const std::string& text) { write_file(dir / "conf/ovsnmp.conf", text); }

  test_support::temp_dir dir;
};

// Covers the accepted dotted forms, the length limit, the 32-bit range of a sub-identifier and
// malformed text; without MIB files a plain name must fail too.
TEST_F(Ovsnmp, OidFromNameParsesDottedNumbers) {
  std::string long_oid = "1";
  // "1" followed by 127 times ".7" gives 128 sub-identifiers, exactly OVSNMP_MAX_OID_LEN; adding
  // one more ".7" gives 129, which must be refused.
  for (int i = 1; i < 128; ++i) long_oid += ".7";
  struct {
    std::string text;
    bool ok;
    std::vector<uint32_t> oid;
  } cases[] = {
      {"1.3.6.1.2.1.1.5.0", true, {1, 3, 6, 1, 2, 1, 1, 5, 0}},
      {".1.3.6.1.2.1.1.3 ", true, {1, 3, 6, 1, 2, 1, 1, 3}},
      {"1.3.6.1.", true, {1, 3, 6, 1}},
      {"  4294967295\t", true, {4294967295u}},
      {long_oid, true, std::vector<uint32_t>(128, 7)},
      {long_oid + ".7", false, {}},
      {"4294967296", false, {}},
      {"1..3", false, {}},
      {"1.3.a", false, {}},
      {".", false, {}},
      {"", false, {}},
      {"   ", false, {}},
      {"sysName", false, {}},  // no MIB files here
  };
  // The long case expects 128 sevens, but its text starts with "1", so the first expected element
  // is set to 1.
  cases[4].oid[0] = 1;
  for (const auto& c : cases) {
    uint32_t* oid = nullptr;
    // Sentinels: on failure the pointer must still be null, and on success count must be
    // overwritten.
    uint32_t count = 99;
    OVsnmpErrno = 0;
    int ok = OVsnmpOidFromName(&oid, &count, c.text.c_str());
    EXPECT_EQ(ok != 0, c.ok) << c.text;
    if (ok) {
      EXPECT_EQ(std::vector<uint32_t>(oid, oid + count), c.oid) << c.text;
      OVsnmpFree(oid);
    } else {
      EXPECT_EQ(oid, nullptr);
      EXPECT_EQ(OVsnmpErrno, OVSNMP_ERR_NO_NAME) << c.text;
    }
  }
  // Null output pointers give OVSNMP_ERR_BAD_ARGUMENT, not OVSNMP_ERR_NO_NAME.
  EXPECT_EQ(OVsnmpOidFromName(nullptr, nullptr, "1.3"), 0);
  EXPECT_EQ(OVsnmpErrno, OVSNMP_ERR_BAD_ARGUMENT);
}

TEST_F(Ovsnmp, OidToStrAndToName) {
  char buffer[64];
  EXPECT_STREQ(OVsnmpOidToStr(sys_name, 9, buffer, sizeof buffer), "1.3.6.1.2.1.1.5.0");
  char small[8];
  memset(small, 'X', sizeof small);
  EXPECT_STREQ(OVsnmpOidToStr(sys_name, 9, small, sizeof small), "1.3.6.1");
  EXPECT_EQ(OVsnmpOidToStr(nullptr, 9, buffer, sizeof buffer), nullptr);
  // A zero buffer size is refused instead of producing an empty string.
  EXPECT_EQ(OVsnmpOidToStr(sys_name, 9, buffer, 0), nullptr);

  // Without MIB files the name form keeps the numbers: the last label is digits.
  char name[512];
  // Eight sub-identifiers: sysUpTime without its ".0" instance, so the last label must be the
  // digit 3.
  ASSERT_NE(OVsnmpOidToName(sys_up_time, 8, name, sizeof name), nullptr);
  std::string text = name;
  EXPECT_EQ(text.substr(text.rfind('.') + 1), "3") << text;
  // Only the tail is checked, so the test does not depend on how the leading labels are written.
  EXPECT_NE(text.find("6.1.2.1.1.3"), std::string::npos) << text;
  memset(small, 'X', sizeof small);
  ASSERT_NE(OVsnmpOidToName(sys_up_time, 8, small, sizeof small), nullptr);
  // Even when the name is truncated, the result stays terminated inside the 8-byte buffer.
  EXPECT_LT(strlen(small), sizeof small);
  EXPECT_EQ(OVsnmpOidToName(sys_up_time, 0, name, sizeof name), nullptr);
}

// Covers agent statuses 1 to 5, the layer's own codes, agent statuses above 5 stored plus 200, and
// unknown codes on both sides (20 is one past the last layer code).
TEST_F(Ovsnmp, ErrorTexts) {
  struct {
    int code;
    const char* text;
  } cases[] = {
      {0, "No error"},
      {2, "No such variable name (noSuchName)"},
      {5, "General agent error (genErr)"},
      {OVSNMP_ERR_TIMEOUT, "No response from agent (timeout)"},
      {OVSNMP_ERR_UNKNOWN_HOST, "Unknown host"},
      {OVSNMP_ERR_BUFFER, "Buffer too small"},
      {206, "No access (noAccess)"},
      {217, "Not writable (notWritable)"},
      {218, "Inconsistent name (inconsistentName)"},
      {20, "Unknown SNMP error 20"},
      {-1, "Unknown SNMP error -1"},
  };
  // Each text is compared before the next call, which matters because unknown codes share one
  // buffer that the next call overwrites.
  for (const auto& c : cases) EXPECT_STREQ(OVsnmpErrString(c.code), c.text) << c.code;
}

TEST_F(Ovsnmp, Uint64ToStr) {
  struct {
    OVuint64 value;
    int base;
    const char* prefix;
    std::string text;
  } cases[] = {
      {0, 10, "", "0"},
      {18446744073709551615ull, 10, "", "18446744073709551615"},
      {255, 16, "0x", "0xFF"},
      {5, 2, nullptr, "101"},
      {42, 99, "", "42"},  // unknown base: decimal
      {18446744073709551615ull, 2, "123456789012345678",
       "123456789012345" + std::string(64, '1')},
  };
  for (const auto& c : cases) {
    char buffer[OVUINT64_STR_SIZE];
    EXPECT_EQ(std::string(OVuint64ToStr(buffer, &c.value, c.base, c.prefix)), c.text);
  }
}

TEST_F(Ovsnmp, PduBuildingCopiesValuesAndChecksArguments) {
  // 0x30 is no PDU type, so creation fails with OVSNMP_ERR_BAD_PDU.
  EXPECT_EQ(OVsnmpCreatePdu(0x30), nullptr);
  EXPECT_EQ(OVsnmpErrno, OVSNMP_ERR_BAD_PDU);

  OVsnmpPdu* pdu = OVsnmpCreatePdu(OVSNMP_SET_REQ);
  ASSERT_NE(pdu, nullptr);
  EXPECT_EQ(pdu->command, OVSNMP_SET_REQ);
  EXPECT_EQ(pdu->variables, nullptr);

  int32_t number = -7;
  const void* cell = &number;
  // The length 1 is ignored for an integer (four bytes are read). The call takes the address of
  // cell, and cell holds the address of the value.
  OVsnmpVarBind* first = OVsnmpAddTypedVarBind(pdu, sys_contact, 9, OVSNMP_INTEGER, &cell, 1);
  ASSERT_NE(first, nullptr);
  number = 99;  // the binding holds its own copy
  EXPECT_EQ(*first->val.integer, -7);
  EXPECT_EQ(first->oid_length, 9u);
  // Sub-identifier 7 is the system-group column, 4 for sysContact, which shows that the OID was
  // stored correctly.
  EXPECT_EQ(first->oid[7], 4u);

  char text[] = "noc";
  cell = text;
  // Three octets without the terminator; val_len must be 3.
  OVsnmpVarBind* second = OVsnmpAddTypedVarBind(pdu, sys_contact, 9, OVSNMP_OCTETSTRING, &cell, 3);
  ASSERT_NE(second, nullptr);
  text[0] = 'X';
  EXPECT_EQ(std::string(reinterpret_cast<char*>(second->val.string), second->val_len), "noc");

  // 2^40 needs more than 32 bits, so a value cut to 32 bits would read back as 0.
  OVuint64 big = 1ull << 40;
  cell = &big;
  ASSERT_NE(OVsnmpAddTypedVarBind(pdu, sys_contact, 9, OVSNMP_COUNTER64, &cell, 8), nullptr);
  ASSERT_NE(OVsnmpAddNullVarBind(pdu, sys_name, 9), nullptr);
  // In order of adding.
  EXPECT_EQ(pdu->variables, first);
  EXPECT_EQ(first->next_variable, second);
  EXPECT_EQ(*second->next_variable->val.counter64, 1ull << 40);
  EXPECT_EQ(second->next_variable->next_variable->type, OVSNMP_NULL);

  // Each row breaks one rule: a null OID, a count of 0, a count of 129, an unknown tag, a null
  // value cell, or an OID value of length 0.
  struct {
    const uint32_t* oid;
    uint32_t count;
    uint8_t type;
    const void* const* cell;
    uint32_t length;
    int error;
  } refused[] = {
      {nullptr, 9, OVSNMP_INTEGER, &cell, 1, OVSNMP_ERR_BAD_OID},
      {sys_name, 0, OVSNMP_INTEGER, &cell, 1, OVSNMP_ERR_BAD_OID},
      {sys_name, OVSNMP_MAX_OID_LEN + 1, OVSNMP_INTEGER, &cell, 1, OVSNMP_ERR_BAD_OID},
      {sys_name, 9, 0x30, &cell, 1, OVSNMP_ERR_BAD_VALUE},
      {sys_name, 9, OVSNMP_INTEGER, nullptr, 1, OVSNMP_ERR_BAD_VALUE},
      {sys_name, 9, OVSNMP_OBJECTID, &cell, 0, OVSNMP_ERR_BAD_VALUE},
  };
  for (const auto& r : refused) {
    OVsnmpErrno = 0;
    EXPECT_EQ(OVsnmpAddTypedVarBind(pdu, r.oid, r.count, r.type, r.cell, r.length), nullptr);
    EXPECT_EQ(OVsnmpErrno, r.error);
  }
  EXPECT_EQ(OVsnmpAddNullVarBind(nullptr, sys_name, 9), nullptr);
  EXPECT_EQ(OVsnmpErrno, OVSNMP_ERR_BAD_PDU);

  // A caller may rewrite a binding's tag and length; freeing does not depend on them.
  first->type = OVSNMP_OCTETSTRING;
  first->val_len = 1000;
  second->val_len = 0;
  OVsnmpFreePdu(pdu);
  // Freeing a null PDU must be a no-op.
  OVsnmpFreePdu(nullptr);
}

// Each row gives a file (empty means no file), the open arguments, and the session fields expected
// afterwards. A remote port of 65535 and values below 0 select the configured values.
TEST_F(Ovsnmp, SessionParametersFromConfiguration) {
  struct {
    std::string conf;  // "" : no file at all
    const char* peer;
    int retries, timeout, remote_port;
    const char* community;
    const char* get;
    const char* set;
    int port, timeout_ms, retries_out;
  } cases[] = {
      {"", "127.0.0.1", -1, -1, 65535, nullptr, "public", "private", 161, 800, 3},
      {"# comment\n\n* wc wcset 1161 50 1\n127.0.0.1 exact exset 2161 60 2\n"
       "* later laterset 3161\n",
       "127.0.0.1", -1, -1, 65535, nullptr, "exact", "exset", 2161, 60, 2},
      {"* wc wcset 1161 50 1\n* later laterset 3161\n10.0.0.1 other otherset\n", "127.0.0.1",
       -1, -1, 65535, nullptr, "wc", "wcset", 1161, 50, 1},
      {"localhost named namedset 4161\n", "localhost", -1, -1, 65535, nullptr, "named",
       "namedset", 4161, 800, 3},
      // Too few or too many fields, and an overlong line, are passed over.
      {"127.0.0.1 onlyget\n127.0.0.1 a b 1 2 3 4\n127.0.0.1 " + std::string(1100, 'x') +
           " s\n* ok okset\n",
       "127.0.0.1", -1, -1, 65535, nullptr, "ok", "okset", 161, 800, 3},
      // Numbers that are not numbers keep the defaults.
      {"127.0.0.1 g s 70000 -5 x\n", "127.0.0.1", -1, -1, 65535, nullptr, "g", "s", 161, 800,
       3},
      // Arguments of the caller win.
      {"* g s 1161 50 1\n", "127.0.0.1", 0, 250, 5161, "given", "given", "given", 5161, 250, 0},
  };
  for (const auto& c : cases) {
    // An empty conf string means the file must not exist, which tests the built-in defaults.
    if (c.conf.empty()) {
      unlink((dir / "conf/ovsnmp.conf").c_str());
    } else {
      conf(c.conf);
    }
    // The local port 65535 is passed, but the layer always lets the system choose it.
    OVsnmpSession* s = OVsnmpOpen(c.community, c.peer, c.retries, c.timeout, 65535,
                                  c.remote_port, nullptr, nullptr);
    ASSERT_NE(s, nullptr) << c.conf << " errno " << OVsnmpErrno;
    EXPECT_STREQ(s->get_community, c.get) << c.conf;
    EXPECT_STREQ(s->set_community, c.set) << c.conf;
    EXPECT_EQ(s->remote_port, c.port) << c.conf;
    EXPECT_EQ(s->timeout_ms, c.timeout_ms) << c.conf;
    EXPECT_EQ(s->retries, c.retries_out) << c.conf;
    EXPECT_STREQ(s->peer_name, c.peer);
    // Both peer texts must resolve to a loopback address.
    EXPECT_EQ(s->peer_address[0], 127);
    EXPECT_EQ(OVsnmpClose(s), 0);
  }
}

// Checks peer texts that cannot be host names and requests refused before sending. After each of
// these failures the PDU still belongs to the caller.
TEST_F(Ovsnmp, RefusedPeersAndRequests) {
  // Texts that cannot be host names fail without asking any name service.
  for (const char* peer : {"no..such.host", "bad host", "", ".", "a/b", "host!"}) {
    OVsnmpErrno = 0;
    EXPECT_EQ(OVsnmpOpen(nullptr, peer, -1, -1, 65535, 65535, nullptr, nullptr), nullptr)
        << peer;
    EXPECT_EQ(OVsnmpErrno, OVSNMP_ERR_UNKNOWN_HOST) << peer;
  }
  // A null peer is refused as well; the code is not checked here.
  EXPECT_EQ(OVsnmpOpen(nullptr, nullptr, -1, -1, 65535, 65535, nullptr, nullptr), nullptr);

  // Port 9, a 10 ms timeout and 0 retries, though the checks below fail before any datagram is
  // sent.
  OVsnmpSession* s = OVsnmpOpen(nullptr, "127.0.0.1", 0, 10, 65535, 9, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  OVsnmpPdu* empty = OVsnmpCreatePdu(OVSNMP_GET_REQ);
  // A get without bindings gives OVSNMP_ERR_BAD_PDU. Because this is not a timeout, the PDU is
  // reused below and finally freed at the end.
  EXPECT_EQ(OVsnmpBlockingSend(s, empty), nullptr);
  EXPECT_EQ(OVsnmpErrno, OVSNMP_ERR_BAD_PDU);
  EXPECT_EQ(OVsnmpBlockingSend(nullptr, empty), nullptr);
  EXPECT_EQ(OVsnmpErrno, OVSNMP_ERR_BAD_SESSION);
  EXPECT_EQ(OVsnmpBlockingSend(s, nullptr), nullptr);
  EXPECT_EQ(OVsnmpErrno, OVSNMP_ERR_BAD_PDU);
  OVsnmpFreePdu(empty);  // still the caller's after these failures
  EXPECT_EQ(OVsnmpClose(s), 0);
  EXPECT_EQ(OVsnmpClose(nullptr), -1);
}

// Both a peer that never answers and a port with no listener must end in OVSNMP_ERR_TIMEOUT, with
// nothing printed on either stream.
TEST_F(Ovsnmp, TimeoutConsumesTheRequest) {
  // A socket that is bound but never answers, and a port where nothing listens at all.
  int silent = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 lets the system pick a port; getsockname then reads which one it chose.
  ASSERT_EQ(bind(silent, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(silent, reinterpret_cast<struct sockaddr*>(&a), &len);
  for (int port : {static_cast<int>(ntohs(a.sin_port)), testkit::free_port(false)}) {
    // 150 ms and one retry keep each wait short, because the session parameters come from this
    // line.
    conf("127.0.0.1 public private " + std::to_string(port) + " 150 1\n");
    capture cap;
    OVsnmpSession* s =
        OVsnmpOpen(nullptr, "127.0.0.1", -1, -1, 65535, 65535, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    s->flags |= OVSNMP_FLAG_BLOCKING_ONLY;
    OVsnmpPdu* pdu = OVsnmpCreatePdu(OVSNMP_GET_REQ);
    ASSERT_NE(OVsnmpAddNullVarBind(pdu, sys_name, 9), nullptr);
    EXPECT_EQ(OVsnmpBlockingSend(s, pdu), nullptr);
    // The PDU is not freed here: after a timeout the layer has already freed it.
    EXPECT_EQ(OVsnmpErrno, OVSNMP_ERR_TIMEOUT) << port;  // pdu freed by the layer
    OVsnmpClose(s);
    EXPECT_EQ(cap.out(), "");
    EXPECT_EQ(cap.err(), "");
  }
  close(silent);
}

// ---- Against a real agent ----

std::string find_snmpd() {
  // Returns the first executable found, or an empty string so that SetUp can fail with a hint.
  for (const char* path : {"/usr/sbin/snmpd", "/usr/local/sbin/snmpd", "/sbin/snmpd"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

class OvsnmpAgent : public Ovsnmp {
 protected:
  void SetUp() override {
    Ovsnmp::SetUp();
    std::string snmpd = find_snmpd();
    ASSERT_FALSE(snmpd.empty()) << "snmpd is not installed (scripts/install-deps.sh)";
    // Read-only "public" and read-write "private" for loopback only; the sysName value is what the
    // get test expects back.
    write_file(dir / "agent/snmpd.conf",
               "rocommunity public 127.0.0.1\n"
               "rwcommunity private 127.0.0.1\n"
               "sysName vantrell-agent\n"
               "sysLocation lab\n");
    // start is repeated, up to five times, for as long as pid is not positive.
    for (int attempt = 0; attempt < 5 && pid <= 0; ++attempt) start(snmpd);
    ASSERT_GT(pid, 0) << "snmpd did not start; log:\n"
                      << test_support::read_file(dir / "agent/log");
  }
  void TearDown() override { stop(); }

  // Picks a free port and runs snmpd in the foreground, logging to its output. -C skips the
  // default configuration files and -c names this one. Then the agent is probed until it answers.
  void start(const std::string& snmpd) {
    port = testkit::free_port(false);
    std::string endpoint = "udp:127.0.0.1:" + std::to_string(port);
    std::string config = dir / "agent/snmpd.conf";
    std::string pidfile = dir / "agent/pid";
    std::string log = dir / "agent/log";
    std::string persist = dir / "agent/persist";
    testkit::start_options options;
    // An empty MIBS keeps the agent from loading MIB modules, and the persistent directory keeps
    // its state inside the test directory.
    options.env = {"SNMP_PERSISTENT_DIR=" + persist, "MIBS="};
    options.out_path = log;
    options.err_path = log;
    pid = testkit::start_program({snmpd, "-f", "-Lo", "-C", "-c", config, "-p", pidfile, endpoint},
                                 options);
    // Written before probing, so get_text's sessions reach this port with 200 ms and 2 retries.
    conf("127.0.0.1 public private " + std::to_string(port) + " 200 2\n");
    // Ready when it answers; gone when it could not bind its port (then retry).
    for (int i = 0; i < 50; ++i) {
      if (!testkit::is_running(pid)) return;
      if (get_text(sys_up_time, 9, nullptr) == 0) return;
      testkit::sleep_ms(100);
    }
    stop();
  }

  void stop() { testkit::stop_program(pid, 1000); }

  // One request with a single binding; returns the response (caller frees) or null.
  OVsnmpPdu* request(int type, const uint32_t* oid, uint32_t count, uint8_t value_type = 0,
                     const void* value = nullptr, uint32_t length = 0) {
    OVsnmpSession* s = OVsnmpOpen(nullptr, "127.0.0.1", -1, -1, 65535, 65535, nullptr, nullptr);
    if (s == nullptr) return nullptr;
    s->flags |= OVSNMP_FLAG_BLOCKING_ONLY;
    OVsnmpPdu* pdu = OVsnmpCreatePdu(type);
    // Without a value the binding is null; otherwise value_type and length go to
    // OVsnmpAddTypedVarBind, and the address of the local value serves as the cell.
    if (value == nullptr) {
      OVsnmpAddNullVarBind(pdu, oid, count);
    } else {
      OVsnmpAddTypedVarBind(pdu, oid, count, value_type, &value, length);
    }
    OVsnmpPdu* response = OVsnmpBlockingSend(s, pdu);
    // The request is freed only when the layer has not consumed it, that is, after a failure other
    // than a timeout.
    if (response == nullptr && OVsnmpErrno != OVSNMP_ERR_TIMEOUT) OVsnmpFreePdu(pdu);
    OVsnmpClose(s);
    return response;
  }

  // 0 when a get of oid answered without error; the text of an octet-string value.
  int get_text(const uint32_t* oid, uint32_t count, std::string* text) {
    OVsnmpPdu* r = request(OVSNMP_GET_REQ, oid, count);
    if (r == nullptr) return 1;
    // Only the PDU's error status counts: a binding that carries an exception tag still yields 0.
    // Text is filled only for octet-string values.
    int result = r->error_status == 0 && r->variables != nullptr ? 0 : 1;
    if (result == 0 && text != nullptr && r->variables->type == OVSNMP_OCTETSTRING) {
      text->assign(reinterpret_cast<char*>(r->variables->val.string), r->variables->val_len);
    }
    OVsnmpFreePdu(r);
    return result;
  }

  // -1 until start records a process.
  pid_t pid = -1;
  int port = 0;
};

TEST_F(OvsnmpAgent, GetsSysNameAndSysUpTime) {
  capture cap;
  OVsnmpSession* s = OVsnmpOpen(nullptr, "127.0.0.1", -1, -1, 65535, 65535, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  OVsnmpPdu* pdu = OVsnmpCreatePdu(OVSNMP_GET_REQ);
  // Two bindings in one get; the response carries them in the same order.
  ASSERT_NE(OVsnmpAddNullVarBind(pdu, sys_name, 9), nullptr);
  ASSERT_NE(OVsnmpAddNullVarBind(pdu, sys_up_time, 9), nullptr);
  OVsnmpPdu* r = OVsnmpBlockingSend(s, pdu);  // pdu is no longer ours
  ASSERT_NE(r, nullptr) << OVsnmpErrString(OVsnmpErrno);
  EXPECT_EQ(r->command, OVSNMP_RESPONSE);
  EXPECT_EQ(r->error_status, 0);
  // The answering agent's address is 127.0.0.1.
  EXPECT_EQ(r->peer_address[0], 127);
  EXPECT_EQ(r->peer_address[3], 1);
  OVsnmpVarBind* name = r->variables;
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::vector<uint32_t>(name->oid, name->oid + name->oid_length),
            std::vector<uint32_t>(sys_name, sys_name + 9));
  EXPECT_EQ(name->type, OVSNMP_OCTETSTRING);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name->val.string), name->val_len),
            "vantrell-agent");
  OVsnmpVarBind* up = name->next_variable;
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(up->type, OVSNMP_TIMETICKS);
  EXPECT_EQ(up->val_len, 4u);
  EXPECT_GT(*up->val.unsigned32, 0u);
  EXPECT_EQ(up->next_variable, nullptr);
  OVsnmpFreePdu(r);
  OVsnmpClose(s);

  // Get-next from the system group's first column.
  r = request(OVSNMP_GETNEXT_REQ, system_group, 7);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->variables, nullptr);
  EXPECT_GT(r->variables->oid_length, 7u);
  OVsnmpFreePdu(r);

  // An object the agent does not have comes back as an exception tag.
  r = request(OVSNMP_GET_REQ, sys_absent, 9);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->variables, nullptr);
  EXPECT_TRUE(r->variables->type == OVSNMP_NOSUCHOBJECT ||
              r->variables->type == OVSNMP_NOSUCHINSTANCE)
      << int(r->variables->type);
  // Exception tags carry no value, so the value pointer is null.
  EXPECT_EQ(r->variables->val.raw, nullptr);
  OVsnmpFreePdu(r);

  EXPECT_EQ(cap.out(), "");
  EXPECT_EQ(cap.err(), "");
}

TEST_F(OvsnmpAgent, SetsUseTheSetCommunityAndRefusalsReachTheCaller) {
  const char contact[] = "noc@example.net";
  // sizeof minus 1 leaves out the terminator, so the agent stores exactly the visible characters.
  OVsnmpPdu* r = request(OVSNMP_SET_REQ, sys_contact, 9, OVSNMP_OCTETSTRING, contact,
                         sizeof contact - 1);
  ASSERT_NE(r, nullptr) << OVsnmpErrString(OVsnmpErrno);
  EXPECT_EQ(r->error_status, 0);
  OVsnmpFreePdu(r);
  std::string text;
  // Reading the value back through the get community confirms that the set took effect.
  EXPECT_EQ(get_text(sys_contact, 9, &text), 0);
  EXPECT_EQ(text, contact);

  // A read-only community as the set community: the agent's status comes back.
  conf("127.0.0.1 public public " + std::to_string(port) + " 200 2\n");
  const char other[] = "x";
  r = request(OVSNMP_SET_REQ, sys_contact, 9, OVSNMP_OCTETSTRING, other, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error_status, 6);  // noAccess
  EXPECT_EQ(r->error_index, 1);
  OVsnmpFreePdu(r);
  EXPECT_EQ(get_text(sys_contact, 9, &text), 0);
  EXPECT_EQ(text, contact);

  // A wrong type for the object.
  conf("127.0.0.1 public private " + std::to_string(port) + " 200 2\n");
  int32_t number = 5;
  r = request(OVSNMP_SET_REQ, sys_contact, 9, OVSNMP_INTEGER, &number, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error_status, 7);  // wrongType
  OVsnmpFreePdu(r);

  // A community the agent does not know: no answer at all.
  conf("127.0.0.1 nobody nobody " + std::to_string(port) + " 100 0\n");
  EXPECT_EQ(request(OVSNMP_GET_REQ, sys_name, 9), nullptr);
  EXPECT_EQ(OVsnmpErrno, OVSNMP_ERR_TIMEOUT);
}

}  // namespace
