// The graph page of vlgraph: its query rules, and the whole program as a CGI program
// under a real Apache httpd, driven with curl and a cookie jar: the login in front of it,
// the session cookie's life, the security groups file, and the images it draws and shows.
#include "tools/vlgraph/cgi_page.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "login/apache_harness.h"
#include "login/login.h"
#include "login/test_support.h"

namespace {

const std::string cookie = graph_page_cookie;
const char* const need_login = "You need to login - your session may have expired";
const char* const not_authorised = "You are not authorised to view this page";
const char* const plain_header = "Content-type: text/html\n\n<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN//2.0\">\n";

std::string program(const char* name) { return std::string(VANTRELL_BIN_DIR) + "/" + name; }

// ---- The query --------------------------------------------------------------------------

TEST(GraphQueryTest, AcceptedQueriesAndDefaults) {
  struct {
    const char* query;
    const char* device;
    const char* instance;
    int type, period, cf_mask;
    long reference;
  } cases[] = {
      {"device=R1&instance=3", "R1", "3", 0, 0, 1, 0},
      {"instance=Fa0_1.sub-x&device=core.rtr-2&type=2&period=year&cf=max&ref=-1500",
       "core.rtr-2", "Fa0_1.sub-x", 2, 3, 4, -1500},
      {"device=R%31&&instance=3&period=week&cf=min&type=-1", "R1", "3", -1, 1, 2, 0},
      {"device=R1&instance=3&period=month&cf=average&ref=100000000000000", "R1", "3", 0, 2, 1,
       100000000000000L},
  };
  for (const auto& c : cases) {
    graph_page_request request;
    char message[graph_query_message_size];
    ASSERT_EQ(0, parse_graph_query(c.query, &request, message, sizeof message)) << c.query << ": " << message;
    EXPECT_STREQ(c.device, request.device) << c.query;
    EXPECT_STREQ(c.instance, request.instance) << c.query;
    EXPECT_EQ(c.type, request.type) << c.query;
    EXPECT_EQ(c.period, request.period) << c.query;
    EXPECT_EQ(c.cf_mask, request.cf_mask) << c.query;
    EXPECT_EQ(c.reference, request.reference) << c.query;
  }
}

TEST(GraphQueryTest, RefusedQueriesSayWhy) {
  const std::string long_name(graph_name_limit + 1, 'a');
  struct {
    std::string query;
    const char* message;
  } cases[] = {
      {"", "The field 'device' is missing"},
      {"device=R1", "The field 'instance' is missing"},
      {"device=R1&instance=3&colour=red", "Unknown field 'colour'"},
      {"device=R1&instance=3&device=R2", "The field 'device' is given twice"},
      {"device&instance=3", "The field 'device' has no value"},
      {"device=R1&instance=%4", "Bad escape in the value of 'instance'"},
      {"device=R1&instance=%zz1", "Bad escape in the value of 'instance'"},
      {"device=..&instance=3", "Bad device '..'"},
      {"device=a/b&instance=3", "Bad device 'a/b'"},
      {"device=R1&instance=a%2Fb", "Bad instance 'a/b'"},
      {"device=R1&instance=3\"+AREA", "Bad instance '3\" AREA'"},
      {"device=C:x&instance=3", "Bad device 'C:x'"},
      {"device=R%00&instance=3", "Bad device"},
      {"device=&instance=3", "Bad device ''"},
      {"device=" + long_name + "&instance=3", "Bad device"},
      {"device=R1&instance=3&type=1.5", "Bad type '1.5'"},
      {"device=R1&instance=3&type=99999", "Bad type '99999'"},
      {"device=R1&instance=3&period=fortnight", "Bad period 'fortnight': day, week, month or year"},
      {"device=R1&instance=3&period=Day", "Bad period 'Day'"},
      {"device=R1&instance=3&cf=last", "Bad consolidation 'last': average, min or max"},
      {"device=R1&instance=3&ref=1e9", "Bad reference line '1e9'"},
      {"device=R1&instance=3&ref=-", "Bad reference line '-'"},
      {"device=R1&instance=3&x=" + std::string(graph_query_limit, 'x'), "The query is too long"},
  };
  for (const auto& c : cases) {
    graph_page_request request;
    char message[graph_query_message_size];
    EXPECT_EQ(1, parse_graph_query(c.query.c_str(), &request, message, sizeof message)) << c.query;
    EXPECT_EQ(0, std::string(message).find(c.message)) << c.query << ": " << message;
  }
}

// ---- A package installation in a temporary directory -------------------------------------
//
// Configuration in ov/bin/vantrell.cfg; device R1 with an interface (instance 3), a CPU
// (instance 7) and a second channel (instance 4) of round-robin data; security.xml admitting
// alice to R1 and bob to R2 only; images drawn into htdocs/graphs/, served as /graphs/.

struct installation {
  std::string dir;
  std::string ov;
  std::string webdir;
  std::string error;  // empty when the installation is complete
};

std::string run_tool(const installation& site, const std::vector<std::string>& args, const std::string& input = "") {
  std::string out, err;
  int status = run_program(args, {"OV_PATH=" + site.ov}, input, &out, &err, 60);
  return status == 0 ? "" : args[0] + " " + args[1] + " failed: " + out + err;
}

// A round-robin file with 40 readings of every source, the last one at most 300 seconds
// before now.
std::string make_rrd_file(const installation& site, const std::string& path, const std::vector<std::string>& sources,
                          bool counters) {
  long now = static_cast<long>(time(nullptr));
  long start = now / 300 * 300 - 41 * 300;
  std::vector<std::string> create = {program("vlrrd"), "create", path, "--step", "300", "--start", std::to_string(start)};
  for (const std::string& name : sources) {
    create.insert(create.end(), {"--source", name + (counters ? ",COUNTER,600,U,U" : ",GAUGE,600,0,100")});
  }
  create.insert(create.end(), {"--archive", "AVERAGE,1,600,0.5"});
  std::string error = run_tool(site, create);
  if (!error.empty()) return error;
  std::vector<std::string> update = {program("vlrrd"), "update", path};
  for (long k = 1; k <= 40; k++) {
    std::string row = std::to_string(start + 300 * k);
    for (size_t s = 0; s < sources.size(); s++) {
      row += ":" + std::to_string(counters ? k * k * 1000 * static_cast<long>(s + 1) : (k * 7) % 100);
    }
    update.push_back(row);
  }
  return run_tool(site, update);
}

installation make_installation(bool with_login) {
  installation site;
  site.dir = make_temp_dir();
  if (site.dir.empty()) {
    site.error = "no temporary directory";
    return site;
  }
  chmod(site.dir.c_str(), 0755);
  site.ov = site.dir + "/ov";
  site.webdir = site.dir + "/htdocs/graphs/";
  for (const char* sub : {"/ov", "/ov/bin", "/dev", "/rrd", "/rrd/R1", "/htdocs", "/htdocs/graphs"}) {
    mkdir((site.dir + sub).c_str(), 0755);
  }
  // The server's user draws the images.
  chmod(site.webdir.c_str(), 0777);
  write_file(site.dir + "/collect.conf", "");
  std::string config = "ovconf " + site.dir + "/collect.conf\ndevcfgdir " + site.dir + "/dev/\nrrddd " + site.dir +
                       "/rrd/\nwebdir " + site.webdir + "\nwebsubdir /graphs/\n";
  if (with_login) config += "pwdfile " + site.dir + "/users.pwd\n";
  write_file(site.ov + "/bin/vantrell.cfg", config);
  write_file(site.dir + "/dev/security.xml",
             "<groups>\n"
             "<!-- alice sees the core router, bob the edge router -->\n"
             "<group name=\"core\">\n  <host>R1</host>\n  <user>alice</user>\n  <color>123456</color>\n</group>\n"
             "<group name=\"edge\">\n  <host>R2</host>\n  <user>bob</user>\n</group>\n"
             "</groups>\n");
  const std::vector<std::string> interface = {"in", "out", "inerr", "outerr"};
  for (const auto& [instance, sources, counters] :
       {std::tuple{"3", interface, true}, std::tuple{"4", interface, true},
        std::tuple{"7", std::vector<std::string>{"in"}, false}}) {
    site.error = make_rrd_file(site, site.dir + "/rrd/R1/R1." + instance + ".rrd", sources, counters);
    if (!site.error.empty()) return site;
  }
  if (with_login) {
    const std::string vlpasswd = program("vlpasswd");
    for (const auto& [command, user, password] :
         {std::tuple{"create", "admin", "adminpw"}, std::tuple{"add", "alice", "alicepw"},
          std::tuple{"add", "bob", "bobpw"}}) {
      site.error = run_tool(site, {vlpasswd, command, user}, std::string(password) + "\n");
      if (!site.error.empty()) return site;
    }
    chmod((site.dir + "/users.pwd").c_str(), 0644);
  }
  return site;
}

// Width and height of a PNG file, or false when it is no valid PNG image.
bool png_size(const std::string& path, int* width, int* height) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  if (ok) {
    *width = cairo_image_surface_get_width(surface);
    *height = cairo_image_surface_get_height(surface);
  }
  cairo_surface_destroy(surface);
  return ok;
}

// Whether a PNG file holds an opaque pixel of the colour rgb (0xRRGGBB).
bool png_has_colour(const std::string& path, uint32_t rgb) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  bool found = false;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    bool opaque_format = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24;
    for (int y = 0; y < cairo_image_surface_get_height(surface) && !found; y++) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(data + y * stride);
      for (int x = 0; x < cairo_image_surface_get_width(surface) && !found; x++) {
        uint32_t pixel = opaque_format ? (row[x] | 0xFF000000u) : row[x];
        found = pixel == (0xFF000000u | rgb);
      }
    }
  }
  cairo_surface_destroy(surface);
  return found;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- vlgraph run from a shell with QUERY_STRING set ------------------------------------

class GraphPageProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = make_installation(false);
    ASSERT_EQ("", site_.error);
  }
  void TearDown() override { remove_tree(site_.dir); }

  int run(const std::string& query, std::string* out) {
    std::string err;
    return run_program({program("vlgraph")}, {"OV_PATH=" + site_.ov, "QUERY_STRING=" + query}, "", out, &err, 60);
  }

  installation site_;
};

// Every answer is a complete CGI answer, whatever the query; query texts come back escaped.
TEST_F(GraphPageProgramTest, BadQueriesGetAClearPage) {
  struct {
    std::string query;
    std::string shown;  // on the page, escaped
  } cases[] = {
      {"device=%3Cscript%3Ealert(1)%3C/script%3E&instance=3",
       "Bad device &#39;&lt;script&gt;alert(1)&lt;/script&gt;&#39;: 1 to 64 letters"},
      {"device=R1&instance=3&period=%22%3E%3Cb%3E", "Bad period &#39;&quot;&gt;&lt;b&gt;&#39;"},
      {"device=R1&<i>=1", "Unknown field &#39;&lt;i&gt;&#39;"},
      {"device=R1&instance=99", "No data for device R1 instance 99.</b></p>\n<pre>Problem getting last info from "},
      {"device=R1&instance=9&type=3", "No data for device R1 instance 10."},
      {"", "Choose a device instance and a period"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(0, run(c.query, &out)) << c.query;
    EXPECT_EQ(0u, out.find(plain_header)) << c.query << out;
    EXPECT_TRUE(contains(out, c.shown)) << c.query << "\n" << out;
    EXPECT_FALSE(contains(out, "<script>") || contains(out, "<b>\"") || contains(out, "<i>")) << out;
    EXPECT_TRUE(contains(out, "</body></html>\n")) << out;
  }
}

// A graph the engine refuses is reported, and an image left from an earlier request is
// not shown in its place.
TEST_F(GraphPageProgramTest, RefusedGraphsShowNoStaleImage) {
  mkdir((site_.webdir + "R1-").c_str(), 0755);
  write_file(site_.webdir + "R1-/R1.7-day.png", "an image of yesterday");
  std::string out;
  // Instance 7 holds a CPU load: it has no sources out, inerr and outerr.
  EXPECT_EQ(0, run("device=R1&instance=7&type=0", &out));
  EXPECT_FALSE(contains(out, "<img")) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("<h2>Traffic</h2>\n<p><b>This graph could not be drawn.</b></p>\n"
                                                  "<h2>Errors</h2>\n<p><b>This graph could not be drawn.</b></p>\n"
                                                  "<p><b>Graph engine: [^<]+</b></p>")))
      << out;
  EXPECT_EQ("an image of yesterday", read_file(site_.webdir + "R1-/R1.7-day.png"));
}

TEST_F(GraphPageProgramTest, AnEmptyWebdirDrawsNothing) {
  write_file(site_.ov + "/bin/vantrell.cfg", "ovconf " + site_.dir + "/collect.conf\nrrddd " + site_.dir + "/rrd/\n");
  std::string out;
  EXPECT_EQ(0, run("device=R1&instance=3", &out));
  EXPECT_TRUE(contains(out, "No graphs can be drawn: the webdir setting is empty.")) << out;
  EXPECT_FALSE(contains(out, "<img")) << out;
}

// ---- vlgraph under Apache httpd ----------------------------------------------------------

class GraphPageServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = make_installation(true);
    ASSERT_EQ("", site_.error);
    apache_site web;
    web.cgi_programs.push_back({"vlgraph", program("vlgraph")});
    web.cgi_env.push_back("OV_PATH=" + site_.ov);
    web.document_root = site_.dir + "/htdocs";
    std::string message;
    ASSERT_EQ(0, apache_start(web, site_.dir, &server_, &message)) << message;
    jar_ = site_.dir + "/jar";
  }

  void TearDown() override {
    apache_stop(&server_);
    std::string log = read_file(server_.error_log);
    EXPECT_FALSE(contains(log, "Sanitizer")) << log;
    EXPECT_FALSE(contains(log, "runtime error")) << log;
    EXPECT_FALSE(contains(log, "malformed header")) << log;
    remove_tree(site_.dir);
  }

  // A request to vlgraph with the query; it uses and updates the cookie jar unless a cookie
  // text is given.
  http_reply request(const std::string& query, const std::string& body = "", const std::string& cookie_text = "",
                     std::vector<std::string> args = {}) {
    if (cookie_text.empty()) {
      args.insert(args.end(), {"--cookie", jar_, "--cookie-jar", jar_});
    } else {
      args.insert(args.end(), {"--cookie", cookie_text});
    }
    if (!body.empty()) {
      std::string path = site_.dir + "/body";
      write_file(path, body);
      args.insert(args.end(), {"--data-binary", "@" + path});
    }
    return curl_request(args, apache_url(server_, "/cgi-bin/vlgraph" + (query.empty() ? "" : "?" + query)));
  }

  static std::string only_cookie(const http_reply& reply) {
    std::vector<std::string> values = set_cookie_values(reply.headers, cookie);
    return values.size() == 1 ? values[0] : "(" + std::to_string(values.size()) + " cookies)";
  }

  static bool shows_message(const http_reply& reply, const std::string& message) {
    return contains(reply.body, "<b>" + message + "</b>");
  }

  // Logs the user in through the form (the jar receives the cookie) and returns the 64 hexadecimal
  // digits of the session cookie; the cookie's time lies within the request.
  std::string login(const std::string& user, const std::string& password, const std::string& query, http_reply* reply) {
    long before = static_cast<long>(time(nullptr));
    *reply = request(query, "User=" + user + "&Password=" + password, cookie + "=,", {"--cookie-jar", jar_});
    long after = static_cast<long>(time(nullptr));
    std::smatch m;
    std::string value = only_cookie(*reply);
    if (!std::regex_match(value, m, std::regex(user + ",([0-9]+),([0-9A-F]{64})"))) {
      ADD_FAILURE() << value << "\n" << reply->headers;
      return "";
    }
    long at = std::stol(m[1].str());
    EXPECT_LE(before, at);
    EXPECT_GE(after, at);
    return m[2].str();
  }

  // The images of a graph page: each img src must be a PNG file in webdir that the server
  // hands out unchanged. Returns the image names (the src below /graphs/ without its query).
  std::vector<std::string> check_images(const http_reply& page) {
    std::vector<std::string> names;
    std::regex image("<img src=\"/graphs/([^\"?]+)\\?v=[0-9]+\" alt=\"[^\"]+\">");
    for (auto it = std::sregex_iterator(page.body.begin(), page.body.end(), image); it != std::sregex_iterator();
         ++it) {
      std::string name = (*it)[1].str();
      names.push_back(name);
      std::string on_disk = site_.webdir + name;
      int width = 0, height = 0;
      EXPECT_TRUE(png_size(on_disk, &width, &height)) << on_disk;
      EXPECT_GT(width, 100) << name;
      EXPECT_GT(height, 50) << name;
      http_reply served = curl_request({}, apache_url(server_, "/graphs/" + name));
      EXPECT_EQ(200, served.status) << name;
      EXPECT_TRUE(served.body == read_file(on_disk)) << name;
    }
    return names;
  }

  installation site_;
  apache_server server_;
  std::string jar_;
};

TEST_F(GraphPageServerTest, LoginGraphPageRenewalAndLogout) {
  const std::string query = "device=R1&instance=3&type=0&period=day";
  http_reply first = request(query);
  EXPECT_EQ(200, first.status) << first.headers;
  EXPECT_TRUE(shows_message(first, need_login)) << first.body;
  EXPECT_TRUE(contains(first.body, "<form action=\"/cgi-bin/vlgraph?device=R1&amp;instance=3&amp;type=0&amp;period=day\""))
      << first.body;
  EXPECT_EQ(",", only_cookie(first));

  http_reply wrong = request(query, "User=alice&Password=wrong");
  EXPECT_TRUE(shows_message(wrong, "User Name or Password Incorrect")) << wrong.body;
  EXPECT_EQ(",", only_cookie(wrong));
  EXPECT_FALSE(contains(wrong.body, "<img"));

  http_reply page;
  std::string token = login("alice", "alicepw", query, &page);
  ASSERT_EQ(64u, token.size());
  EXPECT_TRUE(contains(page.body, "<h1>Graphs of R1 instance 3 - day</h1>")) << page.body;
  EXPECT_EQ((std::vector<std::string>{"R1-/R1.3-day.png", "R1-/R1.3-day-err.png"}), check_images(page)) << page.body;
  // The PRINT results: maximum, average and last of In and Out, as numbers.
  EXPECT_TRUE(std::regex_search(page.body, std::regex("<tr><td>In</td><td>[0-9.]+</td><td>[0-9.]+</td><td>[0-9.]+</td></tr>")))
      << page.body;
  EXPECT_TRUE(contains(page.body, "<a href=\"/cgi-bin/vlgraph?logout\">Logout</a>")) << page.body;

  // A session cookie five seconds old is renewed with the same digits and the request's time.
  long before = static_cast<long>(time(nullptr));
  http_reply renewed = request(query, "", cookie + "=alice," + std::to_string(before - 5) + "," + token,
                               {"--cookie-jar", jar_});
  long after = static_cast<long>(time(nullptr));
  std::smatch m;
  std::string value = only_cookie(renewed);
  ASSERT_TRUE(std::regex_match(value, m, std::regex("alice,([0-9]+)," + token))) << value;
  EXPECT_LE(before, std::stol(m[1].str()));
  EXPECT_GE(after, std::stol(m[1].str()));
  EXPECT_EQ(2u, check_images(renewed).size()) << renewed.body;

  http_reply out = request("logout");
  EXPECT_TRUE(shows_message(out, "You have logged out")) << out.body;
  EXPECT_TRUE(contains(out.body, "<form action=\"/cgi-bin/vlgraph\" name=\"login\"")) << out.body;
  EXPECT_EQ(",", only_cookie(out));

  http_reply again = request("logout");
  EXPECT_EQ(200, again.status);
  EXPECT_TRUE(set_cookie_values(again.headers, cookie).empty()) << again.headers;
  EXPECT_TRUE(contains(again.body, "There is no session to end.")) << again.body;

  http_reply after_logout = request(query);
  EXPECT_TRUE(shows_message(after_logout, need_login)) << after_logout.body;
}

// A cookie is accepted up to exactly 600 seconds after its time. The server's clock is the
// real one, so a verdict on the 600-second case counts only when the request began and
// ended within one second.
TEST_F(GraphPageServerTest, SessionLivesExactlySixHundredSeconds) {
  http_reply page;
  std::string token = login("alice", "alicepw", "device=R1&instance=3&period=bad", &page);
  ASSERT_EQ(64u, token.size());
  EXPECT_TRUE(contains(page.body, "Bad period &#39;bad&#39;")) << page.body;
  for (long age : {600L, 601L}) {
    bool decided = false;
    for (int attempt = 0; attempt < 20 && !decided; attempt++) {
      long before = static_cast<long>(time(nullptr));
      http_reply reply = request("device=R1&instance=3&period=bad", "",
                                 cookie + "=alice," + std::to_string(before - age) + "," + token);
      if (static_cast<long>(time(nullptr)) != before) continue;
      decided = true;
      if (age == 600) {
        EXPECT_EQ("alice," + std::to_string(before) + "," + token, only_cookie(reply));
        EXPECT_TRUE(contains(reply.body, "Bad period")) << reply.body;
      } else {
        EXPECT_TRUE(shows_message(reply, need_login)) << reply.body;
        EXPECT_EQ(",", only_cookie(reply));
      }
    }
    EXPECT_TRUE(decided) << "no request of age " << age << " fitted within one second";
  }
}

TEST_F(GraphPageServerTest, MalformedFormBodiesAreRefused) {
  const std::string query = "device=R1&instance=99";
  struct {
    std::string body;
    const char* user;  // logged in as, or nullptr for the login page with need_login
  } cases[] = {
      {"User=alice&Password=alicepw&Submit=Login", nullptr},
      {"User=alice&Password=alicepw" + std::string(5000, 'x'), nullptr},
      {std::string(form_buffer_size, '&'), nullptr},
      {"User=alice&Password=alicepw" + std::string(form_buffer_size, '&'), nullptr},
      {"Password=alicepw&User=alice", "alice"},
  };
  for (const auto& c : cases) {
    http_reply reply = request(query, c.body, cookie + "=,");
    EXPECT_EQ(200, reply.status) << c.body.substr(0, 40);
    if (c.user) {
      EXPECT_EQ(0u, only_cookie(reply).find(std::string(c.user) + ",")) << reply.headers;
      EXPECT_TRUE(contains(reply.body, "No data for device R1 instance 99.")) << reply.body;
    } else {
      EXPECT_TRUE(shows_message(reply, need_login)) << c.body.substr(0, 40) << reply.body;
      EXPECT_EQ(",", only_cookie(reply));
    }
  }
}

// The security groups file decides per device; the administrator sees every device. A
// refused user gets the login page, which also ends the session.
TEST_F(GraphPageServerTest, SecurityGroupsDecidePerDevice) {
  struct {
    const char* user;
    const char* password;
    const char* device;
    bool admitted;
  } cases[] = {
      {"alice", "alicepw", "R1", true},  {"bob", "bobpw", "R1", false}, {"bob", "bobpw", "R2", true},
      {"alice", "alicepw", "R2", false}, {"admin", "adminpw", "R1", true},
  };
  for (const auto& c : cases) {
    std::string query = std::string("device=") + c.device + "&instance=3&type=1";
    http_reply reply = request(query, std::string("User=") + c.user + "&Password=" + c.password, cookie + "=,");
    SCOPED_TRACE(std::string(c.user) + " " + c.device);
    if (c.admitted) {
      EXPECT_EQ(0u, only_cookie(reply).find(std::string(c.user) + ",")) << reply.headers;
      EXPECT_TRUE(contains(reply.body, std::string("<h1>Graphs of ") + c.device + " instance 3 - day</h1>"))
          << reply.body;
      EXPECT_FALSE(contains(reply.body, "Set-Cookie")) << reply.body;
    } else {
      EXPECT_TRUE(shows_message(reply, not_authorised)) << reply.body;
      EXPECT_EQ(",", only_cookie(reply));
      EXPECT_FALSE(contains(reply.body, "<img")) << reply.body;
    }
  }
  // An admitted session that asks for a device of another group is refused the same way.
  http_reply page;
  std::string token = login("alice", "alicepw", "device=R1&instance=3&type=1", &page);
  ASSERT_EQ(64u, token.size());
  EXPECT_EQ(std::vector<std::string>{"R1-/R1.3-day.png"}, check_images(page));
  // The admitting group's first colour replaced the outgoing line's blue.
  EXPECT_TRUE(png_has_colour(site_.webdir + "R1-/R1.3-day.png", 0x123456));
  EXPECT_FALSE(png_has_colour(site_.webdir + "R1-/R1.3-day.png", 0x0000FF));
  http_reply other = request("device=R2&instance=3", "", cookie + "=alice," + std::to_string(time(nullptr)) + "," + token);
  EXPECT_TRUE(shows_message(other, not_authorised)) << other.body;
  EXPECT_EQ(",", only_cookie(other));
}

// Each entry type draws its own images; the period and consolidation name them.
TEST_F(GraphPageServerTest, GraphsByTypePeriodAndConsolidation) {
  http_reply page;
  ASSERT_EQ(64u, login("alice", "alicepw", "device=R1&instance=3&type=1", &page).size());
  struct {
    const char* query;
    std::vector<std::string> images;
  } cases[] = {
      {"device=R1&instance=3&type=0&period=week", {"R1-/R1.3-week.png", "R1-/R1.3-week-err.png"}},
      {"device=R1&instance=3&type=1&period=month&cf=max", {"R1-/R1.3-month-max.png"}},
      {"device=R1&instance=7&type=2&ref=50", {"R1-/R1.7-day.png"}},
      // A channel pair: instance 2 sums the channels 3 and 4.
      {"device=R1&instance=2&type=3&period=year", {"R1-/R1.2-year.png", "R1-/R1.2-year-err.png"}},
  };
  for (const auto& c : cases) {
    http_reply reply = request(c.query);
    EXPECT_EQ(c.images, check_images(reply)) << c.query << "\n" << reply.body;
    EXPECT_FALSE(contains(reply.body, "could not be drawn")) << c.query << "\n" << reply.body;
  }
}

// Under a web server a query without '=' also arrives as program arguments; words such
// as "draw" in it never reach the command-line subcommands.
TEST_F(GraphPageServerTest, CommandWordsInTheQueryDrawNothing) {
  http_reply page;
  ASSERT_EQ(64u, login("alice", "alicepw", "device=R1&instance=99", &page).size());
  const std::string image = site_.webdir + "drawn.png";
  http_reply reply = request("draw+" + image + "+DEF:x%3D" + site_.dir + "/rrd/R1/R1.3.rrd:in:AVERAGE+LINE1:x%23FF0000");
  EXPECT_EQ(200, reply.status);
  EXPECT_TRUE(contains(reply.body, "Unknown field &#39;draw+")) << reply.body;
  struct stat ignored;
  EXPECT_NE(0, stat(image.c_str(), &ignored));
}

// A request without a Host header still goes through the login: only a program run from a
// shell (no CGI server at all) passes without one.
TEST_F(GraphPageServerTest, RequestWithoutHostHeaderStillNeedsTheLogin) {
  http_reply reply = request("device=R1&instance=3", "", cookie + "=,", {"--http1.0", "--header", "Host:"});
  EXPECT_EQ(200, reply.status) << reply.headers;
  EXPECT_TRUE(shows_message(reply, need_login)) << reply.body;
  EXPECT_FALSE(contains(reply.body, "<img")) << reply.body;
}

}  // namespace
