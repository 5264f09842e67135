// Builds custom and interface graph commands from arbitrary texts and checks the vectors
// handed to the engine: within the argument limit, every argument inside the command
// buffer's worth of text, and the result area never overrun.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "collect/graphcmd.h"
#include "common/settings.h"

namespace {

// Checks the vector and answers one PRINT result per PRINT element, as the engine does.
int checking_engine(int argc, char** argv, char*** print_results, int* width, int* height) {
  if (argc < 0 || argc > graph_argument_limit || argv[argc] != nullptr) abort();
  size_t total = 0;
  int prints = 0;
  for (int i = 0; i < argc; ++i) {
    total += strlen(argv[i]) + 1;
    if (strncmp(argv[i], "PRINT:", 6) == 0) ++prints;
  }
  if (total > graph_command_size) abort();
  *print_results = nullptr;
  if (prints > 0) {
    char** list = static_cast<char**>(malloc(sizeof(char*) * size_t(prints + 1)));
    for (int i = 0; i < prints; ++i) list[i] = strdup("123.000000");
    list[prints] = nullptr;
    *print_results = list;
  }
  *width = 600;
  *height = 260;
  return 0;
}

}  // namespace

// Input: one byte of series count and period, one byte of type and mask, then texts
// separated by '\n': device, instance, name part, label, rrddd, then the series texts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int series_count = int(data[0] % 64) - 2;  // -2..61: bands, none, up to beyond the limit
  const int period = (data[0] >> 6) % 4;
  const int type = int(data[1] % 6) - 1;
  const int mask = data[1] >> 4;
  std::vector<std::string> texts;
  std::string text;
  for (size_t i = 2; i < size; ++i) {
    if (data[i] == '\n') {
      texts.push_back(text);
      text.clear();
    } else {
      text += char(data[i]);
    }
  }
  texts.push_back(text);
  while (texts.size() < 5) texts.emplace_back();
  const size_t wanted = series_count < 0 ? 3 : size_t(series_count) * 2;
  std::vector<const char*> series;
  for (size_t i = 0; i < wanted; ++i) series.push_back(5 + i < texts.size() ? texts[5 + i].c_str() : "");

  settings.debugprt = "0";
  settings.rrddd = texts[4].c_str();
  settings.webdir = "/nonexistent/";
  graph_builder_engine = checking_engine;

  char area[64];
  area[sizeof area - 1] = 'Z';
  int width = 0;
  int height = 0;
  FILE* saved = stdout;
  stdout = fopen("/dev/null", "w");
  build_custom_graph(area, sizeof area - 1, texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), series_count,
                     series.data(), long(data[1]) - 100, period, texts[3].c_str(), mask, &width, &height);
  build_interface_graphs(area, sizeof area - 1, texts[0].c_str(), texts[1].c_str(), type, 0, period, mask, &width,
                         &height);
  fclose(stdout);
  stdout = saved;
  if (area[sizeof area - 1] != 'Z') abort();
  return 0;
}
