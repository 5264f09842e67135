// Page mode under a real web server: Apache httpd with mod_cgi on a free port of
// 127.0.0.1, in the foreground, with a configuration of its own in a temporary directory.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tools/sonarbox/testkit.h"

namespace {

const char apache_binary[] = "/usr/sbin/apache2";
const char module_dir[] = "/usr/lib/apache2/modules";

// The server takes the CGI header line; the document type opens the body.
std::string document_type() {
  return std::string(page::header).substr(sizeof "Content-type: text/html\n\n" - 1);
}

bool accepts_connections(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected =
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

class UnderApache : public ::testing::Test {
 protected:
  scratch_dir dir;
  router_sim sim;
  sample_install install;
  background_process apache;
  int port = 0;

  void SetUp() override {
    if (access(apache_binary, X_OK) != 0) GTEST_SKIP() << "apache2 is not installed";
    ASSERT_TRUE(start_router_sim(dir.path,
                                 "sysname edge-router\n"
                                 "target 192.0.2.1 replies 7 rtt 1 2 3 complete first-poll\n"
                                 "target 192.0.2.2 replies 4 rtt 10 20 30 complete first-poll\n"
                                 "target 192.0.2.3 replies 2 complete first-poll\n",
                                 sim));
    install = make_install(dir.path, sim.port);
    ASSERT_TRUE(start_apache());
  }

  void TearDown() override {
    stop_process(apache);
    stop_router_sim(sim);
  }

  bool start_apache() {
    const std::string server_root = dir.path + "/apache";
    const std::string cgi_dir = dir.path + "/cgi-bin";
    make_dir(server_root);
    make_dir(cgi_dir);
    make_dir(dir.path + "/www");
    // The CGI program is a copy, so that the web server's user needs no access to the
    // build tree.
    write_file(cgi_dir + "/sonarbox", read_file(program_path("sonarbox")));
    chmod((cgi_dir + "/sonarbox").c_str(), 0755);

    for (int attempt = 0; attempt < 5; ++attempt) {
      port = free_port(true);
      std::string config =
          "ServerRoot \"" + server_root + "\"\n" +
          "DefaultRuntimeDir \"" + server_root + "\"\n" +
          "PidFile \"" + server_root + "/httpd.pid\"\n" +
          "ErrorLog \"" + server_root + "/error.log\"\n" +
          "LogLevel warn\n" +
          "Listen 127.0.0.1:" + std::to_string(port) + "\n" +
          "ServerName 127.0.0.1\n" +
          "LoadModule mpm_prefork_module " + module_dir + "/mod_mpm_prefork.so\n" +
          "LoadModule authz_core_module " + module_dir + "/mod_authz_core.so\n" +
          "LoadModule alias_module " + module_dir + "/mod_alias.so\n" +
          "LoadModule env_module " + module_dir + "/mod_env.so\n" +
          "LoadModule cgi_module " + module_dir + "/mod_cgi.so\n" +
          "DocumentRoot \"" + dir.path + "/www\"\n" +
          "ScriptAlias /cgi-bin/ \"" + cgi_dir + "/\"\n" +
          "<Directory \"" + cgi_dir + "\">\n  Require all granted\n</Directory>\n" +
          // sonarbox finds its installation through OV_PATH.
          "SetEnv OV_PATH " + install.root + "\n" +
          "SetEnv TZ UTC\n";
      // Apache serves nothing as the superuser: its CGI programs run as www-data then.
      if (geteuid() == 0) config += "User www-data\nGroup www-data\n";
      write_file(server_root + "/httpd.conf", config);
      apache = start_process({apache_binary, "-X", "-f", server_root + "/httpd.conf"},
                             {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LANG=C"},
                             server_root + "/output.txt");
      for (int wait = 0; wait < 100; ++wait) {
        if (accepts_connections(port)) return true;
        if (!process_running(apache)) break;
        usleep(100 * 1000);
      }
      stop_process(apache);
    }
    ADD_FAILURE() << read_file(server_root + "/error.log") << read_file(server_root + "/output.txt");
    return false;
  }

  // Fetches a page; returns the body and leaves the response header in `headers`.
  std::string fetch(const std::string& query, std::string& headers) {
    const std::string body_path = dir.path + "/body.html";
    const std::string header_path = dir.path + "/headers.txt";
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/cgi-bin/sonarbox?" + query;
    const process_result run =
        run_process({"/usr/bin/curl", "--silent", "--noproxy", "*", "--max-time", "60",
                     "--dump-header", header_path, "--output", body_path, url},
                    {"PATH=/usr/bin:/bin"}, 90);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    headers = read_file(header_path);
    return read_file(body_path);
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
