/*
 * Simulates the SNMPv2c agent of a router for a manager to poll. routersim_handle decodes each
 * datagram with the BER codec, drops what it will not serve and applies the configured failure
 * rules. It then answers get, getnext and getbulk from a snapshot that all_instances builds for
 * the request's now_ms, or applies set bindings to a copy of the ping rows held in
 * routersim_state. Every served value is computed from now_ms and the configuration: uptime,
 * interface octet counters growing at their rates, and ping progress from each row's target rule.
 * routersim_parse_config fills routersim_config line by line.
 */
#include "snmp/routersim.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Where the objects of the simulated router live.
const oid_value sys_group = {1, 3, 6, 1, 2, 1, 1};
const oid_value if_number = {1, 3, 6, 1, 2, 1, 2, 1};
const oid_value if_entry = {1, 3, 6, 1, 2, 1, 2, 2, 1};
const oid_value ifx_entry = {1, 3, 6, 1, 2, 1, 31, 1, 1, 1};
// Ping cells are named ping_entry, then column, then row index, so a writable name has exactly two
// sub-identifiers past this prefix.
const oid_value ping_entry = {1, 3, 6, 1, 4, 1, 9, 9, 16, 1, 1, 1};
// sysObjectID: a product identifier under the Cisco enterprise.
const oid_value router_object_id = {1, 3, 6, 1, 4, 1, 9, 1, 122};

// Column numbers are the sub-identifier right after ping_entry. col_serial is neither served nor
// writable.
enum ping_column {
  col_serial = 1,
  col_protocol = 2,
  col_address = 3,
  col_packet_count = 4,
  col_packet_size = 5,
  col_packet_timeout = 6,
  col_delay = 7,
  col_trap_on_completion = 8,
  col_sent = 9,
  col_received = 10,
  col_min_rtt = 11,
  col_avg_rtt = 12,
  col_max_rtt = 13,
  col_completed = 14,
  col_owner = 15,
  col_status = 16,
};

// Values a manager writes to col_status and that rows hold in their status field.
enum row_status { rs_active = 1, rs_not_in_service = 2, rs_not_ready = 3, rs_create_and_go = 4,
                  rs_create_and_wait = 5, rs_destroy = 6 };

// Truth values as served for col_completed and accepted for col_trap_on_completion.
constexpr int32_t truth_true = 1;
constexpr int32_t truth_false = 2;
// A ping that never completes still sends its packets over this time.
constexpr int64_t never_ramp_ms = 300;
// One hour, the upper bound for packet timeout, delay and a rule's completion time.
constexpr int64_t max_duration_ms = 3600000;

oid_value child(const oid_value& base, std::initializer_list<uint32_t> tail) {
  oid_value o = base;
  o.insert(o.end(), tail);
  return o;
}

ber_value integer_value(int64_t v) {
  ber_value b;
  b.tag = tag_integer;
  b.integer = v;
  return b;
}

ber_value number_value(uint8_t tag, uint64_t v) {
  ber_value b;
  b.tag = tag;
  b.number = v;
  return b;
}

ber_value bytes_value(uint8_t tag, std::string_view bytes) {
  ber_value b;
  b.tag = tag;
  b.bytes.assign(bytes);
  return b;
}

ber_value oid_as_value(const oid_value& o) {
  ber_value b;
  b.tag = tag_object_id;
  b.oid = o;
  return b;
}

ber_value exception_value(uint8_t tag) {
  ber_value b;
  b.tag = tag;
  return b;
}

std::vector<sim_interface> interfaces_of(const routersim_config& cfg) {
  // A configuration without interface lines gets two built-in interfaces; any interface line
  // replaces both.
  if (!cfg.interfaces.empty()) return cfg.interfaces;
  return {{"GigabitEthernet0/0", 125000, 62500}, {"GigabitEthernet0/1", 25000, 50000}};
}

// 64-bit octet counters start above 2^32 so that they show their width; the 32-bit
// counters are their low halves, as on a real interface.
uint64_t octets_at(uint64_t rate, size_t index, int64_t now_ms, bool outbound) {
  // The 3 << 32 offset leaves the low half untouched. For index 1 inbound at rate 125000 and
  // now_ms 2000, the Counter64 is 3 * 2^32 + 1250003 and the Counter32 is 1250003.
  uint64_t base = (uint64_t{3} << 32) + index * 1000003u + (outbound ? 777u : 0u);
  // Multiplying before dividing lets rates below 1000 octets per second still advance.
  return base + rate * static_cast<uint64_t>(now_ms) / 1000u;
}

// Object types the agent knows, so that a missing instance of a known object answers
// noSuchInstance and anything else noSuchObject.
std::vector<oid_value> object_types(const routersim_config& cfg) {
  // A get on a name below one of these types, but not in the snapshot, answers noSuchInstance.
  std::vector<oid_value> types = {child(sys_group, {1}), child(sys_group, {2}), child(sys_group, {3}),
                                  child(sys_group, {5}), if_number};
  for (uint32_t c : {1u, 2u, 10u, 16u}) types.push_back(child(if_entry, {c}));
  for (uint32_t c : {6u, 10u}) types.push_back(child(ifx_entry, {c}));
  // Every ping column from col_protocol to col_status, matching what all_instances serves.
  for (uint32_t c = col_protocol; c <= col_status; c++) types.push_back(child(ping_entry, {c}));
  for (const sim_object& o : cfg.objects) {
    oid_value t = o.name;
    // A configured object's type is its name without the last sub-identifier, but a two-component
    // name is kept whole.
    if (t.size() > 2) t.pop_back();
    types.push_back(t);
  }
  return types;
}

// Every instance the agent serves at now_ms, in OID order.
std::vector<sim_object> all_instances(const routersim_state& st, int64_t now_ms) {
  const routersim_config& cfg = st.config;
  std::vector<sim_object> all;
  all.push_back({child(sys_group, {1, 0}), bytes_value(tag_octet_string, cfg.sysdescr)});
  all.push_back({child(sys_group, {2, 0}), oid_as_value(router_object_id)});
  // now_ms / 10 gives hundredths of a second, cut to the low 32 bits as TimeTicks requires.
  all.push_back({child(sys_group, {3, 0}),
                 number_value(tag_timeticks, static_cast<uint64_t>(now_ms / 10) & 0xFFFFFFFFu)});
  all.push_back({child(sys_group, {5, 0}), bytes_value(tag_octet_string, cfg.sysname)});

  std::vector<sim_interface> ifs = interfaces_of(cfg);
  // The interface count as an INTEGER, followed by the interface rows indexed from 1.
  all.push_back({child(if_number, {0}), integer_value(static_cast<int64_t>(ifs.size()))});
  for (size_t i = 0; i < ifs.size(); i++) {
    uint32_t index = static_cast<uint32_t>(i + 1);
    uint64_t in = octets_at(ifs[i].in_rate, index, now_ms, false);
    uint64_t out = octets_at(ifs[i].out_rate, index, now_ms, true);
    all.push_back({child(if_entry, {1, index}), integer_value(index)});
    all.push_back({child(if_entry, {2, index}), bytes_value(tag_octet_string, ifs[i].descr)});
    // The Counter32 columns carry the low 32 bits of the same totals that the Counter64 columns
    // carry.
    all.push_back({child(if_entry, {10, index}), number_value(tag_counter32, in & 0xFFFFFFFFu)});
    all.push_back({child(if_entry, {16, index}), number_value(tag_counter32, out & 0xFFFFFFFFu)});
    all.push_back({child(ifx_entry, {6, index}), number_value(tag_counter64, in)});
    all.push_back({child(ifx_entry, {10, index}), number_value(tag_counter64, out)});
  }

  for (const auto& entry : st.rows) {
    const uint32_t index = entry.first;
    const ping_row& row = entry.second;
    // Progress is recomputed for every snapshot, so sent and received grow between polls with no
    // stored counters.
    ping_progress p = routersim_progress(cfg, row, now_ms);
    auto col = [&](uint32_t c, ber_value v) { all.push_back({child(ping_entry, {c, index}), std::move(v)}); };
    col(col_protocol, integer_value(row.protocol));
    col(col_address, bytes_value(tag_octet_string, row.address));
    col(col_packet_count, integer_value(row.packet_count));
    col(col_packet_size, integer_value(row.packet_size));
    col(col_packet_timeout, integer_value(row.packet_timeout));
    col(col_delay, integer_value(row.delay));
    col(col_trap_on_completion, integer_value(row.trap_on_completion));
    col(col_sent, number_value(tag_counter32, p.sent));
    col(col_received, number_value(tag_counter32, p.received));
    col(col_min_rtt, integer_value(p.min_rtt));
    col(col_avg_rtt, integer_value(p.avg_rtt));
    col(col_max_rtt, integer_value(p.max_rtt));
    // completed is a bool and is served as truth_true or truth_false.
    col(col_completed, integer_value(p.completed ? truth_true : truth_false));
    col(col_owner, bytes_value(tag_octet_string, row.owner));
    col(col_status, integer_value(row.status));
  }

  // Configured objects are appended after every built-in instance.
  for (const sim_object& o : cfg.objects) all.push_back(o);

  // stable_sort keeps equal names in insertion order, so a built-in instance comes before a
  // configured one of the same name and is the one unique keeps. Vector comparison orders by
  // sub-identifier with a prefix before its extensions, which is OID order.
  std::stable_sort(all.begin(), all.end(),
                   [](const sim_object& a, const sim_object& b) { return a.name < b.name; });
  // A configured object with the name of a built-in one would appear twice; the first wins.
  all.erase(std::unique(all.begin(), all.end(),
                        [](const sim_object& a, const sim_object& b) { return a.name == b.name; }),
            all.end());
  return all;
}

ber_value get_value(const std::vector<sim_object>& all, const std::vector<oid_value>& types,
                    const oid_value& name) {
  // Binary search; it relies on all being sorted by all_instances.
  auto it = std::lower_bound(all.begin(), all.end(), name,
                             [](const sim_object& a, const oid_value& n) { return a.name < n; });
  if (it != all.end() && it->name == name) return it->value;
  // A name strictly longer than a known type and under it is a missing instance, such as
  // child(sys_group, {1, 5}) under child(sys_group, {1}); anything else is a missing object.
  for (const oid_value& t : types)
    if (name.size() > t.size() && oid_has_prefix(name, t)) return exception_value(tag_no_such_instance);
  return exception_value(tag_no_such_object);
}

// The first instance after name; false at the end of the agent's view.
bool next_instance(const std::vector<sim_object>& all, const oid_value& name, sim_object& out) {
  // upper_bound finds the first instance strictly after name, and name itself need not exist, so a
  // getnext of an exact instance moves past it.
  auto it = std::upper_bound(all.begin(), all.end(), name,
                             [](const oid_value& n, const sim_object& a) { return n < a.name; });
  if (it == all.end()) return false;
  out = *it;
  return true;
}

// Row indexes run from 1 to 2^31 - 1.
bool valid_row_index(uint32_t v) { return v >= 1 && v <= 0x7FFFFFFFu; }

// Applies one set binding to the rows. Returns 0 or the error status.
int32_t apply_set(std::map<uint32_t, ping_row>& rows, const var_binding& b, int64_t now_ms) {
  // The checks run in a fixed order that decides which error a bad binding reports. First
  // notWritable for names outside the writable ping columns, then wrongType, wrongLength, and
  // noCreation for a malformed index, all before any row is looked up.
  const oid_value& name = b.name;
  if (!oid_has_prefix(name, ping_entry) || name.size() < ping_entry.size() + 1) return err_not_writable;
  uint32_t column = name[ping_entry.size()];
  bool writable = (column >= col_protocol && column <= col_trap_on_completion) || column == col_owner ||
                  column == col_status;
  if (!writable) return err_not_writable;

  bool is_text = column == col_address || column == col_owner;
  // Address and owner take an OCTET STRING; every other writable column, status included, takes an
  // INTEGER.
  if (b.value.tag != (is_text ? tag_octet_string : tag_integer)) return err_wrong_type;
  if (is_text && b.value.bytes.size() > 255) return err_wrong_length;
  // Exactly one sub-identifier, the row index, must follow the column.
  if (name.size() != ping_entry.size() + 2 || !valid_row_index(name.back())) return err_no_creation;

  uint32_t index = name.back();
  auto it = rows.find(index);
  // Read for every column but meaningful only for the INTEGER ones.
  int64_t v = b.value.integer;

  if (column == col_status) {
    switch (v) {
      // Removes the row if present and succeeds either way.
      case rs_destroy:
        rows.erase(index);
        return err_no_error;
      case rs_create_and_wait:
        // Creates a row only under a free index, and only while the table holds fewer than
        // routersim_max_rows rows.
        if (it != rows.end()) return err_inconsistent_value;
        if (rows.size() >= routersim_max_rows) return err_resource_unavailable;
        rows[index] = ping_row{};
        return err_no_error;
      case rs_create_and_go:
        // The address has no default, so a row can never go active as it is created.
        return err_inconsistent_value;
      case rs_active:
        // Needs an existing row that is not notReady. started_ms is set only on the change to
        // active, so writing active again does not restart the ping.
        if (it == rows.end() || it->second.status == rs_not_ready) return err_inconsistent_value;
        if (it->second.status != rs_active) {
          it->second.status = rs_active;
          it->second.started_ms = now_ms;
        }
        return err_no_error;
      case rs_not_in_service:
        // notInService is accepted only for a row already in that state, so an active row cannot
        // be taken back.
        if (it == rows.end() || it->second.status != rs_not_in_service) return err_inconsistent_value;
        return err_no_error;
      default:
        return err_wrong_value;
    }
  }

  // Every non-status column needs an existing row.
  if (it == rows.end()) return err_inconsistent_name;
  ping_row& row = it->second;
  // Values are range-checked before the active-row test, so an out-of-range write to an active row
  // reports wrongValue rather than inconsistentValue.
  switch (column) {
    case col_protocol:
      if (v != 1) return err_wrong_value;
      break;
    case col_packet_count:
      if (v < 1 || v > INT32_MAX) return err_wrong_value;
      break;
    case col_packet_size:
      if (v < 40 || v > 18024) return err_wrong_value;
      break;
    case col_packet_timeout:
    case col_delay:
      if (v < 0 || v > max_duration_ms) return err_wrong_value;
      break;
    case col_trap_on_completion:
      if (v != truth_true && v != truth_false) return err_wrong_value;
      break;
    default:
      break;
  }
  // An active row runs its ping as configured; it cannot be changed underneath it.
  if (row.status == rs_active) return err_inconsistent_value;
  switch (column) {
    case col_protocol: row.protocol = static_cast<int32_t>(v); break;
    case col_address: row.address = b.value.bytes; break;
    case col_packet_count: row.packet_count = static_cast<int32_t>(v); break;
    case col_packet_size: row.packet_size = static_cast<int32_t>(v); break;
    case col_packet_timeout: row.packet_timeout = static_cast<int32_t>(v); break;
    case col_delay: row.delay = static_cast<int32_t>(v); break;
    case col_trap_on_completion: row.trap_on_completion = static_cast<int32_t>(v); break;
    case col_owner: row.owner = b.value.bytes; break;
    default: break;
  }
  // Each accepted write recomputes the status from the address. Exactly four octets make the row
  // notInService; anything else makes it notReady, which then blocks a change to active.
  row.status = row.address.size() == 4 ? rs_not_in_service : rs_not_ready;
  return err_no_error;
}

const char* request_name(uint8_t type) {
  switch (type) {
    case pdu_get: return "get";
    case pdu_get_next: return "getnext";
    case pdu_response: return "response";
    case pdu_set: return "set";
    case pdu_get_bulk: return "getbulk";
    case pdu_inform: return "inform";
    case pdu_trap_v2: return "trap";
    case pdu_report: return "report";
    default: return "unknown";
  }
}

std::string hex_of(std::string_view bytes) {
  // An empty value prints as "-", so each binding still yields a word in the log line.
  if (bytes.empty()) return "-";
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s;
}

// The community as readable text: printable ASCII as it is, anything else (and the
// backslash) as \xNN, so that one request stays on one log line.
std::string escaped(std::string_view text) {
  // An empty community prints as two quotes, so the field is not lost.
  if (text.empty()) return "\"\"";
  std::string s;
  char buf[8];
  for (unsigned char c : text) {
    // Space is escaped too, keeping the community a single word; a tab becomes \x09.
    if (c > 0x20 && c < 0x7F && c != '\\') {
      s.push_back(static_cast<char>(c));
    } else {
      // Eight bytes hold the four characters of \xNN and the terminator.
      snprintf(buf, sizeof buf, "\\x%02X", c);
      s += buf;
    }
  }
  return s;
}

std::string describe(const snmp_message& m) {
  // Produces one line per request: the type, the community, then for each binding its dotted name,
  // its tag in hex and its raw content octets in hex.
  std::string s = request_name(m.pdu_type);
  s += ' ';
  s += escaped(m.community);
  char tag[8];
  for (const var_binding& b : m.bindings) {
    snprintf(tag, sizeof tag, "%02X", b.value.tag);
    s += ' ';
    s += oid_text_of(b.name);
    s += ' ';
    s += tag;
    s += ' ';
    s += hex_of(b.raw_content);
  }
  return s;
}

snmp_message error_response(const snmp_message& req, int32_t status, int32_t index) {
  // Copies the request, so version, community, request id and bindings are echoed. raw_content is
  // cleared because it only serves the log.
  snmp_message r = req;
  r.pdu_type = pdu_response;
  r.error_status = status;
  r.error_index = index;
  for (var_binding& b : r.bindings) b.raw_content.clear();
  return r;
}

std::string too_big(const snmp_message& req) {
  snmp_message r = error_response(req, err_too_big, 0);
  // A tooBig answer carries no bindings, which keeps it small whatever the request held.
  r.bindings.clear();
  return ber_encode_message(r);
}

bool failure_matches(const sim_failure& f, uint8_t type, const oid_value& name) {
  // A request of 0 matches every PDU type. The name matches when it equals the prefix or lies
  // under it.
  return (f.request == 0 || f.request == type) && oid_has_prefix(name, f.prefix);
}

// Answers a GetBulk: the non-repeaters once, then rounds of the repeaters, as many as
// the response size allows.
std::string answer_bulk(const snmp_message& req, const std::vector<sim_object>& all) {
  // Starts from an empty response with the request's header fields; its encoded size is the base
  // of the running estimate.
  snmp_message r = error_response(req, err_no_error, 0);
  r.bindings.clear();
  size_t n = req.bindings.size();
  // error_status holds non-repeaters and error_index max-repetitions, and both are clamped. So 5
  // non-repeaters with two bindings leave no repeaters, and negative values become 0.
  size_t non_repeaters = static_cast<size_t>(std::clamp<int64_t>(req.error_status, 0, static_cast<int64_t>(n)));
  int64_t repetitions = std::clamp<int64_t>(req.error_index, 0, 1000);
  // The four spare bytes allow for length fields that grow as bindings are added.
  size_t base = ber_encode_message(r).size() + 4;  // room for a longer list length
  size_t used = base;

  // Adds the successor of from, or from itself with endOfMibView at the end of the view, if its
  // size still fits. reached receives the added name, which a repeater then continues from.
  auto add = [&](const oid_value& from, oid_value& reached) -> bool {
    sim_object next;
    var_binding b;
    if (next_instance(all, from, next)) {
      b.name = next.name;
      b.value = next.value;
    } else {
      b.name = from;
      b.value = exception_value(tag_end_of_mib_view);
    }
    size_t size = ber_binding_size(b.name, b.value);
    if (used + size > routersim_max_response) return false;
    used += size;
    reached = b.name;
    r.bindings.push_back(std::move(b));
    return true;
  };

  // The running size is an estimate: the length fields of the enclosing sequences can
  // grow by more than the room kept for them. The encoded answer is checked at the end,
  // and repetitions are dropped from its end until it fits.
  auto fitted = [&]() -> std::string {
    std::string encoded = ber_encode_message(r);
    while (encoded.size() > routersim_max_response && r.bindings.size() > non_repeaters) {
      r.bindings.pop_back();
      encoded = ber_encode_message(r);
    }
    if (encoded.size() > routersim_max_response) return too_big(req);
    return encoded;
  };

  oid_value reached;
  for (size_t i = 0; i < non_repeaters; i++)
    if (!add(req.bindings[i].name, reached)) return too_big(req);
  std::vector<oid_value> cursor;
  for (size_t i = non_repeaters; i < n; i++) cursor.push_back(req.bindings[i].name);
  // Each round adds one binding per repeater. Rounds stop at max-repetitions, after a round in
  // which every repeater hit the end, or when the size runs out.
  for (int64_t round = 0; round < repetitions && !cursor.empty(); round++) {
    bool all_ended = true;
    for (oid_value& c : cursor) {
      // Running out of room mid-round keeps the bindings that fit so far; fitted then trims more
      // if needed.
      if (!add(c, reached)) return fitted();
      if (r.bindings.back().value.tag != tag_end_of_mib_view) all_ended = false;
      // At the end of the view reached is the cursor itself, so later rounds keep returning
      // endOfMibView for that repeater.
      c = reached;
    }
    if (all_ended) break;
  }
  return fitted();
}

// ---- configuration ----

std::vector<std::string_view> split_words(std::string_view line) {
  // Only spaces and tabs separate words, and the views point into line.
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Text after the first `skip` words of the line, blanks around it removed.
std::string_view rest_after(std::string_view line, size_t skip) {
  // For example, skip 3 on "object 1.3 string  two words " returns "two words", with inner blanks
  // kept.
  size_t i = 0;
  for (size_t w = 0; w < skip; w++) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
  }
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
  size_t end = line.size();
  while (end > i && (line[end - 1] == ' ' || line[end - 1] == '\t')) end--;
  return line.substr(i, end - i);
}

int parse_number(std::string_view w, int64_t low, int64_t high, int64_t& out) {
  // Twenty characters allow a sign and nineteen digits.
  if (w.empty() || w.size() > 20) return 1;
  bool negative = w[0] == '-';
  size_t i = negative ? 1 : 0;
  if (i == w.size()) return 1;
  uint64_t v = 0;
  for (; i < w.size(); i++) {
    if (w[i] < '0' || w[i] > '9') return 1;
    uint64_t next = v * 10 + static_cast<uint64_t>(w[i] - '0');
    // Dividing back by ten detects a multiplication that wrapped.
    if (next / 10 != v) return 1;
    v = next;
  }
  if (negative) {
    if (v > static_cast<uint64_t>(INT64_MAX)) return 1;
    out = -static_cast<int64_t>(v);
  } else {
    if (v > static_cast<uint64_t>(INT64_MAX)) return 1;
    out = static_cast<int64_t>(v);
  }
  // low and high are both inclusive.
  return (out < low || out > high) ? 1 : 0;
}

int parse_unsigned64(std::string_view w, uint64_t& out) {
  if (w.empty() || w.size() > 20) return 1;
  uint64_t v = 0;
  for (char c : w) {
    if (c < '0' || c > '9') return 1;
    // Tested before the update, so 18446744073709551615 passes and 18446744073709551616 fails.
    if (v > (UINT64_MAX - static_cast<uint64_t>(c - '0')) / 10) return 1;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  out = v;
  return 0;
}

int parse_ipv4(std::string_view w, uint8_t out[4]) {
  int64_t parts[4];
  size_t part = 0;
  size_t start = 0;
  for (size_t i = 0; i <= w.size(); i++) {
    if (i == w.size() || w[i] == '.') {
      // An empty part fails inside parse_number, and a fifth part fails on part >= 4.
      if (part >= 4 || parse_number(w.substr(start, i - start), 0, 255, parts[part]) != 0) return 1;
      // parse_number accepts "-0", which this line rejects, so every part is plain digits.
      if (w[start] == '-') return 1;
      part++;
      start = i + 1;
    }
  }
  if (part != 4) return 1;
  for (int i = 0; i < 4; i++) out[i] = static_cast<uint8_t>(parts[i]);
  return 0;
}

int parse_hex(std::string_view text, std::string& out) {
  out.clear();
  int high = -1;
  for (char c : text) {
    // Space, tab and colon are skipped anywhere, even between the two digits of one byte: "de:ad"
    // and "d ead" both give two bytes.
    if (c == ' ' || c == '\t' || c == ':') continue;
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return 1;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  // An odd number of digits fails.
  return high < 0 ? 0 : 1;
}

// Reads the keywords of a "target" or "default" line from word `first` on.
int parse_rule(const std::vector<std::string_view>& w, size_t first, ping_rule& rule, std::string& why) {
  // Keywords may come in any order and may repeat, with the last one winning. A keyword without
  // enough words after it falls through to the unknown-keyword error.
  for (size_t i = first; i < w.size();) {
    if (w[i] == "replies" && i + 1 < w.size()) {
      int64_t n = 0;
      // replies -1 stands for every packet answered, as routersim_progress reads it.
      if (w[i + 1] == "all") rule.replies = -1;
      else if (parse_number(w[i + 1], 0, INT32_MAX, n) == 0) rule.replies = static_cast<int32_t>(n);
      else { why = "replies needs a count or \"all\""; return 1; }
      i += 2;
    } else if (w[i] == "rtt" && i + 3 < w.size()) {
      int64_t v[3];
      for (int k = 0; k < 3; k++) {
        if (parse_number(w[i + 1 + k], 0, INT32_MAX, v[k]) != 0) { why = "rtt needs three times in milliseconds"; return 1; }
      }
      if (!(v[0] <= v[1] && v[1] <= v[2])) { why = "rtt times must be minimum <= average <= maximum"; return 1; }
      rule.has_rtt = true;
      rule.min_rtt = static_cast<int32_t>(v[0]);
      rule.avg_rtt = static_cast<int32_t>(v[1]);
      rule.max_rtt = static_cast<int32_t>(v[2]);
      i += 4;
    } else if (w[i] == "complete" && i + 1 < w.size()) {
      int64_t ms = 0;
      // first-poll is a duration of 0 and never is -1, the two cases routersim_progress treats
      // specially.
      if (w[i + 1] == "first-poll") rule.duration_ms = 0;
      else if (w[i + 1] == "never") rule.duration_ms = -1;
      else if (parse_number(w[i + 1], 0, max_duration_ms, ms) == 0) rule.duration_ms = ms;
      else { why = "complete needs milliseconds (up to 3600000), \"first-poll\" or \"never\""; return 1; }
      i += 2;
    } else {
      why = "unknown or incomplete keyword \"" + std::string(w[i]) + "\"";
      return 1;
    }
  }
  return 0;
}

int parse_object(std::string_view line, const std::vector<std::string_view>& w, sim_object& obj, std::string& why) {
  if (w.size() < 3) { why = "object needs an OID, a type and a value"; return 1; }
  if (oid_parse(w[1], obj.name) != 0) { why = "bad OID \"" + std::string(w[1]) + "\""; return 1; }
  std::string_view type = w[2];
  // The value is the rest of the line, so a string may hold blanks; for null it is ignored.
  std::string_view value = rest_after(line, 3);
  ber_value& v = obj.value;
  v = ber_value{};
  int64_t n = 0;
  uint64_t u = 0;
  if (type == "integer") {
    if (parse_number(value, INT32_MIN, INT32_MAX, n) != 0) { why = "integer value out of range"; return 1; }
    v = integer_value(n);
  } else if (type == "counter" || type == "gauge" || type == "timeticks") {
    // counter, gauge and timeticks share the 32-bit limit.
    if (parse_unsigned64(value, u) != 0 || u > 0xFFFFFFFFu) { why = "value needs 0 to 4294967295"; return 1; }
    v = number_value(type == "counter" ? tag_counter32 : type == "gauge" ? tag_gauge32 : tag_timeticks, u);
  } else if (type == "counter64") {
    if (parse_unsigned64(value, u) != 0) { why = "counter64 value needs 0 to 18446744073709551615"; return 1; }
    v = number_value(tag_counter64, u);
  } else if (type == "ipaddress") {
    uint8_t a[4];
    if (parse_ipv4(value, a) != 0) { why = "ipaddress needs a dotted IPv4 address"; return 1; }
    v = bytes_value(tag_ip_address, std::string_view(reinterpret_cast<const char*>(a), 4));
  } else if (type == "string") {
    v = bytes_value(tag_octet_string, value);
  } else if (type == "hex" || type == "opaque") {
    std::string bytes;
    if (parse_hex(value, bytes) != 0) { why = "hex value needs pairs of hexadecimal digits"; return 1; }
    v = bytes_value(type == "hex" ? tag_octet_string : tag_opaque, bytes);
  } else if (type == "oid") {
    oid_value o;
    if (oid_parse(value, o) != 0) { why = "oid value is not a dotted OID"; return 1; }
    v = oid_as_value(o);
  } else if (type == "null") {
    v = ber_value{};
  } else {
    why = "unknown type \"" + std::string(type) + "\"";
    return 1;
  }
  return 0;
}

int parse_line(std::string_view line, routersim_config& cfg, std::string& why) {
  std::vector<std::string_view> w = split_words(line);
  // Only a first word starting with # makes a comment line, and split_words guarantees w[0] is not
  // empty.
  if (w.empty() || w[0][0] == '#') return 0;
  std::string_view key = w[0];
  if (key == "sysname" || key == "sysdescr") {
    std::string_view text = rest_after(line, 1);
    // The text keeps its inner blanks and may be empty.
    if (text.size() > 255) { why = "text longer than 255 bytes"; return 1; }
    (key == "sysname" ? cfg.sysname : cfg.sysdescr).assign(text);
    return 0;
  }
  if (key == "interface") {
    if (w.size() < 2 || w.size() > 4) { why = "interface needs a description and up to two rates"; return 1; }
    sim_interface itf;
    // The description is a single word. A missing rate keeps the value sim_interface gives it.
    itf.descr.assign(w[1]);
    if ((w.size() > 2 && parse_unsigned64(w[2], itf.in_rate) != 0) ||
        (w.size() > 3 && parse_unsigned64(w[3], itf.out_rate) != 0) ||
        itf.in_rate > 1000000000000ull || itf.out_rate > 1000000000000ull) {
      why = "interface rates are octets per second";
      return 1;
    }
    // The limits on interfaces, objects and targets are checked after the line has parsed, so a
    // malformed line reports its syntax error first.
    if (cfg.interfaces.size() >= 64) { why = "at most 64 interfaces"; return 1; }
    cfg.interfaces.push_back(itf);
    return 0;
  }
  if (key == "object") {
    sim_object obj;
    if (parse_object(line, w, obj, why) != 0) return 1;
    if (cfg.objects.size() >= 1000) { why = "at most 1000 objects"; return 1; }
    cfg.objects.push_back(std::move(obj));
    return 0;
  }
  if (key == "target") {
    // What the line leaves out comes from the default rule as it stands.
    ping_rule rule = cfg.default_rule;
    if (w.size() < 2 || parse_ipv4(w[1], rule.address) != 0) { why = "target needs a dotted IPv4 address"; return 1; }
    if (parse_rule(w, 2, rule, why) != 0) return 1;
    if (cfg.targets.size() >= 10000) { why = "at most 10000 targets"; return 1; }
    cfg.targets.push_back(rule);
    return 0;
  }
  // default changes the rule in place, so several default lines add up and affect only the target
  // lines after them.
  if (key == "default") return parse_rule(w, 1, cfg.default_rule, why);
  if (key == "fail") {
    if (w.size() != 4) { why = "fail needs a request type, an OID and an error status"; return 1; }
    sim_failure f;
    if (w[1] == "get") f.request = pdu_get;
    else if (w[1] == "getnext") f.request = pdu_get_next;
    else if (w[1] == "getbulk") f.request = pdu_get_bulk;
    else if (w[1] == "set") f.request = pdu_set;
    else if (w[1] == "any") f.request = 0;
    else { why = "fail request type is get, getnext, getbulk, set or any"; return 1; }
    if (oid_parse(w[2], f.prefix) != 0) { why = "bad OID \"" + std::string(w[2]) + "\""; return 1; }
    int64_t status = 0;
    // 1 to 18 are the error statuses after noError.
    if (parse_number(w[3], 1, 18, status) != 0) { why = "error status needs 1 to 18"; return 1; }
    f.status = static_cast<int32_t>(status);
    cfg.failures.push_back(std::move(f));
    return 0;
  }
  why = "unknown directive \"" + std::string(key) + "\"";
  return 1;
}

}  // namespace

// Stops at the first bad line with error set to source:line: reason. Lines before it have already
// been applied to cfg.
int routersim_parse_config(std::string_view text, const char* source, routersim_config& cfg,
                           std::string& error) {
  size_t line_no = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // Stepping past the newline lets a final newline end the loop without an extra empty line;
    // CRLF endings lose their CR just below.
    pos = end + 1;
    line_no++;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string why;
    // A line that is too long or contains a NUL is refused before parse_line sees it.
    if (line.size() > routersim_max_line) why = "line longer than 8192 bytes";
    else if (line.find('\0') != std::string_view::npos) why = "line holds a NUL byte";
    if (why.empty() && parse_line(line, cfg, why) == 0) continue;
    char where[64];
    snprintf(where, sizeof where, ":%zu: ", line_no);
    // A null source is reported as "config".
    error = std::string(source ? source : "config") + where + why;
    return 1;
  }
  return 0;
}

int routersim_load_config(const char* path, routersim_config& cfg, std::string& error) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) {
    error = std::string(path) + ": " + strerror(errno);
    return 1;
  }
  std::string text;
  char buf[4096];
  size_t n;
  // A configuration is a few lines; anything beyond a megabyte is not one.
  while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() <= (1u << 20)) text.append(buf, n);
  // The error flag is read before fclose, after which the stream is gone.
  bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) {
    error = std::string(path) + ": read error";
    return 1;
  }
  if (text.size() > (1u << 20)) {
    error = std::string(path) + ": larger than 1 MiB";
    return 1;
  }
  return routersim_parse_config(text, path, cfg, error);
}

ping_rule routersim_rule_for(const routersim_config& cfg, const std::string& address) {
  // Only a four-octet address can match a target, and the first target with that address wins.
  if (address.size() == 4) {
    for (const ping_rule& r : cfg.targets)
      if (memcmp(r.address, address.data(), 4) == 0) return r;
  }
  ping_rule rule = cfg.default_rule;
  if (!rule.has_rtt) {
    // Plausible times that differ from target to target but stay the same for one.
    uint32_t a = 0;
    for (unsigned char c : address) a = a * 31 + c;
    rule.min_rtt = static_cast<int32_t>(1 + a % 20);
    rule.avg_rtt = rule.min_rtt + static_cast<int32_t>(1 + (a / 20) % 4);
    rule.max_rtt = rule.avg_rtt + static_cast<int32_t>(2 + (a / 80) % 8);
  }
  return rule;
}

ping_progress routersim_progress(const routersim_config& cfg, const ping_row& row, int64_t now_ms) {
  ping_progress p;
  // Returns p as default-constructed for a row never started or one without packets.
  if (row.started_ms < 0 || row.packet_count < 1) return p;
  ping_rule rule = routersim_rule_for(cfg, row.address);
  int64_t count = row.packet_count;
  // A clock behind started_ms counts as no time elapsed.
  int64_t elapsed = std::max<int64_t>(0, now_ms - row.started_ms);
  // A rule that never completes still spreads its packets over never_ramp_ms.
  int64_t ramp = rule.duration_ms >= 0 ? rule.duration_ms : never_ramp_ms;
  // Packets go out evenly over the ramp: 5 packets, ramp 1000 and elapsed 400 give 2. A ramp of 0
  // sends them all at once. A count below 2^31 times a ramp of at most one hour stays well inside
  // int64_t.
  int64_t sent = ramp == 0 ? count : count * std::min(elapsed, ramp) / ramp;
  int64_t replies = rule.replies < 0 ? count : std::min<int64_t>(rule.replies, count);
  p.sent = static_cast<uint32_t>(sent);
  // Replies are spread in proportion: 3 replies of 5 with 2 sent give 1 received.
  p.received = static_cast<uint32_t>(replies * sent / count);
  // Round-trip times are reported only once a reply has arrived.
  if (p.received > 0) {
    p.min_rtt = rule.min_rtt;
    p.avg_rtt = rule.avg_rtt;
    p.max_rtt = rule.max_rtt;
  }
  // never (-1) is never complete; first-poll (0) is complete from the first poll.
  p.completed = rule.duration_ms >= 0 && elapsed >= rule.duration_ms;
  return p;
}

// Returns false with an empty response when the datagram is dropped, and true with response set
// otherwise; log_line is set either way. The checks run in order: decoding, version 1 only,
// request PDU types, then community.
bool routersim_handle(routersim_state& st, std::string_view request, int64_t now_ms,
                      std::string& response, std::string& log_line) {
  response.clear();
  snmp_message req;
  if (ber_decode_message(request, req) != 0) {
    log_line = "dropped malformed " + std::to_string(request.size()) + " bytes";
    return false;
  }
  log_line = describe(req);
  if (req.version != 1) {
    log_line = "dropped version " + std::to_string(req.version) + " " + log_line;
    return false;
  }
  uint8_t type = req.pdu_type;
  if (type != pdu_get && type != pdu_get_next && type != pdu_get_bulk && type != pdu_set) {
    log_line = "dropped not-a-request " + log_line;
    return false;
  }
  const routersim_config& cfg = st.config;
  // A community equal to both strings is accepted for reads and sets alike.
  bool is_get_community = req.community == cfg.get_community;
  bool is_set_community = req.community == cfg.set_community;
  if (!is_get_community && !is_set_community) {
    log_line = "dropped community " + log_line;
    return false;
  }
  if (type == pdu_set && !is_set_community) {
    // Error index 1 points at the first binding; an empty request gets 0.
    response = ber_encode_message(error_response(req, err_no_access, req.bindings.empty() ? 0 : 1));
    return true;
  }

  // Failure rules are tried binding by binding before any real processing, so a failed set changes
  // nothing. The first matching rule for the earliest matching binding decides the answer.
  for (size_t i = 0; i < req.bindings.size(); i++) {
    for (const sim_failure& f : cfg.failures) {
      if (failure_matches(f, type, req.bindings[i].name)) {
        response = ber_encode_message(error_response(req, f.status, static_cast<int32_t>(i + 1)));
        return true;
      }
    }
  }

  if (type == pdu_set) {
    // All or nothing: the bindings are applied in order to a copy that replaces the
    // table only when every one of them succeeded.
    std::map<uint32_t, ping_row> rows = st.rows;
    for (size_t i = 0; i < req.bindings.size(); i++) {
      // apply_set sees the effects of earlier bindings of the same request, such as a row created
      // just before.
      int32_t status = apply_set(rows, req.bindings[i], now_ms);
      if (status != err_no_error) {
        response = ber_encode_message(error_response(req, status, static_cast<int32_t>(i + 1)));
        return true;
      }
    }
    snmp_message r = error_response(req, err_no_error, 0);
    response = ber_encode_message(r);
    // The response echoes the request's bindings. If it is too big, the copy is discarded and the
    // rows stay as they were.
    if (response.size() > routersim_max_response) {
      response = too_big(req);
      return true;
    }
    st.rows = std::move(rows);
    return true;
  }

  // One snapshot serves every binding of the request, so all values belong to the same now_ms.
  std::vector<sim_object> all = all_instances(st, now_ms);
  if (type == pdu_get_bulk) {
    response = answer_bulk(req, all);
    return true;
  }
  // Only a get needs the object types, to choose between noSuchInstance and noSuchObject.
  std::vector<oid_value> types = object_types(cfg);
  snmp_message r = error_response(req, err_no_error, 0);
  // Response bindings start as copies of the request's. A getnext past the end keeps the requested
  // name with endOfMibView.
  for (var_binding& b : r.bindings) {
    if (type == pdu_get) {
      b.value = get_value(all, types, b.name);
    } else {
      sim_object next;
      if (next_instance(all, b.name, next)) {
        b.name = next.name;
        b.value = next.value;
      } else {
        b.value = exception_value(tag_end_of_mib_view);
      }
    }
  }
  response = ber_encode_message(r);
  // A get or getnext answer that is too big becomes tooBig with no bindings.
  if (response.size() > routersim_max_response) response = too_big(req);
  return true;
}
