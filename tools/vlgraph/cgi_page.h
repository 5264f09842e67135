// The graph page: vlgraph run by a web server as a CGI program. The login gate stands in
// front of it; a logged-in user whom the security groups file admits for the device gets
// an HTML page with the standard graphs of one device instance, drawn on the spot into
// webdir and shown through the URL prefix websubdir.
//
// Query (the fields in any order, each at most once):
//   device=NAME      required; 1 to 64 letters, digits, '.', '-' or '_', not starting with '.'
//   instance=NAME    required; same rule (for a channel pair: the base number n)
//   type=N           entry type of the instance: 0 interface (traffic and errors, the
//                    default), 1 octets only (traffic), 2 CPU, 3 channel pair n+1 and n+2
//   period=P         day (default), week, month or year
//   cf=F             average (default), min or max
//   ref=N            value of the red reference line, default 0
// The query "logout" ends the session.
#pragma once

#include <cstddef>

// Name of the session cookie of the graph page.
constexpr const char* graph_page_cookie = "VantrellSession";
// Longest query text accepted.
constexpr size_t graph_query_limit = 1024;
// Longest device name or instance text accepted.
constexpr size_t graph_name_limit = 64;
// Room for a query error message.
constexpr size_t graph_query_message_size = 256;

struct graph_page_request {
  char device[graph_name_limit + 1];
  char instance[graph_name_limit + 1];
  int type;        // entry type of the instance
  int period;      // index into graph_period_names: 0 day to 3 year
  int cf_mask;     // 1 AVERAGE, 2 MIN, 4 MAX
  long reference;  // reference line value
};

// Parses a query text into *request (defaults for the optional fields). 0 on success;
// otherwise 1 with message holding a plain-text explanation that may quote the query
// (the caller escapes it for HTML).
int parse_graph_query(const char* query, graph_page_request* request, char* message, size_t message_size);

// Writes text with &, <, >, " and ' replaced by their HTML entities.
void print_html_escaped(const char* text);

// The whole CGI answer: login gate, query, security check, graphs and page. Returns the
// exit status: 0 whenever an answer was printed.
int cgi_page_main(int argc, char** argv);
