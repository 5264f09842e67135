// The login in front of a CGI program under a real Apache httpd, driven with curl and a
// cookie jar. The program's clock is set per request (X-Test-Now) so that session ages
// are exact.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "common/settings.h"
#include "login/apache_harness.h"
#include "login/login.h"
#include "login/password_file.h"
#include "login/test_support.h"

namespace {

const std::string cookie = "VantrellSession";
const char* const need_login = "You need to login - your session may have expired";

// Each test gets a fresh server: SetUp writes a password file with three users and starts Apache
// with the login CGI; TearDown stops it and removes the directory.
class LoginCgiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    ASSERT_FALSE(dir_.empty());
    // Modes 0755 and 0644 let the CGI processes started by the server read the directory and the
    // password file.
    chmod(dir_.c_str(), 0755);
    std::string ov = dir_ + "/ov";
    mkdir(ov.c_str(), 0755);
    mkdir((ov + "/bin").c_str(), 0755);
    std::string pwdfile = dir_ + "/users.pwd";
    write_file(dir_ + "/collect.conf", "");
    write_file(ov + "/bin/vantrell.cfg",
               "pwdfile " + pwdfile + "\novconf " + dir_ + "/collect.conf\n");
    // settings.pwdfile points at a local string only while users are written, and is reset before
    // that string goes out of scope.
    settings.pwdfile = pwdfile.c_str();
    ASSERT_EQ(pw_done, create_password_file("admin", "adminpw"));
    ASSERT_EQ(pw_done, add_user("alice", "alicepw"));
    ASSERT_EQ(pw_done, add_user("bang", "pw!"));
    settings.pwdfile = "";
    chmod(pwdfile.c_str(), 0644);

    apache_site site;
    site.cgi_programs.push_back({"login.cgi", LOGIN_CGI_PROGRAM});
    // The CGI environment gets the directory whose bin config file names the password file written
    // above.
    site.cgi_env.push_back("OV_PATH=" + ov);
    std::string message;
    ASSERT_EQ(0, apache_start(site, dir_, &server_, &message)) << message;
    jar_ = dir_ + "/jar";
    // Base time for the program clock; requests add to it to set exact session ages.
    now_ = static_cast<long>(time(nullptr));
  }

  void TearDown() override {
    apache_stop(&server_);
    // Memory errors in the CGI program show only in the server's error log, so the log is searched
    // for sanitizer and runtime-error reports.
    std::string log = read_file(server_.error_log);
    EXPECT_EQ(std::string::npos, log.find("Sanitizer")) << log;
    EXPECT_EQ(std::string::npos, log.find("runtime error")) << log;
    remove_tree(dir_);
  }

  // A request at the given program time; uses and updates the cookie jar unless a cookie
  // text is given.
  http_reply request(long at, const std::string& query = "", const std::string& body = "",
                     const std::string& cookie_text = "") {
    std::vector<std::string> args = {"--header", "X-Test-Now: " + std::to_string(at)};
    if (cookie_text.empty()) {
      // The jar carries cookies between requests like a browser; an explicit cookie text bypasses
      // it so exactly that value is sent.
      args.insert(args.end(), {"--cookie", jar_, "--cookie-jar", jar_});
    } else {
      args.insert(args.end(), {"--cookie", cookie_text});
    }
    if (!body.empty()) args.insert(args.end(), {"--data-binary", "@" + write_body(body)});
    return curl_request(args, apache_url(server_, "/cgi-bin/login.cgi" + (query.empty() ? "" : "?" + query)));
  }

  std::string write_body(const std::string& body) {
    std::string path = dir_ + "/body";
    write_file(path, body);
    return path;
  }

  static std::string only_cookie(const http_reply& reply) {
    std::vector<std::string> values = set_cookie_values(reply.headers, cookie);
    // Anything but exactly one cookie of this name gives a count marker that cannot equal an
    // expected value.
    return values.size() == 1 ? values[0] : "(" + std::to_string(values.size()) + " cookies)";
  }

  static bool shows_message(const http_reply& reply, const std::string& message) {
    // login_page wraps its message in <b>, so matching the tags avoids hits elsewhere in the page.
    return reply.body.find("<b>" + message + "</b>") != std::string::npos;
  }

  // Logs alice in at the given time and returns her 64 hexadecimal digits.
  std::string login_alice(long at) {
    http_reply reply = request(at, "", "User=alice&Password=alicepw");
    std::smatch m;
    std::string value = only_cookie(reply);
    EXPECT_TRUE(std::regex_match(value, m, std::regex("alice," + std::to_string(at) + ",([0-9A-F]{64})")))
        << reply.headers;
    // Empty when the cookie did not match, so the caller's 64-character check fails.
    return m.size() > 1 ? m[1].str() : "";
  }

  std::string dir_, jar_;
  apache_server server_;
  long now_ = 0;
};

TEST_F(LoginCgiTest, LoginRenewalAndLogout) {
  // No cookie and no body: the login page, with the query kept in the form action and the cookie
  // cleared to ",".
  http_reply first = request(now_, "router1+eth0");
  EXPECT_EQ(200, first.status) << first.headers;
  EXPECT_TRUE(shows_message(first, need_login)) << first.body;
  EXPECT_NE(std::string::npos,
            first.body.find("<form action=\"/cgi-bin/login.cgi?router1+eth0\" name=\"login\""));
  EXPECT_EQ(",", only_cookie(first));

  http_reply wrong = request(now_, "router1+eth0", "User=alice&Password=wrong");
  EXPECT_TRUE(shows_message(wrong, "User Name or Password Incorrect")) << wrong.body;
  EXPECT_EQ(",", only_cookie(wrong));

  std::string token = login_alice(now_);
  ASSERT_EQ(64u, token.size());

  // Session age 5: the page is served and the cookie carries the new time with the same token.
  http_reply renewed = request(now_ + 5, "router1+eth0");
  EXPECT_EQ(200, renewed.status);
  EXPECT_NE(std::string::npos, renewed.body.find("Graphs for alice &lt;behind the login&gt;<br>\n"))
      << renewed.body;
  EXPECT_EQ("alice," + std::to_string(now_ + 5) + "," + token, only_cookie(renewed));

  http_reply out = request(now_ + 6, "logout");
  EXPECT_TRUE(shows_message(out, "You have logged out")) << out.body;
  EXPECT_NE(std::string::npos, out.body.find("<form action=\"/cgi-bin/login.cgi\" name=\"login\""));
  EXPECT_EQ(",", only_cookie(out));

  // The jar now holds the cleared value, so logout finds no session and sets no cookie.
  http_reply again = request(now_ + 7, "logout");
  EXPECT_EQ(200, again.status);
  EXPECT_EQ("no session to end\n", again.body);
  EXPECT_TRUE(set_cookie_values(again.headers, cookie).empty());

  // A cleared cookie with no body reaches the form path with zero fields, so login is needed
  // again.
  http_reply after = request(now_ + 8);
  EXPECT_TRUE(shows_message(after, need_login));
}

TEST_F(LoginCgiTest, SessionLivesExactlySixHundredSeconds) {
  std::string token = login_alice(now_);
  ASSERT_EQ(64u, token.size());
  std::string session = cookie + "=alice," + std::to_string(now_) + "," + token;
  struct {
    long age;
    bool accepted;
  } cases[] = {{600, true}, {601, false}, {0, true}, {-1, false}};
  for (const auto& c : cases) {
    // The original cookie is sent each time, so every age counts from now_.
    http_reply reply = request(now_ + c.age, "", "", session);
    if (c.accepted) {
      EXPECT_NE(std::string::npos, reply.body.find("Graphs for alice")) << c.age;
      EXPECT_EQ("alice," + std::to_string(now_ + c.age) + "," + token, only_cookie(reply)) << c.age;
    } else {
      EXPECT_TRUE(shows_message(reply, need_login)) << c.age << reply.body;
      EXPECT_EQ(",", only_cookie(reply)) << c.age;
    }
  }
  // Another user's name with alice's password is not authorised.
  http_reply stolen = request(now_, "", "", cookie + "=admin," + std::to_string(now_) + "," + token);
  EXPECT_TRUE(shows_message(stolen, "You are not authorised to view this page")) << stolen.body;
}

TEST_F(LoginCgiTest, FormBodies) {
  struct {
    std::string body;
    const char* user;     // logged in as, or
    const char* message;  // the login page's message
  } cases[] = {
      {"User=alice&Password=alicepw&Submit=Login", nullptr, need_login},
      {"User=alice&Password=alicepw" + std::string(5000, 'x'), nullptr, need_login},
      {std::string(form_buffer_size, '&'), nullptr, need_login},
      {"Password=alicepw&User=alice", "alice", nullptr},
      {"User=bang&Password=pw%21", "bang", nullptr},
      {"User=nobody&Password=x", nullptr, "User Name or Password Incorrect"},
  };
  for (const auto& c : cases) {
    // The cleared cookie forces the form path. A third field and bodies too long for form_buffer
    // (the 5000 x and the 1040 '&') keep the login page up. Reversed field order and a %21-encoded
    // '!' log in.
    http_reply reply = request(now_, "", c.body, cookie + "=,");
    EXPECT_EQ(200, reply.status) << c.body.substr(0, 40);
    if (c.user) {
      EXPECT_NE(std::string::npos, reply.body.find(std::string("Graphs for ") + c.user))
          << c.body.substr(0, 40) << reply.body;
    } else {
      EXPECT_TRUE(shows_message(reply, c.message)) << c.body.substr(0, 40) << reply.body;
      EXPECT_EQ(",", only_cookie(reply));
    }
  }
}

}  // namespace
