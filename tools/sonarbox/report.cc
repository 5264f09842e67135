#include "tools/sonarbox/report.h"

#include <getopt.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/settings.h"
#include "rrd/rrd.h"
#include "tools/sonarbox/address.h"
#include "tools/sonarbox/html.h"
#include "tools/sonarbox/ping.h"
#include "tools/sonarbox/snmp_link.h"

argument_words words;

namespace {

char query_buffer[query_buffer_size];

// A router answer such as a received count or a round-trip time, read by its leading
// decimal digits; an empty or non-numeric text gives 0. Saturates far below any overflow.
int leading_digits(const char* text) {
  int value = 0;
  for (const char* c = text; *c >= '0' && *c <= '9'; ++c)
    if (value < 1000000) value = value * 10 + (*c - '0');
  return value;
}

bool debug_level_two() {
  return settings.debugprt != nullptr && settings.debugprt[0] == '2';
}

// Appends text to a bounded buffer; false (buffer unchanged) when it would not fit.
bool append_text(char* buffer, size_t size, const char* text) {
  const size_t used = std::strlen(buffer);
  const size_t more = std::strlen(text);
  if (used + more + 1 > size) return false;
  std::memcpy(buffer + used, text, more + 1);
  return true;
}

void apply_jetty_rule() {
  const char* server = std::getenv("SERVER_SOFTWARE");
  const char* translated = std::getenv("PATH_TRANSLATED");
  if (server == nullptr || std::strstr(server, "Jetty") == nullptr || translated == nullptr)
    return;
  words.entry[0] = translated;
  words.count = 0;
  const char* query = std::getenv("QUERY_STRING");
  std::snprintf(query_buffer, sizeof query_buffer, "%s", query != nullptr ? query : "");
  if (query_buffer[0] == '\0') return;
  words.count = 1;
  char* word = query_buffer;
  while (words.count <= query_word_limit) {
    words.entry[words.count++] = word;
    char* plus = std::strchr(word, '+');
    if (plus == nullptr) break;
    *plus = '\0';
    word = plus + 1;
  }
}

// ---- page mode ----

void print_page_header() {
  std::fputs("Content-type: text/html\n\n"
             "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN//2.0\">\n",
             stdout);
}

void print_escaped(const char* text) { print_html_text(stdout, text); }

// Resolves the router word into the address text used as peer of the ping conversation.
bool resolve_router(const char* word, char* address, size_t size) {
  uint8_t octets[4];
  if (parse_dotted_quad(word, octets) == 0) {
    std::snprintf(address, size, "%s", word);
    return true;
  }
  if (lookup_host(word, octets) != 0) return false;
  std::snprintf(address, size, "%d.%d.%d.%d", octets[0], octets[1], octets[2], octets[3]);
  return true;
}

void print_page_head(const char* router_word, time_t run_start) {
  // The sysName is read with the router word itself as peer, as the operator typed it.
  const char* answer = link_get(router_word, link_oid_sysname());
  static char router_name[2048];
  static char failure_text[2048];
  std::snprintf(router_name, sizeof router_name, "%s", answer);
  const bool failed = (OVsnmpErrno != 0);
  // A failed read leaves an empty text whose message starts at its second character.
  if (failed) std::snprintf(failure_text, sizeof failure_text, "%s", answer + 1);

  char date_text[date_text_size] = "";
  tm local{};
  if (localtime_r(&run_start, &local) != nullptr)
    std::strftime(date_text, sizeof date_text, "%A %d %B %Y at %I:%M%p %Z", &local);

  std::fputs("<HTML>\n<HEAD>\n<TITLE>Response times from Cisco Router ", stdout);
  print_escaped(router_name);
  std::fputs(" (", stdout);
  print_escaped(router_word);
  std::fputs(")</TITLE>\n</HEAD>\n<BODY bgcolor=\"#ececb0\">\n", stdout);
  if (failed) {
    std::fputs("snmpget failed ", stdout);
    print_escaped(failure_text);
    std::fputs("\n", stdout);
  }
  std::fputs("<H1>Response times from Cisco Router ", stdout);
  print_escaped(router_name);
  std::fputs(" (", stdout);
  print_escaped(router_word);
  std::printf(")</H1>\nas at <B>%s</B><HR><BR>", date_text);
  std::fputs("<table border=\"1\">\n<tr><td align=\"center\">Destination</td>"
             "<td align=\"center\">% Loss</td><td align=\"center\">Minimum</td>"
             "<td align=\"center\">Average</td><td align=\"center\">Maximum</td></tr>",
             stdout);
}

void print_page_footer() {
  std::fputs("</table>\n", stdout);
  std::printf("<HR>Sonarbox by <A HREF=\"mailto:%s\">Corvane</a>\n", maker_mail);
  std::printf("<A HREF=\"%s\"><IMG BORDER=0 SRC=\"", maker_site);
  std::fputs(settings.websubdir != nullptr ? settings.websubdir : "", stdout);
  std::fputs("corvane.gif\"></A><BR>\n", stdout);
  std::printf("<HR>Version %s</HTML>\n", sonarbox_version);
}

// ---- record mode ----

}  // namespace

bool read_device_address(const char* device, char* address, size_t size) {
  char path[device_path_size];
  const char* prefix = settings.devcfgdir != nullptr ? settings.devcfgdir : "";
  const int length = std::snprintf(path, sizeof path, "%s%s.mst", prefix, device);
  struct stat status;
  // A path that does not fit is never opened cut short: it names no file of ours.
  if (length < 0 || static_cast<size_t>(length) >= sizeof path || stat(path, &status) != 0) {
    std::printf("Config file %s is not available, Exiting!\n", path);
    return false;
  }
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    std::printf("Could not open '%s'\n", path);
    return false;
  }
  char line[device_line_limit + 1];
  if (std::fgets(line, sizeof line, file) == nullptr) {
    std::fputs("Config file has no IP address\n", stdout);
    std::fclose(file);
    return false;
  }
  std::fclose(file);
  const size_t line_length = std::strlen(line);
  if (line_length > 0 && line[line_length - 1] == '\n') line[line_length - 1] = '\0';
  std::snprintf(address, size, "%s", line);
  return true;
}

namespace {

// The uptime a-value list "<uptime>:0:0", read from the router once per run.
struct uptime_avalue {
  bool read;
  char text[uptime_digit_limit + sizeof ":0:0"];
};

void fetch_uptime_avalue(const char* router_address, uptime_avalue* uptime) {
  const char* ticks = link_get(router_address, link_oid_sysuptime());
  const size_t digits = std::strspn(ticks, "0123456789");
  // Only a plain tick count fits the a-value; anything else (an empty text after a
  // failure, an exception text, an over-long number) counts as 0.
  const bool usable = OVsnmpErrno == 0 && digits > 0 && ticks[digits] == '\0' &&
                      digits <= uptime_digit_limit;
  std::snprintf(uptime->text, sizeof uptime->text, "%s:0:0", usable ? ticks : "0");
  uptime->read = true;
}

void record_reading(const char* router_address, const char* device, const char* target,
                    const char* reading, uptime_avalue* uptime) {
  if (!uptime->read) fetch_uptime_avalue(router_address, uptime);

  const char* rrddd = settings.rrddd != nullptr ? settings.rrddd : "";
  char path[update_command_size];
  const int length =
      std::snprintf(path, sizeof path, "%s%s/%s.Resp2.%s.rrd", rrddd, device, device, target);
  if (length < 0 || static_cast<size_t>(length) + sizeof "update " > update_command_size) {
    // The command would not fit: a shortened path would name some other file.
    std::fputs("update file failed\n", stdout);
    return;
  }

  // The engine may rewrite and reorder its vector, so it gets copies of its own.
  char command_word[] = "update";
  char option_word[] = "--avalue";
  char reading_copy[reading_text_size];
  char avalue_copy[sizeof uptime->text];
  std::snprintf(reading_copy, sizeof reading_copy, "%s", reading);
  std::snprintf(avalue_copy, sizeof avalue_copy, "%s", uptime->text);
  char* vector[] = {command_word, path, reading_copy, option_word, avalue_copy};

  opterr = 0;
  optind = 0;
  if (update_rrd(5, vector) < 0) {
    std::fputs("update file failed\n", stdout);
    error_text_report(stdout);
  }
}

// Appends ":<value>" to the reading; a value that would not fit is recorded unknown.
void append_value(char* reading, const char* value) {
  if (!append_text(reading, reading_text_size, ":") ||
      !append_text(reading, reading_text_size, value))
    append_text(reading, reading_text_size, "U");
}

// ---- both modes ----

// One target: the conversation, then its table row (page mode) or its recorded reading.
void report_target(const char* router_address, const char* router_label, bool page_mode,
                   time_t run_start, const char* target, uptime_avalue* uptime) {
  const uint32_t row = static_cast<uint32_t>(run_start);
  ping_target(router_address, router_label, page_mode, row, target);

  char reading[reading_text_size] = "";
  if (page_mode) {
    std::fputs("<tr><td align=\"left\">", stdout);
    print_escaped(target);
    std::fputs("</td>", stdout);
  } else {
    std::snprintf(reading, sizeof reading, "%ld", static_cast<long>(time(nullptr)));
  }

  const int received = leading_digits(ping_result(router_address, row, ping_col_received));
  if (OVsnmpErrno != 0 || received < 3) {
    if (page_mode) {
      std::fputs("<td colspan=\"4\" align=\"center\"> --- DID NOT RESPOND ---</td></tr>",
                 stdout);
    } else {
      append_text(reading, sizeof reading, ":U:U:U");
    }
  } else {
    if (page_mode) {
      const int replies = leading_digits(ping_result(router_address, row, ping_col_received));
      std::printf("<td align=\"center\">%d</td>",
                  (ping_packet_count - replies) * 100 / ping_packet_count);
    }
    const uint32_t value_columns[] = {ping_col_min_rtt, ping_col_avg_rtt, ping_col_max_rtt};
    for (uint32_t column : value_columns) {
      const char* text = ping_result(router_address, row, column);
      const bool read_failed = (OVsnmpErrno != 0);
      if (text[0] == '\0') text = "0";
      if (page_mode) {
        std::fputs("<td align=\"center\">", stdout);
        print_escaped(text);
        std::fputs(column == ping_col_max_rtt ? "</td></tr>\n" : "</td>", stdout);
      } else {
        // A value whose own read failed is unknown, not a round-trip time of 0 ms.
        append_value(reading, read_failed ? "U" : text);
      }
    }
  }

  if (!page_mode && OVsnmpErrno == 0)
    record_reading(router_address, router_label, target, reading, uptime);
}

}  // namespace

void build_argument_words(int argc, char** argv) {
  words.count = 0;
  for (int i = 0; i < argc && i < argument_entry_limit; ++i) words.entry[words.count++] = argv[i];
  apply_jetty_rule();
}

int print_usage(bool page_mode) {
  if (page_mode) {
    std::fputs("<HTML>Usage: sonarbox?10.10.2.3+10.28.4.5 ...<BR>"
               "       sonarbox?Cisco-RouterIP+target1+target2 ..</HTML>\n",
               stdout);
  } else {
    std::fputs("Usage: sonarbox?10.10.2.3+10.28.4.5 ...\n"
               "       sonarbox?Cisco-RouterIP+target1+target2 ...\n",
               stdout);
  }
  return 1;
}

int sonarbox_main(int argc, char** argv) {
  build_argument_words(argc, argv);
  load_settings(argv != nullptr && argc > 0 ? argv[0] : nullptr);
  if (debug_level_two()) print_settings();
  const time_t run_start = time(nullptr);
  const bool page_mode = (std::getenv("QUERY_STRING") != nullptr);
  const int word_count = words.count - 1;

  char router_address[router_address_size] = "";
  if (page_mode) {
    print_page_header();
    if (word_count < 2) return print_usage(true);
    const char* router_word = words.entry[1];
    if (!resolve_router(router_word, router_address, sizeof router_address)) {
      std::fputs("<HTML>Invalid IP address (", stdout);
      print_escaped(router_word);
      std::fputs(") supplied</HTML>\n", stdout);
      return 1;
    }
    print_page_head(router_word, run_start);
  } else {
    if (word_count < 2) return print_usage(false);
    if (!read_device_address(words.entry[1], router_address, sizeof router_address)) return 1;
  }

  uptime_avalue uptime{};
  for (int i = 2; i < words.count; ++i)
    report_target(router_address, words.entry[1], page_mode, run_start, words.entry[i],
                  &uptime);

  destroy_ping_row(router_address, static_cast<uint32_t>(run_start));
  if (page_mode) print_page_footer();
  return 0;
}
