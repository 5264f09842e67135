// The conversation with a Cisco router's ping table (CISCO-PING-MIB ciscoPingEntry,
// 1.3.6.1.4.1.9.9.16.1.1.1.column.row): the router, not this program, pings the target.
// Every SNMP call goes through the access layer with the router's address text as peer
// and is judged by OVsnmpErrno alone.
#pragma once

#include <cstdint>

// Echo requests asked of the router per target; also the divisor of the loss percentage.
constexpr int ping_packet_count = 7;
// Size of each echo request in bytes.
constexpr int ping_packet_size = 100;
// A wait gives up after this many consecutive polls without a change of the sent count.
constexpr int ping_quiet_poll_limit = 100;
// Pause before every poll of the row.
constexpr long ping_poll_pause_ns = 100L * 1000L * 1000L;

// Columns of the ping table that the conversation writes or reads.
enum ping_column : uint32_t {
  ping_col_protocol = 2,
  ping_col_address = 3,
  ping_col_packet_count = 4,
  ping_col_packet_size = 5,
  ping_col_sent = 9,
  ping_col_received = 10,
  ping_col_min_rtt = 11,
  ping_col_avg_rtt = 12,
  ping_col_max_rtt = 13,
  ping_col_completed = 14,
  ping_col_owner = 15,
  ping_col_status = 16,
};

// Row status values written to ping_col_status.
enum ping_row_status : int32_t {
  ping_status_active = 1,
  ping_status_create_and_wait = 5,
  ping_status_destroy = 6,
};

// Owner written into every row: exactly these 8 bytes, no terminating NUL.
inline constexpr char ping_owner_text[] = "Sonarbox";

// Asks the router to ping one target in the given row: destroy the row, create it, fill
// owner, protocol, address, count and size, activate it and poll until the router
// reports completion (or 100 quiet polls pass). Stops silently at the first failed set;
// a refused first destroy prints "Error. Check <label> is a Cisco Router ..." (ending in
// "</HTML>" in page mode). The caller reads the result columns afterwards in any case.
void ping_target(const char* router_address, const char* router_label, bool page_mode,
                 uint32_t row, const char* target_word);

// Reads one column of the row; the text lives in the access layer's value buffer until
// the next SNMP call and reads as empty after a failure (OVsnmpErrno non-zero).
const char* ping_result(const char* router_address, uint32_t row, uint32_t column);

// Sets the row's status to destroy; the outcome is ignored.
void destroy_ping_row(const char* router_address, uint32_t row);
