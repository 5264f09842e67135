// Page mode under a real web server: Apache httpd with mod_cgi on a free port of
// 127.0.0.1, in the foreground, with a configuration of its own in a temporary directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "login/apache_harness.h"
#include "tools/sonarbox/testkit.h"

namespace {

// The server takes the CGI header line; the document type opens the body.
std::string document_type() {
  return std::string(page::header).substr(sizeof "Content-type: text/html\n\n" - 1);
}

class UnderApache : public ::testing::Test {
 protected:
  scratch_dir dir;
  router_sim sim;
  sample_install install;
  apache_server apache;

  void SetUp() override {
    if (!apache_installed()) GTEST_SKIP() << "apache2 is not installed";
    ASSERT_TRUE(start_router_sim(dir.path,
                                 "sysname edge-router\n"
                                 "target 192.0.2.1 replies 7 rtt 1 2 3 complete first-poll\n"
                                 "target 192.0.2.2 replies 4 rtt 10 20 30 complete first-poll\n"
                                 "target 192.0.2.3 replies 2 complete first-poll\n",
                                 sim));
    install = make_install(dir.path, sim.port);
    // The CGI program is a copy, so that the web server's user needs no access to the
    // build tree. sonarbox finds its installation through OV_PATH.
    apache_site site;
    site.cgi_programs.push_back({"sonarbox", program_path("sonarbox")});
    site.cgi_env = {"OV_PATH=" + install.root, "TZ=UTC"};
    std::string message;
    ASSERT_EQ(apache_start(site, dir.path, &apache, &message), 0) << message;
  }

  void TearDown() override {
    apache_stop(&apache);
    stop_router_sim(sim);
  }

  // Fetches a page; returns the body and leaves the response header in `headers`.
  std::string fetch(const std::string& query, std::string& headers) {
    const http_reply reply = curl_request({}, apache_url(apache, "/cgi-bin/sonarbox?" + query), 60);
    EXPECT_EQ(reply.curl_status, 0) << reply.curl_error;
    headers = reply.headers;
    return reply.body;
  }
};

TEST_F(UnderApache, ServesTheReportPage) {
  std::string headers;
  std::string body = fetch("127.0.0.1+192.0.2.1+192.0.2.2+192.0.2.3", headers);
  EXPECT_EQ(headers.rfind("HTTP/1.1 200", 0), 0u) << headers;
  EXPECT_NE(headers.find("Content-Type: text/html"), std::string::npos) << headers;
  ASSERT_TRUE(normalize_page_date(body)) << body;
  EXPECT_EQ(body, document_type() + page::head("edge-router", "127.0.0.1") + page::table_head +
                      page::row("192.0.2.1", 0, "1", "2", "3") +
                      page::row("192.0.2.2", 42, "10", "20", "30") +
                      page::silent_row("192.0.2.3") + page::footer("/images/"));
}

TEST_F(UnderApache, EncodedMarkupInTheQueryReachesThePageEscaped) {
  std::string headers;
  const std::string body = fetch("127.0.0.1+%3Cscript%3Ealert(1)%3C/script%3E", headers);
  EXPECT_EQ(body.find("<script>"), std::string::npos) << body;
  // The server decodes the word and puts a backslash before shell characters in
  // arguments; what reaches the page is the escaped word, as a plain destination cell.
  EXPECT_NE(body.find("<tr><td align=\"left\">\\&lt;script\\&gt;alert\\(1\\)\\&lt;/script\\&gt;</td>"
                      "<td colspan=\"4\""),
            std::string::npos)
      << body;
}

TEST_F(UnderApache, UsageAndInvalidRouterPages) {
  struct refused_case {
    const char* query;
    std::string page;
  };
  const refused_case cases[] = {
      {"127.0.0.1", page::usage()},
      {"no_such_router+192.0.2.1", "<HTML>Invalid IP address (no_such_router) supplied</HTML>\n"},
  };
  for (const auto& c : cases) {
    std::string headers;
    EXPECT_EQ(fetch(c.query, headers), document_type() + c.page) << c.query;
  }
  EXPECT_TRUE(sim_requests(sim).empty());
}

}  // namespace
