// Feeds graph commands to the command parser: the input's lines are the arguments that
// follow {"graph", "x.png"}. Nothing is drawn or read from files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "graph/command.h"
#include "rrd/rrd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = {"graph", "x.png"};
  std::string current;
  for (size_t i = 0; i < size && args.size() < 600; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == '\n') {
      args.push_back(current);
      current.clear();
    } else if (c != '\0') {
      current += c;
    }
  }
  args.push_back(current);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  graph_command command;
  parse_graph_command(static_cast<int>(args.size()), argv.data(), &command);
  error_text_clear();
  return 0;
}
