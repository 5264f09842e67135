// The graph command builders: command texts in the graph engine's language over the
// round-robin files of device instances, split into argument vectors and drawn.

#include "collect/graphcmd.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "collect/convert.h"
#include "common/security.h"
#include "common/settings.h"
#include "common/text.h"
#include "graph/graph.h"

// Builds command texts in a graph engine's language for interface, CPU, two-channel and custom
// graphs, splits them into argument vectors and hands them to the replaceable
// graph_builder_engine. The engine's PRINT results are copied into the caller's result area. Each
// builder sets width and height to 10 and clears the result area. It then takes one command
// buffer, picks the consolidation function (which also sets the global graph_image_suffix) and
// checks the period. Next it grows commands with add, which stops at the first overflow, and
// passes each to run_command. The clock, allocator and engine are function pointers, so they can
// be swapped out.
const char* const graph_period_names[graph_period_count] = {"day", "week", "month", "year"};
// Scales the span in period_start: with a step of 300 and 600 rows, a day reaches back 180000
// seconds and a month 24 x 180000 = 4320000.
const int graph_period_multipliers[graph_period_count] = {1, 6, 24, 288};

// Set on every build by graph_consolidation to "-max", "-min" or "", and appended to each image
// name.
const char* graph_image_suffix = "";

// Called by run_command with the split arguments; a return of -1 means no results are copied.
graph_engine_function graph_builder_engine = graph_engine;

namespace {

// Default for graph_builder_clock.
time_t system_clock() { return time(nullptr); }

// Separator between folder and file names in image and round-robin paths.
constexpr char path_separator = '/';

// The reference line colour, whatever the palette holds.
constexpr const char* reference_colour = "F00000";

// Indexed 0 to 2; band graphs walk it from max down to min and use the same index as palette
// entry.
const char* const band_names[3] = {"min", "avg", "max"};

// Palette entries of the standard graphs.
constexpr int traffic_in_colour = 2;
constexpr int traffic_out_colour = 0;
constexpr int errors_in_colour = 3;
constexpr int errors_out_colour = 4;
constexpr int cpu_line_colour = 0;
constexpr int cpu_area_colour = 2;

// Lets null settings, labels and legends format as empty text instead of being passed to printf as
// null.
const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

// A null palette entry gives an empty colour.
const char* palette(int index) { return text_or_empty(colour_palette[index]); }

// A command text growing in the command buffer. Once something does not fit, the text is
// marked too long and no longer grows.
struct command_text {
  char* buffer;
  size_t size;
  // Bytes written so far, not counting the terminator at buffer[used].
  size_t used;
  // Sticky: once set, add does nothing and run_command refuses to draw.
  bool too_long;
};

void add(command_text* command, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formats into the room left after the used bytes. Output that needs the whole room or more counts
// as too long: with size 10 and used 6, writing "abcd" returns 4 >= 4.
void add(command_text* command, const char* format, ...) {
  if (command->too_long) return;
  va_list args;
  va_start(args, format);
  size_t room = command->size - command->used;
  int written = vsnprintf(command->buffer + command->used, room, format, args);
  va_end(args);
  if (written < 0 || size_t(written) >= room) {
    command->too_long = true;
    // vsnprintf has left a cut piece; restoring the terminator at the old end keeps the text as it
    // stood before this call.
    command->buffer[command->used] = '\0';
    return;
  }
  command->used += size_t(written);
}

// The caller's result area: texts, each followed by a terminator, and an empty text after
// the last one while room is left.
struct result_area {
  char* area;
  size_t size;
  // Offset of the next text; each stored text takes its length plus one.
  size_t used;
};

// Leaves an empty list when the engine is never reached or prints nothing.
void start_results(result_area* results) {
  if (results->area != nullptr && results->size > 0) results->area[0] = '\0';
}

void put_result(result_area* results, const char* text) {
  if (results->area == nullptr || results->used >= results->size) return;
  size_t room = results->size - results->used;
  // At most room - 1 bytes, so the terminator always fits. With size 8 and used 0, "abcdefghij"
  // stores "abcdefg", used becomes 8, and later texts are dropped.
  size_t length = strnlen(text, room - 1);
  memcpy(results->area + results->used, text, length);
  results->area[results->used + length] = '\0';
  results->used += length + 1;
  // Marks the end of the list while room remains.
  if (results->used < results->size) results->area[results->used] = '\0';
}

// The front of every DEF file name of a device: rrddd, with a backslash before a ':' in its
// second place (a drive letter: ':' separates the fields of a DEF element), then device,
// the separator and device again.
std::string file_stem(const char* device) {
  // Example: rrddd "C:/d/" and device "r1" give "C\:/d/r1/r1".
  const char* rrddd = text_or_empty(settings.rrddd);
  std::string stem;
  if (rrddd[0] != '\0') {
    stem += rrddd[0];
    if (rrddd[1] == ':') stem += '\\';
    stem += rrddd + 1;
  }
  stem += device;
  stem += path_separator;
  stem += device;
  return stem;
}

// Start of the period's time range: now - step x rows x multiplier.
long period_start(int period) {
  // Multiplied in 64 bits, so large step and row counts cannot overflow before the subtraction
  // from the clock.
  int64_t span = int64_t(conversion_step()) * int64_t(conversion_rows()) * graph_period_multipliers[period];
  return long(int64_t(graph_builder_clock()) - span);
}

// A sign and decimal digits from the start of text (0 without digits), within the 32-bit
// range.
long leading_number(const char* text) {
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  int64_t value = 0;
  while (*text >= '0' && *text <= '9' && value <= INT32_MAX) value = value * 10 + (*text++ - '0');
  if (value > INT32_MAX) value = INT32_MAX;
  return long(negative ? -value : value);
}

// Splits the finished command, runs the engine on it and copies its PRINT results.
void run_command(command_text* command, const char* image, bool print_vector, result_area* results, int* width,
                 int* height) {
  // An overflowed text is never split or drawn, and the result area keeps what it already holds.
  if (command->too_long) {
    printf("Graph command too long: %s not drawn\n", image);
    return;
  }
  // One slot more than the argument limit, for the terminating null pointer.
  char* argv[graph_argument_limit + 1];
  int argc = split_graph_arguments(argv, graph_argument_limit + 1, command->buffer);
  if (print_vector && debug_enabled()) {
    for (int i = 0; i < argc; ++i) printf("argc %d=%s\n", i, argv[i]);
  }
  char** print_results = nullptr;
  opterr = 0;
  // With glibc, optind 0 makes getopt fully reinitialise, so each engine call parses from its
  // first argument; opterr 0 keeps getopt from printing errors.
  optind = 0;
  if (graph_builder_engine(argc, argv, &print_results, width, height) == -1) return;
  if (print_results == nullptr) return;
  // The engine returns a null-terminated array; each string and the array itself are freed here
  // after copying.
  for (char** r = print_results; *r != nullptr; ++r) {
    put_result(results, *r);
    free(*r);
  }
  free(print_results);
}

// The image path of a builder's graph: webdir, device, "-", separator, device, ".",
// instance, then the given tail.
std::string image_path(const char* device, const char* instance, const std::string& tail) {
  // Example: webdir "/w/", device "r1", instance "3", tail "-day" give "/w/r1-/r1.3-day.png", the
  // same name the graph commands write.
  std::string path = text_or_empty(settings.webdir);
  path += device;
  path += '-';
  path += path_separator;
  path += device;
  path += '.';
  path += instance;
  path += tail;
  path += ".png";
  return path;
}

// Takes the command buffer, or says why there is none.
char* take_buffer() {
  // Builders release this buffer with free, so a replacement allocator must return memory free
  // accepts.
  char* buffer = static_cast<char*>(graph_builder_allocate(graph_command_size));
  if (buffer == nullptr) printf("No space to allocate tmp\n");
  return buffer;
}

bool period_known(int period) {
  // Checked before graph_period_names and graph_period_multipliers are indexed.
  if (period >= 0 && period < graph_period_count) return true;
  printf("Unknown graph period %d\n", period);
  return false;
}

}  // namespace

// Read by period_start; replaceable so the time range can be fixed.
time_t (*graph_builder_clock)() = system_clock;
void* (*graph_builder_allocate)(size_t size) = malloc;

// MAX wins over MIN: mask 6 gives "MAX" and "-max"; masks without bits 2 or 4 give "AVERAGE" and
// "".
const char* graph_consolidation(int cf_mask, const char** suffix) {
  if (cf_mask & 4) {
    *suffix = "-max";
    return "MAX";
  }
  if (cf_mask & 2) {
    *suffix = "-min";
    return "MIN";
  }
  *suffix = "";
  return "AVERAGE";
}

// Splits command in place into at most argv_size - 1 arguments and returns their count. Bytes 1 to
// 32 are skipped between arguments, but only an unquoted space ends one. Quote marks are dropped,
// and the quoted state carries over from one argument to the next. Example: graph "a b".png -v"x
// y" becomes graph, a b.png and -vx y.
int split_graph_arguments(char** argv, int argv_size, char* command) {
  int count = 0;
  bool quoted = false;
  size_t read = 0;
  // Keeps one slot free for the null pointer written after the loop.
  while (count < argv_size - 1) {
    while (static_cast<unsigned char>(command[read]) >= 1 && static_cast<unsigned char>(command[read]) <= 32) {
      ++read;
    }
    if (command[read] == '\0') break;
    size_t write = read;
    argv[count] = command + read;
    // Copy down to write; stop past an unquoted blank or at the end of the text. write
    // stays at or before read, so the terminator never lands on an unread byte.
    while (command[read] != '\0') {
      char c = command[read++];
      if (c == ' ' && !quoted) break;
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      command[write++] = c;
    }
    command[write] = '\0';
    ++count;
  }
  // With argv_size 0 the loop never runs and nothing is written.
  if (argv_size > 0) argv[count] = nullptr;
  if (debug_enabled()) {
    for (int i = 0; i < count; ++i) printf("%s\n", argv[i]);
  }
  return count;
}

// Type 3 draws two-channel traffic and errors, type 2 CPU, type 0 traffic and errors, and any
// other type only traffic. Width and height stay 10 unless the engine sets them.
void build_interface_graphs(char* results, size_t results_size, const char* device, const char* instance,
                            int type, long reference, int period, int cf_mask, int* width, int* height) {
  *width = 10;
  *height = 10;
  result_area area = {results, results_size, 0};
  start_results(&area);
  char* buffer = take_buffer();
  if (buffer == nullptr) return;

  const std::string stem = file_stem(device);
  // Sets the global suffix before the period is checked, so it changes even when nothing is drawn.
  const char* cf = graph_consolidation(cf_mask, &graph_image_suffix);
  if (!period_known(period)) {
    free(buffer);
    return;
  }
  const long start = period_start(period);
  const char* webdir = text_or_empty(settings.webdir);
  const char* parms = text_or_empty(settings.graph_parms);
  const char* period_name = graph_period_names[period];
  const char* suffix = graph_image_suffix;
  // Points into stem, which lives until the function returns and so outlasts every lambda call.
  const char* s = stem.c_str();

  // Traffic graph: "in" as an area and "out" as a line, with a rule at reference. The returned
  // path matches the image name in the command and is used for the too-long message.
  auto traffic = [&](command_text* c) {
    add(c,
        "graph \"%s%s%s%c%s.%s-%s%s.png\" -a PNG %s --start %ld DEF:in=\"%s.%s.rrd\":in:%s "
        "DEF:out=\"%s.%s.rrd\":out:%s -v\"Bits/Second\" HRULE:%ld#%s AREA:in#%s:\"In Octets\" "
        "LINE2:out#%s:\"Out Octets\" PRINT:in:MAX:\"%%lf\" PRINT:in:AVERAGE:\"%%lf\" PRINT:in:LAST:\"%%lf\" "
        "PRINT:out:MAX:\"%%lf\" PRINT:out:AVERAGE:\"%%lf\" PRINT:out:LAST:\"%%lf\"",
        webdir, device, "-", path_separator, device, instance, period_name, suffix, parms, start, s, instance, cf,
        s, instance, cf, reference, reference_colour, palette(traffic_in_colour), palette(traffic_out_colour));
    return image_path(device, instance, std::string("-") + period_name + suffix);
  };
  // Same layout on the inerr and outerr sources, without a reference rule; the image name gains
  // "-err".
  auto errors = [&](command_text* c) {
    add(c,
        "graph \"%s%s%s%c%s.%s-%s%s-err.png\" -a PNG %s --start %ld DEF:in=\"%s.%s.rrd\":inerr:%s "
        "DEF:out=\"%s.%s.rrd\":outerr:%s -v\"Errors/Period\" AREA:in#%s:\"In Errors\" "
        "LINE1:out#%s:\"Out Errors\" PRINT:in:MAX:\"%%lf\" PRINT:in:AVERAGE:\"%%lf\" PRINT:in:LAST:\"%%lf\" "
        "PRINT:out:MAX:\"%%lf\" PRINT:out:AVERAGE:\"%%lf\" PRINT:out:LAST:\"%%lf\"",
        webdir, device, "-", path_separator, device, instance, period_name, suffix, parms, start, s, instance, cf,
        s, instance, cf, palette(errors_in_colour), palette(errors_out_colour));
    return image_path(device, instance, std::string("-") + period_name + suffix + "-err");
  };
  // CPU graph: the single "in" source drawn as both line and area under a reference rule.
  auto cpu = [&](command_text* c) {
    add(c,
        "graph \"%s%s%s%c%s.%s-%s%s.png\" -a PNG %s --start %ld DEF:in=\"%s.%s.rrd\":in:%s "
        "-v\"CPU Utilisation\" HRULE:%ld#%s LINE2:in#%s:\"CPU\" AREA:in#%s PRINT:in:MAX:\"%%lf\" "
        "PRINT:in:AVERAGE:\"%%lf\" PRINT:in:LAST:\"%%lf\"",
        webdir, device, "-", path_separator, device, instance, period_name, suffix, parms, start, s, instance, cf,
        reference, reference_colour, palette(cpu_line_colour), palette(cpu_area_colour));
    return image_path(device, instance, std::string("-") + period_name + suffix);
  };
  // Two-channel graphs read files n + 1 and n + 2: instance "4" uses stem.5.rrd and stem.6.rrd.
  const long n = leading_number(instance);
  // The CDEFs turn unknown samples into 0 and add both channels, so a gap in one file does not
  // blank the sum.
  auto two_channel_traffic = [&](command_text* c) {
    add(c,
        "graph \"%s%s%s%c%s.%s-%s%s.png\" -a PNG %s --start %ld DEF:in1=\"%s.%ld.rrd\":in:%s "
        "DEF:out1=\"%s.%ld.rrd\":out:%s DEF:in2=\"%s.%ld.rrd\":in:%s DEF:out2=\"%s.%ld.rrd\":out:%s "
        "CDEF:in=in1,UN,0,in1,IF,in2,UN,0,in2,IF,+ CDEF:out=out1,UN,0,out1,IF,out2,UN,0,out2,IF,+ "
        "-v\"Bits/Second\" HRULE:%ld#%s AREA:in#%s:\"In Octets\" LINE2:out#%s:\"Out Octets\" "
        "PRINT:in:MAX:\"%%lf\" PRINT:in:AVERAGE:\"%%lf\" PRINT:in:LAST:\"%%lf\" PRINT:out:MAX:\"%%lf\" "
        "PRINT:out:AVERAGE:\"%%lf\" PRINT:out:LAST:\"%%lf\"",
        webdir, device, "-", path_separator, device, instance, period_name, suffix, parms, start, s, n + 1, cf, s,
        n + 1, cf, s, n + 2, cf, s, n + 2, cf, reference, reference_colour, palette(traffic_in_colour),
        palette(traffic_out_colour));
    return image_path(device, instance, std::string("-") + period_name + suffix);
  };
  auto two_channel_errors = [&](command_text* c) {
    add(c,
        "graph \"%s%s%s%c%s.%s-%s%s-err.png\" -a PNG %s --start %ld DEF:in1=\"%s.%ld.rrd\":inerr:%s "
        "DEF:out1=\"%s.%ld.rrd\":outerr:%s DEF:in2=\"%s.%ld.rrd\":inerr:%s DEF:out2=\"%s.%ld.rrd\":outerr:%s "
        "CDEF:in=in1,UN,0,in1,IF,in2,UN,0,in2,IF,+ CDEF:out=out1,UN,0,out1,IF,out2,UN,0,out2,IF,+ "
        "-v\"Errors/Period\" AREA:in#%s:\"In Errors\" LINE1:out#%s:\"Out Errors\" PRINT:in:MAX:\"%%lf\" "
        "PRINT:in:AVERAGE:\"%%lf\" PRINT:in:LAST:\"%%lf\" PRINT:out:MAX:\"%%lf\" PRINT:out:AVERAGE:\"%%lf\" "
        "PRINT:out:LAST:\"%%lf\"",
        webdir, device, "-", path_separator, device, instance, period_name, suffix, parms, start, s, n + 1, cf, s,
        n + 1, cf, s, n + 2, cf, s, n + 2, cf, palette(errors_in_colour), palette(errors_out_colour));
    return image_path(device, instance, std::string("-") + period_name + suffix + "-err");
  };

  // Each command starts empty in the same buffer, so the earlier command of a pair is overwritten
  // once drawn; arguments are printed only for the CPU type.
  auto run = [&](auto&& write_command) {
    command_text command = {buffer, graph_command_size, 0, false};
    buffer[0] = '\0';
    std::string image = write_command(&command);
    run_command(&command, image.c_str(), type == 2, &area, width, height);
  };
  switch (type) {
    case 3:
      run(two_channel_traffic);
      run(two_channel_errors);
      break;
    case 2:
      run(cpu);
      break;
    case 0:
      run(traffic);
      run(errors);
      break;
    default:
      run(traffic);
      break;
  }
  free(buffer);
}

// A negative series_count draws a min/avg/max band graph, where series holds three legends.
// Otherwise series holds description and legend pairs, one line for each pair.
void build_custom_graph(char* results, size_t results_size, const char* device, const char* instance,
                        const char* name_part, int series_count, const char* const* series, long reference,
                        int period, const char* vertical_label, int cf_mask, int* width, int* height) {
  *width = 10;
  *height = 10;
  result_area area = {results, results_size, 0};
  start_results(&area);
  char* buffer = take_buffer();
  if (buffer == nullptr) return;
  const char* cf = graph_consolidation(cf_mask, &graph_image_suffix);
  if (!period_known(period)) {
    free(buffer);
    return;
  }
  const long start = period_start(period);

  // A band graph may name its data device in front of the instance: "device|instance".
  std::string data_device = device;
  std::string graph_instance = instance;
  // Example: instance "r2|7" reads r2's files for instance 7, while the image is still named after
  // device.
  if (series_count < 0) {
    size_t bar = graph_instance.find('|');
    if (bar != std::string::npos) {
      data_device = graph_instance.substr(0, bar);
      graph_instance.erase(0, bar + 1);
    }
  }
  // The stem already carries the instance, so DEF elements append only their own part.
  const std::string stem = file_stem(data_device.c_str()) + "." + graph_instance;
  const char* inst = graph_instance.c_str();
  const char* period_name = graph_period_names[period];
  // name_part sits between the instance and the period: instance "7", name "-cpu" and period "day"
  // give "...r1.7-cpu-day.png".
  const std::string image =
      image_path(device, inst, std::string(text_or_empty(name_part)) + "-" + period_name + graph_image_suffix);

  command_text command = {buffer, graph_command_size, 0, false};
  buffer[0] = '\0';
  add(&command, "graph \"%s%s%s%c%s.%s%s-%s%s.png\" -a PNG %s --start %ld ", text_or_empty(settings.webdir), device,
      "-", path_separator, device, inst, text_or_empty(name_part), period_name, graph_image_suffix,
      text_or_empty(settings.graph_parms), start);
  // An empty label would leave -v alone, and the engine would take the next element for it.
  if (text_or_empty(vertical_label)[0] != '\0') add(&command, "-v\"%s\" ", vertical_label);
  // A reference of 0 means no rule.
  if (reference != 0) add(&command, "HRULE:%ld#%s ", reference, reference_colour);

  if (series_count < 0) {
    // series[0] labels the max band and series[2] the min band, since the legend index is 2 -
    // band.
    for (int band = 2; band >= 0; --band) {
      const char* name = band_names[band];
      add(&command, "DEF:%s=\"%s.rrd\":%s:%s AREA:%s#%s:%s\" ", name, stem.c_str(), name, cf, name, palette(band),
          series != nullptr ? text_or_empty(series[2 - band]) : "");
    }
  } else if (series != nullptr) {
    // Pairs beyond graph_series_limit are ignored.
    const int count = series_count < graph_series_limit ? series_count : graph_series_limit;
    for (int k = 0; k < count; ++k) {
      // The legend with every ':' escaped, cut without parting an escape from its colon.
      char legend[graph_legend_limit + 1];
      size_t used = 0;
      // Example: with a limit of 3, "a:b" gives "a\:"; the 'b' would need a fourth byte, so the
      // legend ends there.
      for (const char* p = text_or_empty(series[2 * k + 1]); *p != '\0'; ++p) {
        size_t need = *p == ':' ? 2 : 1;
        if (used + need > graph_legend_limit) break;
        if (*p == ':') legend[used++] = '\\';
        legend[used++] = *p;
      }
      legend[used] = '\0';

      char description[graph_description_limit + 1];
      // Cut to graph_description_limit bytes.
      snprintf(description, sizeof description, "%s", text_or_empty(series[2 * k]));
      char* first_bar = strchr(description, '|');
      char* second_bar = first_bar != nullptr ? strchr(first_bar + 1, '|') : nullptr;
      // A description without two bars names an instance of this graph's own data: "cpu" gives
      // DEF:x0="stem.cpu.rrd":x:AVERAGE.
      if (second_bar == nullptr) {
        add(&command, "DEF:x%d=\"%s.%s.rrd\":x:%s LINE2:x%d#%s:%s\" ", k, stem.c_str(), description, cf, k,
            palette(k), legend);
        continue;
      }
      *first_bar = '\0';
      *second_bar = '\0';
      const char* series_device = description;
      std::string series_instance = first_bar + 1;
      std::string source = second_bar + 1;
      // "r3|2|in" reads source in of r3.2.rrd, and the source must be one of the four interface
      // sources. "r3|disk|root" joins the source into the instance and reads source x of
      // r3.disk.root.rrd.
      if (is_integer(series_instance.c_str())) {
        if (source != "in" && source != "out" && source != "inerr" && source != "outerr") {
          printf("Incorrect instance '%s' specified (in,out,inerr,outerr)<br>'%s|%s|%s' Ignored<br>",
                 source.c_str(), series_device, series_instance.c_str(), source.c_str());
          continue;
        }
      } else {
        series_instance += '.';
        series_instance += source;
        source.assign(1, 'x');
      }
      // The existence check uses rrddd as it stands, while the DEF element below uses file_stem
      // with its escaped drive colon.
      std::string path = std::string(text_or_empty(settings.rrddd)) + series_device + path_separator +
                         series_device + "." + series_instance + ".rrd";
      struct stat info;
      // A missing file drops only this series; the graph is still drawn with the rest.
      if (stat(path.c_str(), &info) != 0) {
        printf("Data File '%s' not found. Ignored in graph<br>", path.c_str());
        continue;
      }
      add(&command, "%sDEF:x%d=\"%s.%s.rrd\":%s:%s LINE2:x%d#%s:%s\" ", "", k, file_stem(series_device).c_str(),
          series_instance.c_str(), source.c_str(), cf, k, palette(k), legend);
    }
  }
  // Custom graphs always print their argument vector when debugging is on.
  run_command(&command, image.c_str(), true, &area, width, height);
  free(buffer);
}
