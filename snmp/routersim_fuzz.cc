// Feeds arbitrary datagrams to the simulated router's request handling, over a table that
// already holds a row, so that sets and gets of the ping table are reached too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "snmp/routersim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static routersim_state state;
  static bool ready = false;
  if (!ready) {
    std::string error;
    routersim_parse_config("target 192.0.2.1 replies 4 rtt 1 2 3 complete 50\n"
                           "object 1.3.6.1.4.1.99999.1.0 hex 00FF41\n"
                           "fail get 1.3.6.1.4.1.99999.2 5\n",
                           "fuzz", state.config, error);
    state.config.get_community = "public";
    state.config.set_community = "private";
    ready = true;
  }
  if (state.rows.size() > 50) state.rows.clear();
  if (state.rows.empty()) {
    ping_row row;
    row.address = std::string("\xC0\x00\x02\x01", 4);
    row.status = 1;
    row.started_ms = 0;
    state.rows[7] = row;
  }
  std::string response;
  std::string log_line;
  static int64_t now_ms = 0;
  now_ms += 10;
  routersim_handle(state, std::string_view(reinterpret_cast<const char*>(data), size), now_ms,
                   response, log_line);
  if (response.size() > routersim_max_response) __builtin_trap();
  return 0;
}
