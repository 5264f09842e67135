// The graph engine: draws a PNG graph of round-robin data from a command given as an
// argument vector, and hands back the values of the command's PRINT elements.
//
// The command language (elements, options, time expressions) is described in
// graph/command.h and rrd/timeexpr.h. Example vector:
//   {"graph", "/var/www/r1-/r1.3-day.png", "-a", "PNG", "--start", "1765000000",
//    "DEF:in=/rrd/r1/r1.3.rrd:in:AVERAGE", "-vBits/Second", "AREA:in#00FF00:In Octets",
//    "PRINT:in:MAX:%lf"}
#pragma once

// Runs the command in argv (argv[0] "graph", the first non-option argument the image
// path). Like the round-robin engine's operations it parses its options with getopt_long
// (the caller sets opterr and then optind to 0 first; the engine resets them too) and may
// reorder argv.
//
// On success returns 0, writes the image, and sets *width and *height to the image's size
// in pixels. When the command has PRINT elements, *print_results is a malloc'd array of
// malloc'd texts, one per PRINT element in order, ended by a null entry; the caller
// releases each text and then the array with free() (or calls free_graph_results). When
// it has none, *print_results is null.
//
// On failure returns -1 with the error text set (rrd/rrd.h), writes no image (an existing
// file of that name is left as it was), leaves *width and *height unchanged and sets
// *print_results to null.
int graph_engine(int argc, char** argv, char*** print_results, int* width, int* height);

// Releases a PRINT result list handed out by graph_engine (null is allowed).
void free_graph_results(char** print_results);
