// Graph commands over the round-robin files that the conversion fills: the standard graphs
// of a device instance (traffic, errors, CPU load), graphs of series chosen by the caller,
// and the splitting of a command text into the graph engine's argument vector.
//
// The builders write a command in the graph engine's language into a buffer of
// graph_command_size bytes, split it and hand the vector to the graph engine, which draws
// the PNG image. Their time range ends now and starts step x rows x the period's
// multiplier earlier, with step and rows from the conversion state (collect/convert.h):
// run last_info on the device instance first to take them from its round-robin file.
//
// Images: webdir + device + "-/" + device + "." + instance + ... + ".png", so the images of
// a device lie in the folder "device-" inside webdir (the folder must exist).
//
// Result area: the builders copy the texts of the engine's PRINT results of every command
// they run into the caller's area, in order, each followed by a terminator, and put an
// empty text after the last one while room is left (so an area whose first text is empty
// holds no result). A text that does not fit is cut at the end of the area; the ones after
// it are dropped. The builders return nothing: a command the engine refuses leaves the
// engine's error text set (rrd/rrd.h) and copies no result.
#pragma once

#include <cstddef>
#include <ctime>

// A command text is built in a buffer of this many bytes.
constexpr size_t graph_command_size = 10000;
// A command is split into at most this many arguments.
constexpr int graph_argument_limit = 500;
// Custom graphs draw at most this many series (one colour of the palette each).
constexpr int graph_series_limit = 54;
// Legends of custom series are cut to this many characters once their colons are escaped;
// series descriptions to graph_description_limit characters.
constexpr size_t graph_legend_limit = 127;
constexpr size_t graph_description_limit = 255;

// Periods: 0 "day", 1 "week", 2 "month", 3 "year", each covering step x rows x 1, 6, 24 or
// 288 seconds.
constexpr int graph_period_count = 4;
extern const char* const graph_period_names[graph_period_count];
extern const int graph_period_multipliers[graph_period_count];

// Image name suffix of the consolidation the last builder call drew: "" (AVERAGE), "-min"
// or "-max". Process-wide; set by every builder call that got its command buffer.
extern const char* graph_image_suffix;

// The consolidation function and image name suffix of a consolidation mask: the highest of
// bits 0 (AVERAGE, ""), 1 (MIN, "-min") and 2 (MAX, "-max") that is set; AVERAGE when none
// of them is.
const char* graph_consolidation(int cf_mask, const char** suffix);

// Splits command in place into arguments and stores them in argv, followed by a null
// entry; argv has room for argv_size entries, so at most argv_size - 1 arguments are
// stored and the rest of the text is passed over. Bytes 1 to 32 separate arguments; inside
// an argument only a blank outside double quotes ends it, and every '"' toggles the
// quoting (which carries over from one argument to the next) and is dropped:
// AREA:in#00FF00:"In Octets" becomes AREA:in#00FF00:In Octets. With diagnostics on
// (debugprt) each argument is printed on a line of its own. Returns the count.
int split_graph_arguments(char** argv, int argv_size, char* command);

// Draws the standard graphs of a device instance of entry type type (device files):
//   type 3: two-channel traffic and two-channel errors, the sums of channels n+1 and n+2
//           (n: instance read as a number), each channel counting as 0 where unknown
//   type 2: CPU load
//   type 0: traffic, then errors
//   other:  traffic
// Images: ...instance + "-" + period name + suffix + ".png"; errors end in "-err.png".
// reference is drawn as a red reference line in the traffic and CPU graphs, also when 0.
// period is 0 to 3; cf_mask picks the consolidation (graph_consolidation). *width and
// *height are set to 10 first and then to the size of the last image drawn. Messages:
// "No space to allocate tmp\n" (nothing drawn), "Unknown graph period %d\n" (period out of
// range: nothing drawn), "Graph command too long: %s not drawn\n" (with the image path).
void build_interface_graphs(char* results, size_t results_size, const char* device, const char* instance,
                            int type, long reference, int period, int cf_mask, int* width, int* height);

// Draws one graph of several series into ...instance + name_part + "-" + period name +
// suffix + ".png", with vertical_label on the value axis and a reference line when
// reference is not 0.
//   series_count < 0: a band of the round-robin file rrddd + data device + "/" + data
//     device + "." + instance + ".rrd" with the sources min, avg and max, drawn as three
//     areas (max, avg, min) with the legends series[0] (max), series[1] (avg) and
//     series[2] (min). When instance holds a '|' the data device is the text before it and
//     the instance the text after it; otherwise the data device is device.
//   series_count >= 0: series holds that many pairs of description and legend, each drawn
//     as a line in palette colour k (k from 0, at most graph_series_limit series). A
//     description "sub" is the sub-instance file stem.sub.rrd of the device instance, with
//     the source x; "dev|inst|source" names another file: with a numeric inst the source
//     must be in, out, inerr or outerr, otherwise the file is dev.inst.source.rrd with the
//     source x. Such a series is left out, keeping its colour, with the messages
//     "Incorrect instance '%s' specified (in,out,inerr,outerr)<br>'%s|%s|%s' Ignored<br>"
//     or "Data File '%s' not found. Ignored in graph<br>".
// Legends start with a '"' (the command closes it), so that blanks stay in the legend.
// *width and *height as for build_interface_graphs; the same messages for a missing
// buffer, a bad period and a command too long.
void build_custom_graph(char* results, size_t results_size, const char* device, const char* instance,
                        const char* name_part, int series_count, const char* const* series, long reference,
                        int period, const char* vertical_label, int cf_mask, int* width, int* height);

// ---- Replaceable services (tests, and callers that watch each engine call) ---------------

using graph_engine_function = int (*)(int argc, char** argv, char*** print_results, int* width, int* height);
// The engine the builders call; graph_engine (graph/graph.h) unless replaced. A
// replacement hands back its PRINT results the same way (malloc'd texts in a malloc'd,
// null-ended list; the builders release them with free).
extern graph_engine_function graph_builder_engine;
// The present time as the builders see it; time(nullptr) unless replaced.
extern time_t (*graph_builder_clock)();
// Allocation of the command buffer; malloc unless replaced.
extern void* (*graph_builder_allocate)(size_t size);
