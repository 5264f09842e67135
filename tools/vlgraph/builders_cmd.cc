// vlgraph interface and vlgraph custom: the graph command builders run for an operator.
#include "tools/vlgraph/builders_cmd.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "collect/convert.h"
#include "collect/graphcmd.h"
#include "common/settings.h"
#include "common/text.h"
#include "graph/graph.h"
#include "rrd/rrd.h"

namespace {

// Room for the PRINT results of one builder call: two commands of six results each, every
// result at most 255 characters.
constexpr size_t result_area_size = 4096;

// One engine call of a builder, as the watching engine saw it.
struct engine_call {
  std::string image;
  std::vector<std::string> print_labels;  // "in MAX" for PRINT:in:MAX:%lf
  bool drawn;
  std::string error;
};
std::vector<engine_call> engine_calls;

// Runs the graph engine and notes what it was asked for and how it went. The image path
// and PRINT elements are copied before the call, which may reorder the vector.
int watching_engine(int argc, char** argv, char*** print_results, int* width, int* height) {
  engine_call call;
  call.image = argc > 1 ? argv[1] : "";
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "PRINT:", 6) != 0) continue;
    std::string fields = argv[i] + 6;
    size_t name_end = fields.find(':');
    size_t cf_end = name_end == std::string::npos ? std::string::npos : fields.find(':', name_end + 1);
    std::string label = fields.substr(0, cf_end);
    if (name_end != std::string::npos) label[name_end] = ' ';
    call.print_labels.push_back(label);
  }
  int result = graph_engine(argc, argv, print_results, width, height);
  call.drawn = result != -1;
  if (!call.drawn && error_text_present()) call.error = error_text_get();
  error_text_clear();
  engine_calls.push_back(call);
  return result;
}

// Prints what the engine calls of one builder call drew, with their PRINT results taken
// from the builder's result area in order. Returns the number of graphs not drawn.
int report_calls(const char* area) {
  int failures = 0;
  size_t at = 0;
  for (const engine_call& call : engine_calls) {
    if (!call.drawn) {
      fprintf(stderr, "Could not draw %s\n", call.image.c_str());
      if (!call.error.empty()) fprintf(stderr, "ERROR: %s\n", call.error.c_str());
      ++failures;
      continue;
    }
    printf("%s\n", call.image.c_str());
    for (const std::string& label : call.print_labels) {
      if (at >= result_area_size || area[at] == '\0') break;
      printf("  %s %s\n", label.c_str(), area + at);
      at += strlen(area + at) + 1;
    }
  }
  return failures;
}

// A period given by name or by its index 0 to 3; -1 when it is neither.
int period_index(const char* text) {
  for (int p = 0; p < graph_period_count; ++p) {
    if (strcmp(text, graph_period_names[p]) == 0) return p;
  }
  if (text[0] >= '0' && text[0] < '0' + graph_period_count && text[1] == '\0') return text[0] - '0';
  return -1;
}

// The mask bit of a consolidation function name; 0 when it is not AVERAGE, MIN or MAX.
int cf_bit(const char* name) {
  if (strcmp(name, "AVERAGE") == 0) return 1;
  if (strcmp(name, "MIN") == 0) return 2;
  if (strcmp(name, "MAX") == 0) return 4;
  return 0;
}

// A whole decimal integer (optional '-') within the range of long; false otherwise.
bool whole_number(const char* text, long* value) {
  if (!is_integer(text)) return false;
  errno = 0;
  char* end = nullptr;
  *value = strtol(text, &end, 10);
  return errno == 0 && *end == '\0';
}

// The folder of a device's images inside webdir; made when missing (the engine reports the
// trouble when it cannot be).
void make_image_folder(const char* device) {
  std::string folder = std::string(settings.webdir) + device + "-";
  mkdir(folder.c_str(), 0755);
}

// Takes the leading options; returns the index of the first operand, or -1 after a usage
// error. Options: --cf FUNCTION, and for custom graphs --reference VALUE and --bands.
struct options {
  int cf_mask = 0;
  long reference = 0;
  bool bands = false;
};

int read_options(int argc, char** argv, bool custom, options* o) {
  int i = 1;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    const char* option = argv[i];
    if (strcmp(option, "--") == 0) return i + 1;
    if (custom && strcmp(option, "--bands") == 0) {
      o->bands = true;
      continue;
    }
    const bool is_cf = strcmp(option, "--cf") == 0;
    const bool is_reference = custom && strcmp(option, "--reference") == 0;
    if ((!is_cf && !is_reference) || i + 1 >= argc) {
      fprintf(stderr, "vlgraph: unknown option or missing value: %s\n", option);
      return -1;
    }
    const char* value = argv[++i];
    if (is_cf && (o->cf_mask = cf_bit(value)) == 0) {
      fprintf(stderr, "vlgraph: consolidation function must be AVERAGE, MIN or MAX: %s\n", value);
      return -1;
    }
    if (is_reference && !whole_number(value, &o->reference)) {
      fprintf(stderr, "vlgraph: reference value must be a whole number: %s\n", value);
      return -1;
    }
  }
  return i;
}

int interface_usage() {
  fprintf(stderr,
          "usage: vlgraph interface [--cf AVERAGE|MIN|MAX] DEVICE INSTANCE TYPE PERIOD [REFERENCE]\n"
          "  TYPE: 0 interface, 1 octets only, 2 CPU, 3 channels INSTANCE+1 and INSTANCE+2\n"
          "  PERIOD: day, week, month or year; REFERENCE: value of the red reference line\n");
  return 1;
}

int custom_usage() {
  fprintf(stderr,
          "usage: vlgraph custom [--cf AVERAGE|MIN|MAX] [--reference VALUE] DEVICE INSTANCE NAME PERIOD LABEL\n"
          "                      SERIES LEGEND [SERIES LEGEND...]\n"
          "       vlgraph custom [--cf AVERAGE|MIN|MAX] [--reference VALUE] --bands DEVICE INSTANCE NAME PERIOD\n"
          "                      LABEL MAX-LEGEND AVG-LEGEND MIN-LEGEND\n"
          "  SERIES: SUB (file DEVICE.INSTANCE.SUB.rrd) or DEV|INST|SOURCE; at most %d series\n"
          "  PERIOD: day, week, month or year\n",
          graph_series_limit);
  return 1;
}

// The operator's text without double quotes, which would toggle the command's quoting.
std::string without_quotes(const char* text) {
  std::string kept;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '"') kept += *p;
  }
  return kept;
}

// A legend as the custom builder takes it: opened with a '"' that the command closes.
std::string builder_legend(const char* legend) { return "\"" + without_quotes(legend); }

// Names and series descriptions go into the command between double quotes: one of their
// own would end the quoting early, so they are refused.
bool quote_free(int count, char* const* texts) {
  for (int i = 0; i < count; ++i) {
    if (strchr(texts[i], '"') != nullptr) {
      fprintf(stderr, "vlgraph: double quotes are not allowed in names: %s\n", texts[i]);
      return false;
    }
  }
  return true;
}

bool file_exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

}  // namespace

int interface_command(int argc, char** argv) {
  options o;
  int first = read_options(argc, argv, false, &o);
  if (first < 0 || argc - first < 4 || argc - first > 5) return interface_usage();
  const char* device = argv[first];
  const char* instance = argv[first + 1];
  long type = 0;
  long reference = 0;
  const int period = period_index(argv[first + 3]);
  if (device[0] == '\0' || instance[0] == '\0' || !whole_number(argv[first + 2], &type) || type < INT32_MIN ||
      type > INT32_MAX || period < 0 || (argc - first == 5 && !whole_number(argv[first + 4], &reference)) ||
      !quote_free(2, argv + first)) {
    return interface_usage();
  }

  load_settings(nullptr);
  // A pair of channels keeps its rows in the files of channels n+1 and n+2.
  std::string file_instance = instance;
  if (type == 3) {
    long n = 0;
    if (!whole_number(instance, &n) || n > INT32_MAX - 2 || n < INT32_MIN) return interface_usage();
    file_instance = std::to_string(n + 1);
  }
  int file_mask = 0;
  if (last_info(device, file_instance.c_str(), &file_mask) < 0) return 1;

  std::vector<int> masks;
  if (o.cf_mask != 0) {
    masks.push_back(o.cf_mask);
  } else {
    for (int bit : {1, 2, 4}) {
      if (file_mask & bit) masks.push_back(bit);
    }
    if (masks.empty()) masks.push_back(1);
  }
  make_image_folder(device);
  graph_builder_engine = watching_engine;
  int failures = 0;
  for (int mask : masks) {
    char area[result_area_size];
    int width = 0;
    int height = 0;
    engine_calls.clear();
    build_interface_graphs(area, sizeof area, device, instance, int(type), reference, period, mask, &width, &height);
    failures += report_calls(area);
    if (engine_calls.empty()) ++failures;  // the builder refused before drawing (its message is out)
  }
  return failures == 0 ? 0 : 1;
}

int custom_command(int argc, char** argv) {
  options o;
  int first = read_options(argc, argv, true, &o);
  if (first < 0 || argc - first < 5) return custom_usage();
  const char* device = argv[first];
  const char* instance = argv[first + 1];
  const char* name_part = argv[first + 2];
  const int period = period_index(argv[first + 3]);
  const std::string label = without_quotes(argv[first + 4]);
  const int texts = argc - first - 5;
  if (device[0] == '\0' || instance[0] == '\0' || period < 0 || !quote_free(3, argv + first)) return custom_usage();
  if (o.bands ? texts != 3 : (texts == 0 || texts % 2 != 0 || texts / 2 > graph_series_limit)) return custom_usage();

  // The builder's texts: descriptions as given, legends opened with a '"'.
  std::vector<std::string> series;
  for (int i = 0; i < texts; ++i) {
    const char* text = argv[first + 5 + i];
    if (!o.bands && i % 2 == 0 && !quote_free(1, argv + first + 5 + i)) return custom_usage();
    series.push_back(o.bands || i % 2 == 1 ? builder_legend(text) : std::string(text));
  }
  std::vector<const char*> series_texts;
  for (const std::string& s : series) series_texts.push_back(s.c_str());

  load_settings(nullptr);
  // The span comes from the graph's own file when there is one (the band's file, or
  // DEVICE.INSTANCE.rrd), else from sample_time and PrimaryDataPts.
  std::string data_device = device;
  std::string data_instance = instance;
  size_t bar = data_instance.find('|');
  if (o.bands && bar != std::string::npos) {
    data_device = data_instance.substr(0, bar);
    data_instance.erase(0, bar + 1);
  }
  if (o.bands || file_exists(conversion_file_path(data_device.c_str(), data_instance.c_str()))) {
    if (last_info(data_device.c_str(), data_instance.c_str(), nullptr) < 0) return 1;
  }

  make_image_folder(device);
  graph_builder_engine = watching_engine;
  engine_calls.clear();
  char area[result_area_size];
  int width = 0;
  int height = 0;
  const int mask = o.cf_mask != 0 ? o.cf_mask : 1;
  // The builder's messages about series left out end in "<br>" without a line end (they
  // are made for pages): collect them, and end them with one before the image path.
  char* messages = nullptr;
  size_t messages_size = 0;
  FILE* saved_stdout = stdout;
  FILE* collected = open_memstream(&messages, &messages_size);
  if (collected != nullptr) stdout = collected;
  build_custom_graph(area, sizeof area, device, instance, name_part, o.bands ? -1 : texts / 2, series_texts.data(),
                     o.reference, period, label.c_str(), mask, &width, &height);
  if (collected != nullptr) {
    stdout = saved_stdout;
    fclose(collected);
    fputs(messages, stdout);
    if (messages_size > 0 && messages[messages_size - 1] != '\n') putchar('\n');
    free(messages);
  }
  int failures = report_calls(area);
  if (engine_calls.empty()) ++failures;
  return failures == 0 ? 0 : 1;
}
