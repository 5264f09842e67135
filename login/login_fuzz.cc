// Fuzz target for the untrusted inputs of the login: request bodies (read_form and the
// form login after it) and the Cookie header (the cookie path of check_login, logout and
// the login page that echoes it). The first byte picks the input; the rest is the text.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/settings.h"
#include "login/login.h"
#include "login/password_file.h"

namespace {

const char* const cookie_name = "VS";
std::string work_dir;
std::string password_path;
std::string body_path;

time_t fixed_clock(time_t* out) {
  if (out) *out = 1700000000;
  return 1700000000;
}

void remove_work_dir() {
  unlink(password_path.c_str());
  unlink(body_path.c_str());
  rmdir(work_dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Pages and headers are printed; nobody needs to see them.
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  char pattern[] = "/tmp/vantrell-login-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  work_dir = pattern;
  std::atexit(remove_work_dir);
  password_path = work_dir + "/users.pwd";
  body_path = work_dir + "/body";
  settings.pwdfile = password_path.c_str();
  create_password_file("admin", "adminpw");
  add_user("alice", "alicepw");
  login_clock = fixed_clock;
  web_mode = 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int mode = data[0] % 4;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (mode) {
    case 0: {
      // Decoding works on exactly the bytes given, so an over-read shows at once.
      std::vector<char> exact(text.begin(), text.end());
      exact.push_back('\0');
      decode_form(exact.data(), text.size());
      FILE* in = fmemopen(text.data(), text.size() + 1, "rb");
      if (in) {
        read_form_from(in, form_buffer, sizeof form_buffer, static_cast<long>(text.size()));
        std::fclose(in);
      }
      break;
    }
    case 1: {
      std::string cookie = text.substr(0, text.find('\0'));
      setenv("HTTP_COOKIE", cookie.c_str(), 1);
      content_length = 0;
      check_login(cookie_name);
      logout(cookie_name);
      login_page(2, cookie_name);
      unsetenv("HTTP_COOKIE");
      break;
    }
    case 2: {
      std::string token = text.substr(0, text.find('\0'));
      unsigned char blob[password_blob_size];
      hex_decode(token.c_str(), blob, password_blob_size);
      char out[cookie_value_size];
      verify_cookie_token("alice", token.c_str(), out, sizeof out);
      break;
    }
    default: {
      // A posted form: the body arrives on the standard input.
      FILE* body = std::fopen(body_path.c_str(), "wb");
      if (!body) return 0;
      std::fwrite(text.data(), 1, text.size(), body);
      std::fclose(body);
      if (!std::freopen(body_path.c_str(), "rb", stdin)) return 0;
      unsetenv("HTTP_COOKIE");
      content_length = static_cast<long>(text.size());
      check_login(cookie_name);
      break;
    }
  }
  return 0;
}
