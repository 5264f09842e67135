// A CGI program for the login tests: the login gate in front of a small page, and a
// logout under the query "logout". A request header "X-Test-Now: SECONDS" sets the
// module's clock, so that the tests can place a request at an exact session age.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/settings.h"
#include "login/login.h"

namespace {

const char* const cookie_name = "VantrellSession";
time_t test_now = 0;

time_t test_clock(time_t* out) {
  if (out) *out = test_now;
  return test_now;
}

// Settings messages would come before the headers; they go to the error log instead.
void load_settings_to_error_log(const char* program) {
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  load_settings(program);
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
}

}  // namespace

int main(int, char** argv) {
  load_settings_to_error_log(argv[0]);
  if (const char* now = std::getenv("HTTP_X_TEST_NOW")) {
    test_now = static_cast<time_t>(std::strtoll(now, nullptr, 10));
    login_clock = test_clock;
  }
  const char* query = std::getenv("QUERY_STRING");
  if (query && std::strcmp(query, "logout") == 0) {
    if (logout(cookie_name) == 0) return 0;
    std::fputs("Content-type: text/plain\n\nno session to end\n", stdout);
    return 0;
  }
  if (login_gate(nullptr, cookie_name) != 0) return 0;
  std::fputs("<html><head><title>Graphs</title></head><body>\n", stdout);
  print_escaped("Graphs for ");
  print_escaped(session_user);
  print_escaped(" <behind the login>\n");
  end_page();
  return 0;
}
