#include "tools/vlgraph/cgi_page.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "collect/convert.h"
#include "collect/graphcmd.h"
#include "common/security.h"
#include "common/settings.h"
#include "login/login.h"
#include "rrd/rrd.h"

namespace {

const char* const plain_header =
    "Content-type: text/html\n\n<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN//2.0\">\n";

// Room for the PRINT results of one page: at most twelve numbers of a few dozen digits.
constexpr size_t page_results_size = 2048;
// Most of the captured diagnostics shown on a page.
constexpr size_t captured_text_limit = 65536;

// ---- Query ----------------------------------------------------------------------------

enum query_field { field_device, field_instance, field_type, field_period, field_cf, field_ref, field_count };
const char* const field_names[field_count] = {"device", "instance", "type", "period", "cf", "ref"};
const char* const page_cf_names[] = {"average", "min", "max"};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding of a value: '+' is a blank, "%XX" a byte; a '%' without two hexadecimal
// digits after it is refused.
bool decode_value(std::string_view raw, std::string* out) {
  out->clear();
  for (size_t i = 0; i < raw.size(); i++) {
    if (raw[i] == '+') {
      out->push_back(' ');
    } else if (raw[i] == '%') {
      if (i + 2 >= raw.size()) return false;
      int high = hex_digit(raw[i + 1]);
      int low = hex_digit(raw[i + 2]);
      if (high < 0 || low < 0) return false;
      out->push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out->push_back(raw[i]);
    }
  }
  return true;
}

// Device names and instance texts become parts of file paths and of graph commands, so
// only characters that are harmless in both pass: no separator, quote, blank or colon.
bool is_safe_name(const std::string& name) {
  if (name.empty() || name.size() > graph_name_limit || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

// An optional '-' and 1 to max_digits decimal digits, nothing else.
bool parse_whole_number(const std::string& text, size_t max_digits, long* out) {
  size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  size_t digits = text.size() - start;
  if (digits == 0 || digits > max_digits) return false;
  for (size_t i = start; i < text.size(); i++) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  *out = std::strtol(text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

int parse_graph_query(const char* query, graph_page_request* request, char* message, size_t message_size) {
  *request = graph_page_request{};
  request->cf_mask = 1;
  message[0] = '\0';
  if (strnlen(query, graph_query_limit + 1) > graph_query_limit) {
    snprintf(message, message_size, "The query is too long (more than %zu characters)", graph_query_limit);
    return 1;
  }
  bool seen[field_count] = {};
  std::string_view rest(query);
  std::string value;
  while (!rest.empty()) {
    size_t ampersand = rest.find('&');
    std::string_view field = rest.substr(0, ampersand);
    rest = ampersand == std::string_view::npos ? std::string_view() : rest.substr(ampersand + 1);
    if (field.empty()) continue;
    size_t equals = field.find('=');
    std::string_view name = field.substr(0, equals);
    int index = 0;
    while (index < field_count && name != field_names[index]) index++;
    const int shown = static_cast<int>(name.size() > 40 ? 40 : name.size());
    if (index == field_count) {
      snprintf(message, message_size, "Unknown field '%.*s'", shown, name.data());
      return 1;
    }
    if (equals == std::string_view::npos) {
      snprintf(message, message_size, "The field '%s' has no value", field_names[index]);
      return 1;
    }
    if (seen[index]) {
      snprintf(message, message_size, "The field '%s' is given twice", field_names[index]);
      return 1;
    }
    seen[index] = true;
    if (!decode_value(field.substr(equals + 1), &value)) {
      snprintf(message, message_size, "Bad escape in the value of '%s'", field_names[index]);
      return 1;
    }
    long number = 0;
    switch (index) {
      case field_device:
      case field_instance:
        if (!is_safe_name(value)) {
          snprintf(message, message_size,
                   "Bad %s '%.64s': 1 to %zu letters, digits, '.', '-' or '_', not starting with '.'",
                   field_names[index], value.c_str(), graph_name_limit);
          return 1;
        }
        snprintf(index == field_device ? request->device : request->instance, graph_name_limit + 1, "%s",
                 value.c_str());
        break;
      case field_type:
        if (!parse_whole_number(value, 4, &number)) {
          snprintf(message, message_size, "Bad type '%.64s': a whole number such as 0, 1, 2 or 3", value.c_str());
          return 1;
        }
        request->type = static_cast<int>(number);
        break;
      case field_period: {
        int period = 0;
        while (period < graph_period_count && value != graph_period_names[period]) period++;
        if (period == graph_period_count) {
          snprintf(message, message_size, "Bad period '%.64s': day, week, month or year", value.c_str());
          return 1;
        }
        request->period = period;
        break;
      }
      case field_cf: {
        int cf = 0;
        while (cf < 3 && value != page_cf_names[cf]) cf++;
        if (cf == 3) {
          snprintf(message, message_size, "Bad consolidation '%.64s': average, min or max", value.c_str());
          return 1;
        }
        request->cf_mask = 1 << cf;
        break;
      }
      case field_ref:
        if (!parse_whole_number(value, 15, &number)) {
          snprintf(message, message_size, "Bad reference line '%.64s': a whole number", value.c_str());
          return 1;
        }
        request->reference = number;
        break;
    }
  }
  for (int required : {field_device, field_instance}) {
    if (!seen[required]) {
      snprintf(message, message_size, "The field '%s' is missing", field_names[required]);
      return 1;
    }
  }
  return 0;
}

void print_html_escaped(const char* text) {
  for (const char* p = text; *p; p++) {
    switch (*p) {
      case '&': fputs("&amp;", stdout); break;
      case '<': fputs("&lt;", stdout); break;
      case '>': fputs("&gt;", stdout); break;
      case '"': fputs("&quot;", stdout); break;
      case '\'': fputs("&#39;", stdout); break;
      default: putchar(*p);
    }
  }
}

namespace {

// ---- Output redirection ----------------------------------------------------------------
//
// The library operations print their messages on the standard output. Before the response
// headers are settled nothing may reach the server, so such output is either captured in
// an anonymous memory file (to be shown or dropped) or sent to the error stream.

struct stdout_capture {
  int saved_fd = -1;
  int file_fd = -1;
};

bool capture_start(stdout_capture* capture) {
  fflush(stdout);
  capture->file_fd = memfd_create("vlgraph-page", MFD_CLOEXEC);
  if (capture->file_fd < 0) return false;
  capture->saved_fd = dup(STDOUT_FILENO);
  if (capture->saved_fd < 0 || dup2(capture->file_fd, STDOUT_FILENO) < 0) {
    if (capture->saved_fd >= 0) close(capture->saved_fd);
    close(capture->file_fd);
    return false;
  }
  return true;
}

// Restores the standard output and returns what was printed meanwhile (at most limit bytes).
std::string capture_finish(stdout_capture* capture, size_t limit = captured_text_limit) {
  fflush(stdout);
  dup2(capture->saved_fd, STDOUT_FILENO);
  close(capture->saved_fd);
  std::string text;
  char chunk[4096];
  off_t offset = 0;
  while (text.size() < limit) {
    ssize_t got = pread(capture->file_fd, chunk, sizeof chunk, offset);
    if (got <= 0) break;
    text.append(chunk, static_cast<size_t>(got));
    offset += got;
  }
  if (text.size() > limit) text.resize(limit);
  close(capture->file_fd);
  return text;
}

void write_text(const std::string& text) { fwrite(text.data(), 1, text.size(), stdout); }

// Runs body with the standard output sent to the standard error stream (the server's
// error log), so that its messages cannot come before the response headers.
template <typename Body>
int with_stdout_on_stderr(Body body) {
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  if (saved >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
  int result = body();
  fflush(stdout);
  if (saved >= 0) {
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }
  return result;
}

// ---- Page pieces ----------------------------------------------------------------------

const char* script_name() {
  const char* name = getenv("SCRIPT_NAME");
  return name ? name : "";
}

void print_page_start(const char* title) {
  fputs("<html><head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">\n", stdout);
  fputs("<META HTTP-EQUIV=\"Pragma\" CONTENT=\"no-cache\">\n<title>", stdout);
  print_html_escaped(title);
  fputs("</title>\n</head>\n<body>\n<h1>", stdout);
  print_html_escaped(title);
  fputs("</h1>\n", stdout);
}

void print_page_end() {
  if (settings.pwdfile[0] != '\0') {
    fputs("<p><a href=\"", stdout);
    print_html_escaped(script_name());
    fputs("?logout\">Logout</a></p>\n", stdout);
  }
  if (web_mode > 0) {
    end_page();
  } else {
    fputs("</body></html>\n", stdout);
  }
}

// A GET form for choosing a graph, filled with the request's values where known.
void print_choice_form(const graph_page_request* request) {
  fputs("<form action=\"", stdout);
  print_html_escaped(script_name());
  fputs("\" method=\"GET\">\n<p>Device <input type=\"text\" name=\"device\" size=\"20\" value=\"", stdout);
  if (request) print_html_escaped(request->device);
  fputs("\">\nInstance <input type=\"text\" name=\"instance\" size=\"10\" value=\"", stdout);
  if (request) print_html_escaped(request->instance);
  fputs("\">\nType <select name=\"type\">", stdout);
  const char* const type_labels[] = {"0 interface", "1 interface octets", "2 CPU", "3 channel pair"};
  for (int t = 0; t < 4; t++) {
    printf("<option value=\"%d\"%s>%s</option>", t, request && request->type == t ? " selected" : "",
           type_labels[t]);
  }
  fputs("</select>\nPeriod <select name=\"period\">", stdout);
  for (int p = 0; p < graph_period_count; p++) {
    printf("<option%s>%s</option>", request && request->period == p ? " selected" : "", graph_period_names[p]);
  }
  fputs("</select>\n<input type=\"submit\" value=\"Show\"></p>\n</form>\n", stdout);
}

void print_query_problem(const char* query, const char* message) {
  print_page_start("Graphs");
  if (query[0] != '\0') {
    fputs("<p><b>", stdout);
    print_html_escaped(message);
    fputs("</b></p>\n", stdout);
  }
  fputs("<p>Choose a device instance and a period:</p>\n", stdout);
  print_choice_form(nullptr);
  print_page_end();
}

void print_preformatted(const std::string& text) {
  if (text.empty()) return;
  fputs("<pre>", stdout);
  print_html_escaped(text.c_str());
  fputs("</pre>\n", stdout);
}

// The query of the same graph for another period or consolidation, as an href value.
void print_graph_link(const graph_page_request& request, int period, int cf_mask, const char* label) {
  int cf = cf_mask == 4 ? 2 : cf_mask == 2 ? 1 : 0;
  fputs("<a href=\"", stdout);
  print_html_escaped(script_name());
  fputs("?device=", stdout);
  print_html_escaped(request.device);
  fputs("&amp;instance=", stdout);
  print_html_escaped(request.instance);
  printf("&amp;type=%d&amp;period=%s&amp;cf=%s&amp;ref=%ld\">%s</a>", request.type, graph_period_names[period],
         page_cf_names[cf], request.reference, label);
}

struct page_image {
  const char* title;
  const char* name_end;  // "" or "-err", before ".png"
  const char* const* series;  // row labels of its PRINT results (max, average, last each)
  int series_count;
  std::string path;
  std::string url;
  struct stat before {};
  bool existed_before = false;
  bool drawn = false;
};

const char* const traffic_series[] = {"In", "Out"};
const char* const cpu_series[] = {"CPU"};

bool same_file_state(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Prints the results of one image (three per series) from the result area, starting at
// *cursor, and moves the cursor past them.
void print_image_results(const page_image& image, const char* results, size_t results_size, size_t* cursor) {
  fputs("<table border=\"1\">\n<tr><th></th><th>Maximum</th><th>Average</th><th>Last</th></tr>\n", stdout);
  for (int s = 0; s < image.series_count; s++) {
    fputs("<tr><td>", stdout);
    print_html_escaped(image.series[s]);
    fputs("</td>", stdout);
    for (int k = 0; k < 3; k++) {
      fputs("<td>", stdout);
      if (*cursor < results_size && results[*cursor] != '\0') {
        std::string value(results + *cursor, strnlen(results + *cursor, results_size - *cursor));
        print_html_escaped(value.c_str());
        *cursor += value.size() + 1;
      }
      fputs("</td>", stdout);
    }
    fputs("</tr>\n", stdout);
  }
  fputs("</table>\n", stdout);
}

void print_graphs(const graph_page_request& request) {
  const char* period_name = graph_period_names[request.period];
  char title[3 * graph_name_limit];
  snprintf(title, sizeof title, "Graphs of %s instance %s - %s", request.device, request.instance, period_name);
  print_page_start(title);

  fputs("<p>Period: ", stdout);
  for (int p = 0; p < graph_period_count; p++) {
    print_graph_link(request, p, request.cf_mask, graph_period_names[p]);
    fputs(p + 1 < graph_period_count ? " | " : "<br>\nConsolidation: ", stdout);
  }
  for (int cf = 0; cf < 3; cf++) {
    print_graph_link(request, request.period, 1 << cf, page_cf_names[cf]);
    fputs(cf < 2 ? " | " : "</p>\n", stdout);
  }

  if (settings.webdir[0] == '\0') {
    fputs("<p><b>No graphs can be drawn: the webdir setting is empty.</b></p>\n", stdout);
    print_page_end();
    return;
  }

  // The builders take the time range from the conversion state: read it from the file the
  // graphs start with (for a channel pair, the first channel n+1).
  std::string state_instance = request.instance;
  if (request.type == device_channel_pair) {
    state_instance = std::to_string(std::strtol(request.instance, nullptr, 10) + 1);
  }
  stdout_capture capture;
  std::string messages;
  int file_mask = 0;
  int state = -1;
  if (capture_start(&capture)) {
    state = last_info(request.device, state_instance.c_str(), &file_mask);
    messages = capture_finish(&capture);
  }
  error_text_clear();
  if (state != 0) {
    fputs("<p><b>No data for device ", stdout);
    print_html_escaped(request.device);
    fputs(" instance ", stdout);
    print_html_escaped(state_instance.c_str());
    fputs(".</b></p>\n", stdout);
    print_preformatted(messages);
    print_page_end();
    return;
  }

  // The images of a device lie in the folder "device-" of webdir; the first graph of a
  // device makes it.
  std::string folder = std::string(settings.webdir) + request.device + "-";
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    fputs("<p><b>The image folder ", stdout);
    print_html_escaped(folder.c_str());
    fputs(" cannot be made.</b></p>\n", stdout);
    print_page_end();
    return;
  }

  const char* suffix = "";
  graph_consolidation(request.cf_mask, &suffix);
  page_image images[2];
  int image_count = 0;
  auto add_image = [&](const char* image_title, const char* name_end, const char* const* series, int count) {
    page_image& image = images[image_count++];
    image.title = image_title;
    image.name_end = name_end;
    image.series = series;
    image.series_count = count;
    std::string name = std::string(request.device) + "-/" + request.device + "." + request.instance + "-" +
                       period_name + suffix + name_end + ".png";
    image.path = settings.webdir + name;
    image.url = settings.websubdir + name;
    image.existed_before = stat(image.path.c_str(), &image.before) == 0;
  };
  if (request.type == device_cpu) {
    add_image("CPU load", "", cpu_series, 1);
  } else {
    add_image("Traffic", "", traffic_series, 2);
    if (request.type == device_interface || request.type == device_channel_pair) {
      add_image("Errors", "-err", traffic_series, 2);
    }
  }

  static char results[page_results_size];
  memset(results, 0, sizeof results);
  int width = 0;
  int height = 0;
  messages.clear();
  if (capture_start(&capture)) {
    build_interface_graphs(results, sizeof results, request.device, request.instance, request.type,
                           request.reference, request.period, request.cf_mask, &width, &height);
    messages = capture_finish(&capture);
  }

  size_t cursor = 0;
  for (int i = 0; i < image_count; i++) {
    page_image& image = images[i];
    struct stat after {};
    image.drawn = stat(image.path.c_str(), &after) == 0 &&
                  (!image.existed_before || !same_file_state(image.before, after));
    fputs("<h2>", stdout);
    print_html_escaped(image.title);
    fputs("</h2>\n", stdout);
    if (!image.drawn) {
      fputs("<p><b>This graph could not be drawn.</b></p>\n", stdout);
      continue;
    }
    fputs("<p><img src=\"", stdout);
    print_html_escaped(image.url.c_str());
    printf("?v=%ld\" alt=\"", static_cast<long>(after.st_mtim.tv_sec));
    print_html_escaped(image.title);
    fputs("\"></p>\n", stdout);
    print_image_results(image, results, sizeof results, &cursor);
  }
  if (error_text_present()) {
    fputs("<p><b>Graph engine: ", stdout);
    print_html_escaped(error_text_get());
    fputs("</b></p>\n", stdout);
    error_text_clear();
  }
  print_preformatted(messages);
  print_page_end();
}

// The security groups file decides whether the logged-in user (or, without a login, the
// VANTRELL_USER of the server) may see the device; it also sets the user's graph colours.
bool user_admitted(const char* device) {
  char user[session_user_size];
  snprintf(user, sizeof user, "%s", session_user);
  char template_file[template_name_size];
  int refused = with_stdout_on_stderr(
      [&] { return check_security(user, sizeof user, device, session_user, "graph", template_file, 1); });
  return refused == 0;
}

void print_logout() {
  if (logout(graph_page_cookie) == 0) return;
  fputs(plain_header, stdout);
  print_page_start("Logout");
  fputs("<p>There is no session to end.</p>\n", stdout);
  print_choice_form(nullptr);
  if (web_mode > 0) {
    end_page();
  } else {
    fputs("</body></html>\n", stdout);
  }
}

}  // namespace

int cgi_page_main(int, char** argv) {
  with_stdout_on_stderr([&] { return load_settings(argv[0]); });
  const char* query = getenv("QUERY_STRING");
  if (query == nullptr) query = "";

  // Every CGI server sets GATEWAY_INTERFACE, while HTTP_HOST comes from the client: a
  // request without a Host header must not pass the login as if run from a shell.
  if (web_mode < 0 && getenv("GATEWAY_INTERFACE") != nullptr) web_mode = 1;

  if (strcmp(query, "logout") == 0) {
    print_logout();
    fflush(stdout);
    return 0;
  }

  // The gate prints either the login page (the answer) or the response headers, which
  // are held back until the security groups file has admitted the user.
  stdout_capture gate;
  if (!capture_start(&gate)) {
    fputs("Status: 500 Internal Server Error\nContent-type: text/plain\n\nvlgraph: no room for the page\n",
          stdout);
    return 0;
  }
  int gate_result = login_gate(nullptr, graph_page_cookie);
  std::string head = capture_finish(&gate);
  if (gate_result != 0) {
    write_text(head);
    fflush(stdout);
    return 0;
  }
  // Outside a web server the gate prints nothing; the answer is still a complete one.
  if (head.empty()) head = plain_header;

  graph_page_request request;
  char message[graph_query_message_size];
  if (parse_graph_query(query, &request, message, sizeof message) != 0) {
    write_text(head);
    print_query_problem(query, message);
    fflush(stdout);
    return 0;
  }
  if (!user_admitted(request.device)) {
    login_page(1, graph_page_cookie);
    fflush(stdout);
    return 0;
  }
  write_text(head);
  print_graphs(request);
  fflush(stdout);
  return 0;
}
