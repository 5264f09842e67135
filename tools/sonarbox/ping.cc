#include "tools/sonarbox/ping.h"

#include <time.h>

#include <cstdio>

#include "common/settings.h"
#include "tools/sonarbox/address.h"
#include "tools/sonarbox/html.h"
#include "tools/sonarbox/snmp_link.h"

namespace {

// Points the shared ping entry OID at one column of the row. Done before every call,
// since the array is shared and every call may be the first after someone else's use.
uint32_t* ping_oid(uint32_t row, uint32_t column) {
  uint32_t* oid = link_oid_ping_entry();
  oid[0] = 14;
  oid[13] = column;
  oid[14] = row;
  return oid;
}

bool set_integer(const char* router_address, uint32_t row, uint32_t column, int32_t value) {
  link_set_integer(router_address, ping_oid(row, column), value);
  return OVsnmpErrno == 0;
}

bool set_octets(const char* router_address, uint32_t row, uint32_t column, const void* bytes,
                uint32_t length) {
  link_set_octets(router_address, ping_oid(row, column), bytes, length);
  return OVsnmpErrno == 0;
}

bool debug_level_two() {
  return settings.debugprt != nullptr && settings.debugprt[0] == '2';
}

void pause_before_poll() {
  timespec pause{0, ping_poll_pause_ns};
  timespec rest{};
  // Sleep the full pause even when a signal interrupts it.
  while (nanosleep(&pause, &rest) != 0) pause = rest;
}

// Polls the row until the router reports completion, or until the first character of the
// sent count has stayed the same for ping_quiet_poll_limit polls. Read failures are not
// tested: a failed read reads as empty and is compared like any other text.
void wait_for_completion(const char* router_address, uint32_t row) {
  int quiet_polls = 0;
  char last_sent = '0';
  for (;;) {
    pause_before_poll();
    const char* sent = ping_result(router_address, row, ping_col_sent);
    if (sent[0] != last_sent) {
      last_sent = sent[0];
      quiet_polls = 0;
    }
    const char* completed = ping_result(router_address, row, ping_col_completed);
    if (completed[0] == '1') return;
    if (++quiet_polls >= ping_quiet_poll_limit) return;
  }
}

}  // namespace

void ping_target(const char* router_address, const char* router_label, bool page_mode,
                 uint32_t row, const char* target_word) {
  if (!set_integer(router_address, row, ping_col_status, ping_status_destroy)) {
    std::fputs("Error. Check ", stdout);
    if (page_mode) {
      print_html_text(stdout, router_label);
    } else {
      std::fputs(router_label != nullptr ? router_label : "", stdout);
    }
    std::printf(" is a Cisco Router and it has the correct set community string setup%s\n",
                page_mode ? "</HTML>" : "");
    return;
  }
  if (!set_integer(router_address, row, ping_col_status, ping_status_create_and_wait)) return;
  if (!set_octets(router_address, row, ping_col_owner, ping_owner_text,
                  sizeof ping_owner_text - 1))
    return;
  if (!set_integer(router_address, row, ping_col_protocol, 1)) return;

  uint8_t octets[4] = {0, 0, 0, 0};
  if (parse_dotted_quad(target_word, octets) != 0) {
    if (lookup_host(target_word, octets) != 0) return;
    if (debug_level_two())
      std::printf("%d.%d.%d.%d", octets[0], octets[1], octets[2], octets[3]);
  }
  if (!set_octets(router_address, row, ping_col_address, octets, sizeof octets)) return;
  if (!set_integer(router_address, row, ping_col_packet_count, ping_packet_count)) return;
  if (!set_integer(router_address, row, ping_col_packet_size, ping_packet_size)) return;
  if (!set_integer(router_address, row, ping_col_status, ping_status_active)) return;
  wait_for_completion(router_address, row);
}

const char* ping_result(const char* router_address, uint32_t row, uint32_t column) {
  return link_get(router_address, ping_oid(row, column));
}

void destroy_ping_row(const char* router_address, uint32_t row) {
  set_integer(router_address, row, ping_col_status, ping_status_destroy);
}
