// Test harness: a private Apache httpd on 127.0.0.1 that runs CGI programs, and curl
// requests against it. The server lives in its own directory, listens on a free port,
// runs in the foreground as one process and is stopped (killed if need be) by
// apache_stop. Meant for tests of any CGI program of the package.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

struct apache_site {
  // Programs served under /cgi-bin/: (name in the URL, path of the built program). Each is
  // copied into the server's directory so the server's user can run it.
  std::vector<std::pair<std::string, std::string>> cgi_programs;
  // "NAME=value" entries set for every CGI program.
  std::vector<std::string> cgi_env;
  // Directory served as the document root ("" for an empty one).
  std::string document_root;
  // Further configuration lines, appended as they are.
  std::string extra_config;
};

struct apache_server {
  pid_t pid = -1;
  int port = 0;
  std::string root;       // the server's own directory (configuration, logs, cgi-bin)
  std::string error_log;  // path of its error log
};

// Starts the server in a new directory under work_dir, which is made traversable for the
// server's user (mode 0755; every directory above it must be too). 0 on success; otherwise non-zero with *message saying why.
int apache_start(const apache_site& site, const std::string& work_dir, apache_server* server,
                 std::string* message);

// Stops the server and waits for it; safe to call twice.
void apache_stop(apache_server* server);

// True when an Apache httpd program is installed.
bool apache_installed();

// "http://127.0.0.1:PORT" + path.
std::string apache_url(const apache_server& server, const std::string& path);

struct http_reply {
  int curl_status = -1;  // curl's exit status (0 when a reply came)
  int status = 0;        // HTTP status code
  std::string headers;   // header lines as received
  std::string body;
  std::string curl_error;  // what curl said on its standard error
};

// Runs curl (bounded to max_seconds) with the given extra arguments and the URL.
http_reply curl_request(const std::vector<std::string>& args, const std::string& url,
                        int max_seconds = 20);

// Every "Set-Cookie:" value for the cookie name in the headers, in order.
std::vector<std::string> set_cookie_values(const std::string& headers, const std::string& name);
