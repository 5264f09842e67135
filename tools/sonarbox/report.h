// The ping reporter program: page mode (a CGI program printing an HTML table of loss and
// round-trip times per target) and record mode (appending each target's round-trip times
// to its round-robin file).
#pragma once

#include <cstddef>
#include <cstdint>

// At most this many argument entries are used (entry 0 is the program path).
constexpr int argument_entry_limit = 200;
// Query copy used when a Jetty web server hands the query over unsplit.
constexpr size_t query_buffer_size = 2048;
// At most this many words are taken from such a query (so at most 199 entries).
constexpr int query_word_limit = 198;
// Room of the router address text (99 characters).
constexpr size_t router_address_size = 100;
// Room of the date text on the page.
constexpr size_t date_text_size = 100;
// Room of the device file path (255 characters).
constexpr size_t device_path_size = 256;
// The first line of a device file is read up to this many characters.
constexpr int device_line_limit = 16;
// Room of a reading "time:min:avg:max" (199 characters).
constexpr size_t reading_text_size = 200;
// Digits of the uptime a-value before its ":0:0" suffix.
constexpr size_t uptime_digit_limit = 15;
// Room of the update command text "update <path>" (1999 characters).
constexpr size_t update_command_size = 2000;

inline constexpr char sonarbox_version[] = "1.0.14 2004/01/18";
// The maker's addresses shown in the credit and logo lines of the page.
inline constexpr char maker_mail[] = "sonarbox@corvane.example";
inline constexpr char maker_site[] = "http://www.corvane.example/";

// The words the program works on: a copy of the argument vector, or the words of the
// query under the Jetty rule. entry[0] is the program path; count is the number of
// entries, so the number of words is count - 1.
struct argument_words {
  const char* entry[argument_entry_limit];
  int count;
};

extern argument_words words;

// Fills `words` from the argument vector (at most argument_entry_limit entries), then
// applies the Jetty rule: when SERVER_SOFTWARE contains "Jetty" and PATH_TRANSLATED is
// set, entry 0 becomes PATH_TRANSLATED and the words are QUERY_STRING split at every
// '+' (undecoded; at most 2047 characters and query_word_limit words are used).
void build_argument_words(int argc, char** argv);

// Reads the router's address from the first line of the device file devcfgdir + device
// + ".mst": at most 16 characters, a trailing line end removed. Prints the message of a
// missing, unreadable or empty file and returns false then.
bool read_device_address(const char* device, char* address, size_t size);

// Prints the usage text (the page form in page mode) and returns the exit status 1.
int print_usage(bool page_mode);

// The whole program; returns its exit status.
int sonarbox_main(int argc, char** argv);
