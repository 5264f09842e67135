/*
 * Exercises the web login through its public entry points with gtest. Form posts and cookies drive
 * check_login, login_gate and logout, while decode_form, read_form_from, print_escaped, the cookie
 * helpers and login_message are checked directly. LoginTest builds a fresh password file in a
 * temporary directory for each test, points the pwdfile setting at it and swaps in a fixed clock,
 * so cookie times and expiry texts are predictable. Standard input and output are redirected for
 * each call. The globals web_mode, content_length, any_user and session_user are reset or
 * inspected between calls.
 */
#include "login/login.h"

#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>

#include "common/security.h"
#include "common/settings.h"
#include "login/password_file.h"
#include "login/test_support.h"

namespace {

constexpr time_t fixed_now = 1700000000;  // Tue, 14-Nov-23 22:13:20 GMT
// Mutable so a test can move the request time away from the login time; SetUp puts it back at
// fixed_now.
time_t fake_now = fixed_now;
// Installed as login_clock, so it follows the time() contract of also filling *out when out is
// non-null.
time_t fake_clock(time_t* out) {
  if (out) *out = fake_now;
  return fake_now;
}

// Every call passes this name, so expected Set-Cookie lines and HTTP_COOKIE values all start with
// VS=.
const char* const cookie_name = "VS";

// Runs body with the standard input reading text.
template <typename Body>
int with_stdin(const std::string& text, Body body) {
  char path[] = "/tmp/vantrell-login-in-XXXXXX";
  // mkstemp replaces the six X characters in place, so path afterwards names the file that is
  // unlinked at the end.
  int fd = mkstemp(path);
  // A short write returns -100, a value none of the bodies here return, before standard input is
  // touched.
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return -100;
  // Rewinds so the redirected descriptor reads text from its first byte.
  lseek(fd, 0, SEEK_SET);
  // Keeps the real descriptor 0 so it can be put back once body returns.
  int saved = dup(0);
  dup2(fd, 0);
  // Drops anything stdio had buffered from the previous input, otherwise the code under test would
  // read stale bytes instead of text; clearerr forgets an earlier end of file.
  __fpurge(stdin);
  clearerr(stdin);
  int result = body();
  // Purged again so leftovers of text reach neither the next redirection nor the restored input.
  __fpurge(stdin);
  clearerr(stdin);
  dup2(saved, 0);
  close(saved);
  close(fd);
  unlink(path);
  return result;
}

class LoginTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Clears the CGI variables an earlier test may have set, since login_gate and logout read them
    // from the environment.
    for (const char* name : {"HTTP_HOST", "HTTP_COOKIE", "CONTENT_LENGTH", "QUERY_STRING",
                             "SCRIPT_NAME"}) {
      unsetenv(name);
    }
    dir_ = make_temp_dir();
    path_ = dir_ + "/vantrell.pwd";
    // The setting holds a pointer into path_, which lives as long as the fixture does.
    settings.pwdfile = path_.c_str();
    // Four accounts: admin is the administrator, bang has a character that must arrive
    // percent-encoded, and fifteen has a password of exactly 15 characters.
    ASSERT_EQ(pw_done, create_password_file("admin", "adminpw"));
    ASSERT_EQ(pw_done, add_user("alice", "alicepw"));
    ASSERT_EQ(pw_done, add_user("bang", "pw!"));
    ASSERT_EQ(pw_done, add_user("fifteen", "0123456789abcde"));
    // Reset because login_gate sets web_mode and check_login consumes content_length; the fake
    // clock restarts at fixed_now.
    web_mode = -1;
    content_length = 0;
    fake_now = fixed_now;
    login_clock = fake_clock;
  }
  void TearDown() override {
    // Restores the real clock and clears the setting before the directory holding the file is
    // removed.
    login_clock = time;
    settings.pwdfile = "";
    remove_tree(dir_);
  }

  // check_login on a posted body; *out receives what it printed.
  int post(const std::string& body, std::string* out, long length = -1) {
    // The declared length defaults to the body's size; a larger length tests reading past the end
    // of the body. check_login reads the body from standard input and prints to standard output,
    // hence both redirections.
    content_length = length < 0 ? static_cast<long>(body.size()) : length;
    return with_stdin(body, [&] { return capture_stdout([] { return check_login(cookie_name); }, out); });
  }

  // Logs alice in and returns the 64 hexadecimal digits of her cookie.
  std::string alice_token() {
    std::string out;
    // Posting at fixed_now makes the cookie time 1700000000, which callers repeat in the cookies
    // they build.
    EXPECT_EQ(0, post("User=alice&Password=alicepw", &out));
    std::smatch m;
    // The token is captured as 64 upper-case hexadecimal digits; on no match the empty string
    // returned makes later size checks fail instead of indexing a missing group.
    std::regex pattern("Set-Cookie:VS=alice,[0-9]+,([0-9A-F]{64});");
    EXPECT_TRUE(std::regex_search(out, m, pattern)) << out;
    return m.size() > 1 ? m[1].str() : std::string();
  }

  // Presents a cookie with no body, content_length 0 and empty input, so only the cookie can log
  // in.
  int with_cookie(const std::string& cookie, std::string* out) {
    setenv("HTTP_COOKIE", cookie.c_str(), 1);
    content_length = 0;
    return with_stdin("", [&] { return capture_stdout([] { return check_login(cookie_name); }, out); });
  }

  std::string dir_;
  std::string path_;
};

// The expiry is 600 seconds after fixed_now, the same text cookie_expiry_text gives for 1700000600
// below.
const char* const session_header_tail =
    ";path=/;expires=Tue, 14-Nov-23 22:23:20 GMT\n"
    "Content-type: text/html\n\n"
    "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN//2.0\">\n";

// Without HTTP_HOST login_gate treats the run as outside a web server: nothing printed, result 0
// and web_mode 0.
TEST_F(LoginTest, OutsideAWebServerTheGatePassesSilently) {
  std::string out;
  EXPECT_EQ(0, capture_stdout([] { return login_gate(nullptr, cookie_name); }, &out));
  EXPECT_EQ("", out);
  EXPECT_EQ(0, web_mode);
}

// An empty pwdfile turns the login off: only the page header is printed, the request is allowed
// and web_mode becomes 1.
TEST_F(LoginTest, WithoutPasswordFileSettingEveryRequestPassesWithThePlainHeader) {
  setenv("HTTP_HOST", "localhost", 1);
  settings.pwdfile = "";
  std::string out;
  EXPECT_EQ(0, capture_stdout([] { return login_gate(nullptr, cookie_name); }, &out));
  EXPECT_EQ("Content-type: text/html\n\n<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN//2.0\">\n",
            out);
  EXPECT_EQ(1, web_mode);
}

// No cookie and no body give result 1 and the full form. The cookie is cleared with an expiry 100
// seconds after the fake clock, the absent cookie shows as (null) in an HTML comment, and the form
// posts back to SCRIPT_NAME followed by ? and QUERY_STRING.
TEST_F(LoginTest, FirstRequestShowsTheWholeLoginPage) {
  setenv("HTTP_HOST", "localhost", 1);
  setenv("SCRIPT_NAME", "/cgi-bin/vlgraph", 1);
  setenv("QUERY_STRING", "router1+eth0", 1);
  std::string out;
  EXPECT_EQ(1, with_stdin("", [&] {
              return capture_stdout([] { return login_gate(nullptr, cookie_name); }, &out);
            }));
  EXPECT_EQ(
      "Set-Cookie:VS=,;path=/;expires=Tue, 14-Nov-23 22:15:00 GMT\n"
      "Content-type: text/html\n\n"
      "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN//2.0\">\n"
      "<html><head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">\n"
      "<META HTTP-EQUIV=\"Pragma\" CONTENT=\"no-cache\">\n<META HTTP-EQUIV=\"Expires\" CONTENT=\"-1\">\n"
      "<title>Login - 1.09 2006/06/11</title>\n</head>\n\n"
      "<body BGCOLOR=\"#ececb0\">\n"
      "<!-- Cookie = '(null)' -->\n"
      "<table border=\"0\" cellpadding=\"0\" cellspacing=\"0\" align=\"center\">\n"
      "<tr><td valign=\"bottom\" height=\"50\">&nbsp;</td></tr>\n"
      "<tr><td align=\"center\" height=\"50\"><font size=\"3\"><b>Please enter your User Name and "
      "Password.</b></font></td></tr>\n"
      "<tr><td><form action=\"/cgi-bin/vlgraph?router1+eth0\" name=\"login\" method=\"POST\">\n"
      "<font size=\"3\"><b>You need to login - your session may have expired</b></font></td></tr>\n"
      "<tr><td valign=\"bottom\" height=\"20\">&nbsp;</td></tr>\n"
      "<table border=\"1\" align=\"center\">\n<tr>\n"
      "<td align=\"right\"><font size=\"3\"><b>User Name </b></font></td>\n"
      "<td><font size=\"3\"><b><input type=\"text\" size=\"15\" name=\"User\"></b></font></td>\n"
      "</tr>\n<tr>\n"
      "<td align=\"right\"><font size=\"3\"><b>Password </b></font></td>\n"
      "<td><font size=\"3\"><b><input type=\"password\" size=\"15\" name=\"Password\"></b></font>"
      "</td>\n</tr>\n<tr>\n"
      "<td align=\"center\"><font size=\"3\"><b><input type=\"submit\" value=\"Login\"></b></font>"
      "</td>\n"
      "<td><font size=\"3\"><b><input type=\"reset\" value=\"Clear All Fields\"></b></font></td>\n"
      "</tr>\n"
      "</table>\n</form>\n</td>\n</tr>\n</table>\n<script type=\"text/javascript\" "
      "language=\"JavaScript\"><!--\n"
      " document.login.User.focus()\n//--></script>\n</body>\n<head>\n"
      "<META HTTP-EQUIV=\"Pragma\" CONTENT=\"no-cache\">\n<META HTTP-EQUIV=\"Expires\" CONTENT=\"-1\">\n"
      "</head>\n</html>\n",
      out);
}

// Code 0 gives no message row, and without SCRIPT_NAME or QUERY_STRING the form action is empty.
TEST_F(LoginTest, LoginPageWithoutMessageOrQuery) {
  std::string out;
  capture_stdout([] { return login_page(0, cookie_name); }, &out);
  EXPECT_NE(std::string::npos, out.find("<form action=\"\" name=\"login\""));
  EXPECT_EQ(std::string::npos, out.find("</font></td></tr>\n<tr><td valign=\"bottom\" height=\"20\">"));
}

// Both environment values reach the page only HTML-escaped, the single quote as &#39;, so neither
// can close the comment or the action attribute.
TEST_F(LoginTest, LoginPageCannotBeBrokenOutOfByCookieOrQuery) {
  setenv("HTTP_COOKIE", "VS=x' --><script>alert(1)</script><!--", 1);
  setenv("QUERY_STRING", "a\"><script>alert(2)</script>&b='c'", 1);
  std::string out;
  capture_stdout([] { return login_page(2, cookie_name); }, &out);
  EXPECT_EQ(std::string::npos, out.find("<script>alert"));
  EXPECT_NE(std::string::npos,
            out.find("<!-- Cookie = 'VS=x&#39; --&gt;&lt;script&gt;alert(1)&lt;/script&gt;&lt;!--' -->\n"));
  EXPECT_NE(std::string::npos,
            out.find("action=\"?a&quot;&gt;&lt;script&gt;alert(2)&lt;/script&gt;&amp;b=&#39;c&#39;\""));
}

TEST_F(LoginTest, FormLogins) {
  // Field order and a trailing & do not matter, and %21 is decoded. A 16-character password still
  // logs fifteen in, while 17 characters is refused with 2. A wrong password, an unknown user or a
  // differently cased name give -3; an extra field, a missing or empty value, a repeated User or a
  // 17-character name give 2, while a 16-character name gives -1.
  struct {
    const char* body;
    int expected;
    const char* user;  // cookie user on success
  } cases[] = {
      {"User=alice&Password=alicepw", 0, "alice"},
      {"Password=alicepw&User=alice", 0, "alice"},
      {"User=alice&Password=alicepw&", 0, "alice"},
      {"User=bang&Password=pw%21", 0, "bang"},
      {"User=fifteen&Password=0123456789abcdeX", 0, "fifteen"},
      {"User=fifteen&Password=0123456789abcde", 0, "fifteen"},
      {"User=alice&Password=wrong", -3, nullptr},
      {"User=nobody&Password=alicepw", -3, nullptr},
      {"User=Alice&Password=alicepw", -3, nullptr},
      {"User=alice&Password=alicepw&Submit=Login", 2, nullptr},
      {"User=alice", 2, nullptr},
      {"User=&Password=alicepw", 2, nullptr},
      {"User=alice&Password=", 2, nullptr},
      {"Other=1&User=alice", 2, nullptr},
      {"User=alice&User=alicepw", 2, nullptr},
      {"User=fifteen&Password=0123456789abcdeXY", 2, nullptr},
      {"User=0123456789abcdefg&Password=x", 2, nullptr},
      {"User=0123456789abcdef&Password=x", -1, nullptr},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(c.expected, post(c.body, &out)) << c.body;
    if (c.user) {
      std::string expected_start = std::string("Set-Cookie:VS=") + c.user + ",1700000000,";
      EXPECT_EQ(0u, out.find(expected_start)) << c.body << "\n" << out;
      EXPECT_NE(std::string::npos, out.find(session_header_tail)) << c.body;
      EXPECT_STREQ(c.user, session_user);
    } else {
      EXPECT_EQ("", out) << c.body;
    }
    // check_login leaves content_length at 0 after every body, whether it logged in or refused.
    EXPECT_EQ(0, content_length);
  }
}

// A body that cannot be held whole, its terminator included, is refused with 2 rather than read in
// part.
TEST_F(LoginTest, BodiesThatDoNotFitOrAreMissingAreRefused) {
  std::string out;
  std::string huge = "User=alice&Password=alicepw&" + std::string(3000, 'A');
  EXPECT_EQ(2, post(huge, &out));
  // Exactly form_buffer_size bytes leave no room for the terminating NUL, so this is refused.
  std::string just_too_long = "User=alice&Password=alicepw" + std::string(form_buffer_size - 27, '&');
  ASSERT_EQ(form_buffer_size, just_too_long.size());
  EXPECT_EQ(2, post(just_too_long, &out));
  // The longest body that fits is read whole: trailing '&' add no fields.
  std::string fits = "User=alice&Password=alicepw" + std::string(form_buffer_size - 28, '&');
  EXPECT_EQ(2, post(fits, &out));  // 1012 empty fields after the two
  // A declared length beyond the body reads what there is.
  EXPECT_EQ(0, post("User=alice&Password=alicepw", &out, 500));
  // A declared length of 0 means there is no form at all.
  EXPECT_EQ(2, post("", &out, 0));
}

TEST_F(LoginTest, AdministratorLoginSeesEveryGroup) {
  std::string out;
  // any_user is cleared first so the 2 seen after admin's login can only come from that login; 2
  // is the administrator flag bit, and alice's login sets it back to 0.
  any_user = 0;
  EXPECT_EQ(0, post("User=admin&Password=adminpw", &out));
  EXPECT_EQ(2, any_user);
  EXPECT_EQ(0, post("User=alice&Password=alicepw", &out));
  EXPECT_EQ(0, any_user);
}

TEST_F(LoginTest, CookieSessions) {
  std::string token = alice_token();
  ASSERT_EQ(64u, token.size());
  std::string lower = token;
  // Lower-case copy of the token, to show the digits are matched without regard to case.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string bad = token;
  // Using B when the digit is A and A otherwise guarantees exactly one digit differs.
  bad[10] = bad[10] == 'A' ? 'B' : 'A';
  // A session is valid up to 600 seconds after the cookie time, but not before it. Other cookies
  // around VS are skipped. Wrong or truncated digits, or the token under another name (including
  // one longer than any user name), give 1. Missing parts, or a time that overflows or is
  // negative, give 2.
  struct {
    std::string cookie;
    long now_offset;  // the request comes this many seconds after the login
    int expected;
  } cases[] = {
      {"VS=alice,1700000000," + token, 0, 0},
      {"VS=alice,1700000000," + token, 600, 0},
      {"VS=alice,1700000000," + token, 601, 2},
      {"VS=alice,1700000000," + token, -1, 2},
      {"theme=dark; VS=alice,1700000000," + token + "; lang=en", 5, 0},
      {"VS=alice,1700000000," + lower, 0, 0},
      {"VS=alice,1700000000," + bad, 0, 1},
      {"VS=alice,1700000000," + token.substr(0, 63), 0, 1},
      {"VS=alice,1700000000,", 0, 2},
      {"VS=alice,1700000000", 0, 2},
      {"VS=alice", 0, 2},
      {"VS=bob,1700000000," + token, 0, 1},
      {"VS=admin,1700000000," + token, 0, 1},
      {"VS=" + std::string(40, 'u') + ",1700000000," + token, 0, 1},
      {"VS=alice,99999999999999999999999999," + token, 0, 2},
      {"VS=alice,-1700000000," + token, 0, 2},
  };
  for (const auto& c : cases) {
    // Only the clock moves; every cookie here keeps the time 1700000000.
    fake_now = fixed_now + c.now_offset;
    std::string out;
    EXPECT_EQ(c.expected, with_cookie(c.cookie, &out)) << c.cookie << " +" << c.now_offset;
    if (c.expected == 0) {
      // Renewed with the same 64 digits (as upper case) and the time of this request.
      std::string expected = "Set-Cookie:VS=alice," + std::to_string(fake_now) + "," + token + ";";
      EXPECT_EQ(0u, out.find(expected)) << out;
    } else {
      EXPECT_EQ("", out);
    }
  }
}

// The token depends on the stored password, so after change_user the same cookie makes login_gate
// answer 1 with the not-authorised page.
TEST_F(LoginTest, CookieOfAChangedPasswordIsNoLongerAuthorised) {
  std::string token = alice_token();
  ASSERT_EQ(pw_done, change_user("alice", "alicepw", "alice", "newpw", 0));
  std::string out;
  setenv("HTTP_HOST", "localhost", 1);
  setenv("HTTP_COOKIE", ("VS=alice,1700000000," + token).c_str(), 1);
  EXPECT_EQ(1, capture_stdout([] { return login_gate(nullptr, cookie_name); }, &out));
  EXPECT_NE(std::string::npos, out.find("<b>You are not authorised to view this page</b>"));
}

// login_gate turns check_login's -3 and 2 into their messages, returns 1 and clears the cookie
// first. The gate is given the length through CONTENT_LENGTH; the direct check_login call below
// needs content_length set as well.
TEST_F(LoginTest, GateMapsRefusalsToTheirMessages) {
  struct {
    const char* body;
    const char* message;
  } cases[] = {
      {"User=alice&Password=wrong", "User Name or Password Incorrect"},
      {"User=alice&Password=alicepw&x=y", "You need to login - your session may have expired"},
  };
  setenv("HTTP_HOST", "localhost", 1);
  for (const auto& c : cases) {
    setenv("CONTENT_LENGTH", std::to_string(std::strlen(c.body)).c_str(), 1);
    std::string out;
    EXPECT_EQ(1, with_stdin(c.body, [&] {
                return capture_stdout([] { return login_gate(nullptr, cookie_name); }, &out);
              }));
    EXPECT_NE(std::string::npos, out.find(std::string("<b>") + c.message + "</b>")) << c.body;
    EXPECT_EQ(0u, out.find("Set-Cookie:VS=,;path=/;")) << c.body;
  }
  // The password file gone: the form login reports it.
  unlink(path_.c_str());
  const char* body = "User=alice&Password=alicepw";
  setenv("CONTENT_LENGTH", std::to_string(std::strlen(body)).c_str(), 1);
  std::string out;
  content_length = static_cast<long>(std::strlen(body));
  // A missing file during a form login gives -2, distinct from -3 for wrong credentials.
  EXPECT_EQ(-2, with_stdin(body, [&] { return capture_stdout([] { return check_login(cookie_name); }, &out); }));
}

// VS=, is the cleared cookie the gate sends; alone it gives 2, and it does not stop a form login.
TEST_F(LoginTest, LoggedOutCookieFallsBackToTheForm) {
  std::string out;
  EXPECT_EQ(2, with_cookie("VS=,", &out));
  setenv("HTTP_COOKIE", "VS=,", 1);
  EXPECT_EQ(0, post("User=alice&Password=alicepw", &out));
}

// logout acts only when QUERY_STRING is logout and a valid session cookie is present. It then
// clears the cookie and shows the form with the logged-out message, posting to SCRIPT_NAME alone;
// otherwise it returns 2 and prints nothing.
TEST_F(LoginTest, LogoutEndsASessionOnce) {
  std::string token = alice_token();
  std::string out;
  EXPECT_EQ(2, capture_stdout([] { return logout(cookie_name); }, &out));
  EXPECT_EQ("", out);
  setenv("QUERY_STRING", "logout", 1);
  setenv("SCRIPT_NAME", "/cgi-bin/x", 1);
  setenv("HTTP_COOKIE", ("VS=alice,1700000000," + token).c_str(), 1);
  EXPECT_EQ(0, capture_stdout([] { return logout(cookie_name); }, &out));
  EXPECT_EQ(0u, out.find("Set-Cookie:VS=,;path=/;expires="));
  EXPECT_NE(std::string::npos, out.find("<b>You have logged out</b>"));
  EXPECT_NE(std::string::npos, out.find("<form action=\"/cgi-bin/x\" name=\"login\""));
  // Empty, absent and malformed session cookies all count as no session.
  for (const char* cookie : {"VS=,", "other=1", "VS=alice,1,2; x=,"}) {
    setenv("HTTP_COOKIE", cookie, 1);
    EXPECT_EQ(2, capture_stdout([] { return logout(cookie_name); }, &out)) << cookie;
    EXPECT_EQ("", out) << cookie;
  }
}

// decode_form turns each & into a NUL and decodes + and %XX in place. The count is the number of
// fields: a trailing & starts none, a leading one does. %26 yields a & that does not split, %00
// yields a NUL inside a field, and incomplete escapes stay as written.
TEST(ReadForm, DecodesFieldsInPlace) {
  struct {
    std::string body;
    int fields;
    std::string decoded;  // with NULs between fields
  } cases[] = {
      {"", 0, ""},
      {"a=1", 1, "a=1"},
      {"a=1&b=2", 2, std::string("a=1\0b=2", 7)},
      {"a=1&b=2&", 2, std::string("a=1\0b=2\0", 8)},
      {"&", 1, std::string("\0", 1)},
      {"&&x", 3, std::string("\0\0x", 3)},
      {"p=a+b%21%7e%7E", 1, "p=a b!~~"},
      {"p=%41%4", 1, "p=A%4"},
      {"p=%", 1, "p=%"},
      {"p=%zz", 1, "p=%zz"},
      {"p=%4z", 1, "p=@"},
      {"p=%26&q", 2, std::string("p=&\0q", 5)},
      {"p=%00", 1, std::string("p=\0", 3)},
  };
  for (const auto& c : cases) {
    char buffer[64];
    // Filling with Z makes the NUL check below fail unless decode_form writes the terminator
    // itself.
    std::memset(buffer, 'Z', sizeof buffer);
    std::memcpy(buffer, c.body.data(), c.body.size());
    EXPECT_EQ(c.fields, decode_form(buffer, c.body.size())) << c.body;
    EXPECT_EQ(c.decoded, std::string(buffer, c.decoded.size())) << c.body;
    EXPECT_EQ('\0', buffer[c.decoded.size()]) << c.body;
  }
}

// read_form_from reads the smaller of the declared length and what the file holds. A length
// needing more than buffer_size bytes with its NUL is refused with 0 fields and an empty buffer,
// as are 0 and negative lengths. The length 7 stops after b=2, so 2 fields.
TEST(ReadForm, ReadsAtMostTheDeclaredLengthAndNeverMoreThanFits) {
  char path[] = "/tmp/vantrell-login-form-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  write_file(path, "a=1&b=2&c=3");
  struct {
    long length;
    size_t buffer_size;
    int fields;
    const char* text;
  } cases[] = {
      {7, 32, 2, "a=1"}, {20, 32, 3, "a=1"}, {100, 32, 0, ""}, {0, 32, 0, ""}, {-5, 32, 0, ""},
      {11, 12, 3, "a=1"}, {12, 12, 0, ""},  // needs 13 bytes with its terminator
  };
  for (const auto& c : cases) {
    FILE* in = std::fopen(path, "rb");
    char buffer[40];
    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(c.fields, read_form_from(in, buffer, c.buffer_size, c.length)) << c.length;
    EXPECT_STREQ(c.text, buffer);
    // The buffer is 40 bytes so the byte just past buffer_size exists and shows any overrun.
    EXPECT_EQ('Z', buffer[c.buffer_size]) << "wrote past the buffer";
    std::fclose(in);
  }
  unlink(path);
}

// Both nonzero modes escape the HTML specials, and mode 1 also turns a newline into <br> plus
// newline. A % is printed literally, and long input is not cut, 300 ampersands growing to 1500
// bytes. Mode 0 prints the text unchanged, and end_page prints the closing tags in either nonzero
// mode only.
TEST(PrintEscaped, EscapesOnlyInWebMode) {
  std::string long_plain(600, 'x');
  std::string many_amps(300, '&');
  std::string expected_amps;
  for (int i = 0; i < 300; i++) expected_amps += "&amp;";
  struct {
    int mode;
    std::string text;
    std::string expected;
  } cases[] = {
      {1, "a<b & c>d\ne", "a&lt;b &amp; c&gt;d<br>\ne"},
      {-1, "<", "&lt;"},
      {1, "100% %s %d", "100% %s %d"},
      {1, long_plain, long_plain},
      {1, many_amps, expected_amps},
      {0, "a<b & %s\n", "a<b & %s\n"},
  };
  for (const auto& c : cases) {
    web_mode = c.mode;
    std::string out;
    capture_stdout([&] { print_escaped(c.text.c_str()); return 0; }, &out);
    EXPECT_EQ(c.expected, out) << c.mode << " " << c.text.substr(0, 20);
  }
  for (int mode : {-1, 1, 0}) {
    web_mode = mode;
    std::string out;
    capture_stdout([] { end_page(); return 0; }, &out);
    EXPECT_EQ(mode ? "</body></HtMl>\n" : "", out);
  }
  // Put back the value the fixture starts from.
  web_mode = -1;
}

// hex_encode writes upper case; hex_decode takes either case and returns 1 for too few digits or a
// non-hex digit.
TEST(CookieHelpers, ExpiryTextAndHexCoding) {
  EXPECT_STREQ("Thu, 01-Jan-70 00:00:00 GMT", cookie_expiry_text(0));
  EXPECT_STREQ("Tue, 14-Nov-23 22:23:20 GMT", cookie_expiry_text(1700000600));

  const unsigned char bytes[4] = {0x00, 0x9f, 0xa0, 0xff};
  char text[9];
  hex_encode(bytes, text, 4);
  EXPECT_STREQ("009FA0FF", text);
  unsigned char back[4];
  EXPECT_EQ(0, hex_decode("009fA0Ff", back, 4));
  EXPECT_EQ(0, std::memcmp(bytes, back, 4));
  EXPECT_EQ(1, hex_decode("009FA0F", back, 4));
  EXPECT_EQ(1, hex_decode("009FA0FG", back, 4));
  EXPECT_EQ(1, hex_decode("", back, 1));
}

// Codes 1 to 4 pick page messages; -3 and -9 give the texts password_result_text gives for 3 and
// 9; 0, 5, 6 and -10 give the empty string.
TEST(LoginMessages, CodesSelectTableEntries) {
  struct {
    int code;
    const char* text;
  } cases[] = {
      {0, ""},
      {1, "You are not authorised to view this page"},
      {2, "You need to login - your session may have expired"},
      {3, "The password file is not available - Report to System Administrator"},
      {4, "You have logged out"},
      {5, ""},
      {-3, "User Name or Password Incorrect"},
      {-9, "Password too long warning"},
      {-10, ""},
      {6, ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.text, login_message(c.code)) << c.code;
}

}  // namespace
