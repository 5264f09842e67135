#include "login/apache_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "login/test_support.h"

namespace {

const char* const module_dir = "/usr/lib/apache2/modules";

std::string find_httpd() {
  for (const char* path : {"/usr/sbin/apache2", "/usr/sbin/httpd"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

// A port that was free a moment ago on 127.0.0.1.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool accepts_connections(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

void sleep_ms(long ms) {
  timespec pause{ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&pause, nullptr);
}

// Apache refuses to run its children as root; as root they run as www-data (or nobody).
std::string server_user_lines() {
  if (geteuid() != 0) return "";
  for (const char* name : {"www-data", "nobody"}) {
    if (passwd* entry = getpwnam(name)) {
      std::ostringstream lines;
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
  for (const char* module : {"mpm_prefork", "authz_core", "cgi", "alias", "env", "mime"}) {
    c << "LoadModule " << module << "_module " << module_dir << "/mod_" << module << ".so\n";
  }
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
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TZ"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  for (const std::string& entry : env) {
    size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    c << "SetEnv " << entry.substr(0, equals) << " \"" << entry.substr(equals + 1) << "\"\n";
  }
  c << site.extra_config << "\n";
  return c.str();
}

bool copy_program(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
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
  chmod(work_dir.c_str(), 0755);
  server->root = work_dir + "/httpd";
  std::string root = server->root;
  if (mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) {
    *message = "cannot create " + root;
    return 1;
  }
  chmod(root.c_str(), 0755);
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

  for (int attempt = 0; attempt < 5; attempt++) {
    int port = free_port();
    if (port == 0) continue;
    std::string config = root + "/httpd.conf";
    write_file(config, config_text(site, root, port, document_root));
    pid_t child = fork();
    if (child < 0) break;
    if (child == 0) {
      int null_fd = open("/dev/null", O_RDWR);
      if (null_fd >= 0) {
        dup2(null_fd, 0);
        dup2(null_fd, 1);
      }
      int log_fd = open((root + "/startup.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (log_fd >= 0) dup2(log_fd, 2);
      execl(httpd.c_str(), httpd.c_str(), "-X", "-f", config.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Wait up to 10 seconds for the port to answer, or for the server to give up.
    for (int waited = 0; waited < 200; waited++) {
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) {
        child = -1;
        break;
      }
      if (accepts_connections(port)) {
        server->pid = child;
        server->port = port;
        return 0;
      }
      sleep_ms(50);
    }
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }
  *message = "Apache did not start: " + read_file(root + "/startup.log") + read_file(server->error_log);
  return 1;
}

void apache_stop(apache_server* server) {
  if (server->pid <= 0) return;
  kill(server->pid, SIGTERM);
  for (int waited = 0; waited < 100; waited++) {
    if (waitpid(server->pid, nullptr, WNOHANG) == server->pid) {
      server->pid = -1;
      return;
    }
    sleep_ms(50);
  }
  kill(server->pid, SIGKILL);
  waitpid(server->pid, nullptr, 0);
  server->pid = -1;
}

std::string apache_url(const apache_server& server, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(server.port) + path;
}

http_reply curl_request(const std::vector<std::string>& args, const std::string& url) {
  http_reply reply;
  std::string dir = make_temp_dir();
  std::string headers = dir + "/headers", body = dir + "/body";
  std::vector<std::string> argv = {"/usr/bin/curl", "--silent", "--show-error", "--max-time", "20",
                                   "--noproxy", "*", "--dump-header", headers, "--output", body};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(url);
  std::string err;
  reply.curl_status = run_program(argv, {}, "", nullptr, &err, 30);
  reply.headers = read_file(headers);
  reply.body = read_file(body);
  remove_tree(dir);
  // The status line: "HTTP/1.1 200 OK".
  size_t space = reply.headers.find(' ');
  if (space != std::string::npos) reply.status = std::atoi(reply.headers.c_str() + space + 1);
  return reply;
}

std::vector<std::string> set_cookie_values(const std::string& headers, const std::string& name) {
  std::vector<std::string> values;
  std::istringstream lines(headers);
  std::string line;
  const std::string prefix = "set-cookie:";
  while (std::getline(lines, line)) {
    if (line.size() < prefix.size()) continue;
    std::string start = line.substr(0, prefix.size());
    for (char& ch : start) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (start != prefix) continue;
    std::string rest = line.substr(prefix.size());
    size_t first = rest.find_first_not_of(' ');
    rest = first == std::string::npos ? "" : rest.substr(first);
    if (rest.compare(0, name.size() + 1, name + "=") != 0) continue;
    std::string value = rest.substr(name.size() + 1);
    values.push_back(value.substr(0, value.find(';')));
  }
  return values;
}
