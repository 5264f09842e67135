// Feeds arbitrary bytes to the parsers of the package's own text files: vantrell.cfg and
// the collector configuration (load_settings), device files (find_device_entry) and the
// security groups file (check_security). The first byte picks the parser.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/device.h"
#include "common/security.h"
#include "common/settings.h"

namespace {

std::string root;
std::string devcfgdir;

void remove_root() {
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

void write_bytes(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0) fwrite(data, 1, size, f);
  fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/vantrell-common-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  root = pattern;
  std::filesystem::create_directories(root + "/bin");
  std::filesystem::create_directories(root + "/mibs");
  devcfgdir = root + "/";
  atexit(remove_root);
  setenv("OV_PATH", root.c_str(), 1);
  setenv("MIBDIRS", (root + "/mibs").c_str(), 1);
  setenv("MIBS", "", 1);
  unsetenv("QUERY_STRING");
  // The parsers print their messages; keep the fuzzer's own output readable.
  int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) {
    dup2(null_fd, 1);
    close(null_fd);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t which = data[0] % 3;
  ++data;
  --size;
  if (which == 0) {
    // The same bytes serve as vantrell.cfg (with an ovconf line added at its end) and as
    // the collector configuration.
    std::string collector = root + "/collector";
    std::string config(reinterpret_cast<const char*>(data), size);
    config += "\novconf " + collector + "\n";
    write_bytes(root + "/bin/vantrell.cfg", reinterpret_cast<const uint8_t*>(config.data()),
                config.size());
    write_bytes(collector, data, size);
    load_settings("fuzz");
    fflush(stdout);
  } else if (which == 1) {
    // Up to the first newline: the request; the rest: the device file.
    const uint8_t* newline = static_cast<const uint8_t*>(memchr(data, '\n', size));
    size_t request_size = newline != nullptr ? static_cast<size_t>(newline - data) : size;
    std::string request(reinterpret_cast<const char*>(data), request_size);
    size_t rest = newline != nullptr ? size - request_size - 1 : 0;
    write_bytes(root + "/dev.mst", newline != nullptr ? newline + 1 : data, rest);
    std::string text = "dev|" + std::string(request.c_str());
    settings.devcfgdir = devcfgdir.c_str();
    device_entry entry;
    find_device_entry(text.data(), &entry);
    settings.devcfgdir = "";
  } else {
    write_bytes(root + "/security.xml", data, size);
    settings.devcfgdir = devcfgdir.c_str();
    setenv("VANTRELL_USER", "u", 1);
    any_user = 0;
    char user[32] = "u";
    char template_file[template_name_size];
    check_security(user, sizeof user, "h", "", "graph", template_file, 0);
    settings.devcfgdir = "";
    reset_colour_palette();
  }
  return 0;
}
