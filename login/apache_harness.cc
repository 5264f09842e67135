/*
 * Sets up and drives a private Apache httpd for tests. apache_start finds the server program, lays
 * out the server's own directory with copied CGI programs, and writes a configuration for a free
 * loopback port. It starts httpd in single-process foreground mode and retries on another port
 * when the server does not come up. apache_stop and apache_url use the pid and port that a
 * successful start stored in apache_server. curl_request runs curl against such URLs and reads
 * status, headers and body back from files, and set_cookie_values picks cookie values out of those
 * headers.
 */
#include "login/apache_harness.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "common/testkit.h"

namespace {

// Directory the LoadModule lines point at; every module named in config_text is loaded from here
// as mod_<name>.so.
const char* const module_dir = "/usr/lib/apache2/modules";

// Returns the first of the two paths that is executable, or "" when neither is. apache_start and
// apache_installed treat "" as no server installed.
std::string find_httpd() {
  for (const char* path : {"/usr/sbin/apache2", "/usr/sbin/httpd"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

// Apache refuses to run its children as root; as root they run as www-data (or nobody).
std::string server_user_lines() {
  // When not running as root there are no User or Group lines, so the server keeps the invoking
  // user.
  if (geteuid() != 0) return "";
  for (const char* name : {"www-data", "nobody"}) {
    if (passwd* entry = getpwnam(name)) {
      std::ostringstream lines;
      // The "#" form names the account by its numeric ids rather than by name.
      lines << "User #" << entry->pw_uid << "\nGroup #" << entry->pw_gid << "\n";
      return lines.str();
    }
  }
  return "";
}

std::string config_text(const apache_site& site, const std::string& root, int port,
                        const std::string& document_root) {
  std::ostringstream c;
  c << "ServerRoot \"" << root << "\"\n"
    << "DefaultRuntimeDir \"" << root << "\"\n"
    << "PidFile \"" << root << "/httpd.pid\"\n"
    << "Listen 127.0.0.1:" << port << "\n"
    << "ServerName 127.0.0.1\n";
  // A fixed module set: the prefork process model, access control, CGI, ScriptAlias, SetEnv and
  // type mapping by extension.
  for (const char* module : {"mpm_prefork", "authz_core", "cgi", "alias", "env", "mime"}) {
    c << "LoadModule " << module << "_module " << module_dir << "/mod_" << module << ".so\n";
  }
  // TypesConfig /dev/null leaves only the AddType lines to map extensions to content types.
  c << server_user_lines()
    << "ErrorLog \"" << root << "/error.log\"\n"
    << "LogLevel warn\n"
    << "TypesConfig /dev/null\n"
    << "AddType image/png .png\n"
    << "AddType text/html .html .htm\n"
    << "DocumentRoot \"" << document_root << "\"\n"
    << "<Directory \"" << document_root << "\">\n  Require all granted\n</Directory>\n"
    << "ScriptAlias /cgi-bin/ \"" << root << "/cgi-bin/\"\n"
    << "<Directory \"" << root << "/cgi-bin\">\n  Options +ExecCGI\n  Require all granted\n"
    << "</Directory>\n";
  std::vector<std::string> env = site.cgi_env;
  // Sanitizer settings of the test run reach the programs too.
  // A variable the site sets itself keeps the site's value.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TZ"}) {
    const std::string prefix = std::string(name) + "=";
    bool set_by_site = false;
    for (const std::string& entry : site.cgi_env) {
      // This is a prefix test on "NAME=", so a site entry for TZ matches "TZ=" but one for TZX
      // does not.
      if (entry.compare(0, prefix.size(), prefix) == 0) set_by_site = true;
    }
    if (const char* value = std::getenv(name); value != nullptr && !set_by_site) {
      env.push_back(prefix + value);
    }
  }
  for (const std::string& entry : env) {
    size_t equals = entry.find('=');
    // Entries without '=' are skipped. The value is everything after the first '=', so "A=b=c"
    // sets A to "b=c".
    if (equals == std::string::npos) continue;
    c << "SetEnv " << entry.substr(0, equals) << " \"" << entry.substr(equals + 1) << "\"\n";
  }
  // Extra configuration comes after all generated lines.
  c << site.extra_config << "\n";
  return c.str();
}

bool copy_program(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  // Fails when either the copy or making the copy executable fails.
  return !error && chmod(to.c_str(), 0755) == 0;
}

}  // namespace

int apache_start(const apache_site& site, const std::string& work_dir, apache_server* server,
                 std::string* message) {
  std::string httpd = find_httpd();
  if (httpd.empty()) {
    *message = "no Apache httpd installed";
    return 1;
  }
  // The result is not checked; the server's user must be able to enter work_dir.
  chmod(work_dir.c_str(), 0755);
  server->root = work_dir + "/httpd";
  std::string root = server->root;
  // A directory left by an earlier start is reused.
  if (mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) {
    *message = "cannot create " + root;
    return 1;
  }
  chmod(root.c_str(), 0755);
  // These results are not checked; a missing cgi-bin makes the program copies below fail.
  mkdir((root + "/cgi-bin").c_str(), 0755);
  mkdir((root + "/htdocs").c_str(), 0755);
  for (const auto& [name, program] : site.cgi_programs) {
    if (!copy_program(program, root + "/cgi-bin/" + name)) {
      *message = "cannot copy " + program;
      return 1;
    }
  }
  std::string document_root = site.document_root.empty() ? root + "/htdocs" : site.document_root;
  server->error_log = root + "/error.log";

  const std::string startup_log = root + "/startup.log";
  // Each of up to five attempts picks a new port, rewrites the configuration and empties the
  // startup log. A port found free can still be taken before httpd binds it.
  for (int attempt = 0; attempt < 5; attempt++) {
    int port = testkit::free_port(true);
    // When no free port is found, the attempt is used up without starting anything.
    if (port == 0) continue;
    std::string config = root + "/httpd.conf";
    testkit::write_file(config, config_text(site, root, port, document_root));
    testkit::write_file(startup_log, "");
    testkit::start_options options;
    options.err_path = startup_log;
    // -X keeps httpd in the foreground as a single process, so child is the server itself and
    // stopping it stops the whole server.
    pid_t child = testkit::start_program({httpd, "-X", "-f", config}, options);
    // A program that cannot be started at all is not retried.
    if (child < 0) break;
    // Wait up to 10 seconds for the port to answer, or for the server to give up.
    for (int waited = 0; waited < 200 && testkit::is_running(child); waited++) {
      if (testkit::accepts_connections(port)) {
        server->pid = child;
        server->port = port;
        return 0;
      }
      testkit::sleep_ms(50);
    }
    // The server exited or never answered within the wait, so it is stopped before the next port
    // is tried.
    testkit::stop_program(child);
  }
  *message = "Apache did not start: " + testkit::read_file(startup_log) +
             testkit::read_file(server->error_log);
  // The message holds the startup log of the last attempt and whatever the error log has
  // collected.
  return 1;
}

void apache_stop(apache_server* server) { testkit::stop_program(server->pid); }

bool apache_installed() { return !find_httpd().empty(); }

std::string apache_url(const apache_server& server, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(server.port) + path;
}

http_reply curl_request(const std::vector<std::string>& args, const std::string& url,
                        int max_seconds) {
  http_reply reply;
  testkit::temp_dir dir("vantrell-curl");
  const std::string headers = dir / "headers";
  const std::string body = dir / "body";
  // --noproxy "*" keeps proxy settings in the environment from redirecting requests meant for
  // 127.0.0.1. --dump-header and --output put headers and body into files that are read back
  // below.
  std::vector<std::string> argv = {"/usr/bin/curl", "--silent", "--show-error", "--max-time",
                                   std::to_string(max_seconds), "--noproxy", "*",
                                   "--dump-header", headers, "--output", body};
  // The caller's arguments go before the URL, which is always last.
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(url);
  testkit::run_options options;
  // The run's own limit is ten seconds beyond curl's --max-time, so curl normally gives up first
  // and reports its own error.
  options.timeout_ms = (max_seconds + 10) * 1000;
  testkit::run_result run = testkit::run_program(argv, options);
  reply.curl_status = run.exit_code;
  reply.curl_error = run.err;
  reply.headers = testkit::read_file(headers);
  reply.body = testkit::read_file(body);
  // The status line: "HTTP/1.1 200 OK".
  size_t space = reply.headers.find(' ');
  // atoi reads the digits after the first space and stops at the next one. Headers without a space
  // leave status at 0.
  if (space != std::string::npos) reply.status = std::atoi(reply.headers.c_str() + space + 1);
  return reply;
}

std::vector<std::string> set_cookie_values(const std::string& headers, const std::string& name) {
  std::vector<std::string> values;
  std::istringstream lines(headers);
  std::string line;
  const std::string prefix = "set-cookie:";
  while (std::getline(lines, line)) {
    // Lines shorter than "set-cookie:" cannot match.
    if (line.size() < prefix.size()) continue;
    std::string start = line.substr(0, prefix.size());
    // Header names are compared case-insensitively, so "Set-Cookie:" and "SET-COOKIE:" both match.
    for (char& ch : start) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (start != prefix) continue;
    std::string rest = line.substr(prefix.size());
    size_t first = rest.find_first_not_of(' ');
    rest = first == std::string::npos ? "" : rest.substr(first);
    // The name must be followed by '=', so cookie "sid" does not match "sidx=...".
    if (rest.compare(0, name.size() + 1, name + "=") != 0) continue;
    std::string value = rest.substr(name.size() + 1);
    // Attributes after the first ';' are dropped: "sid=abc; Path=/" gives "abc".
    values.push_back(value.substr(0, value.find(';')));
  }
  return values;
}
