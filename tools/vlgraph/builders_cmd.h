// The subcommands of vlgraph that draw through the graph command builders, with the
// settings of vantrell.cfg:
//
//   vlgraph interface [--cf FUNCTION] DEVICE INSTANCE TYPE PERIOD [REFERENCE]
//     the standard graphs of a device instance of entry type TYPE, over the span of its
//     round-robin file (read with last_info); one set per consolidation function of the
//     file (AVERAGE, MIN, MAX), or only FUNCTION.
//   vlgraph custom [--cf FUNCTION] [--reference VALUE] DEVICE INSTANCE NAME PERIOD LABEL
//                  SERIES LEGEND [SERIES LEGEND...]
//   vlgraph custom [--cf FUNCTION] [--reference VALUE] --bands DEVICE INSTANCE NAME PERIOD
//                  LABEL MAX-LEGEND AVG-LEGEND MIN-LEGEND
//     one graph of the given series, or of the min/avg/max band of one file.
//
// Each prints the path of every image drawn, the interface graphs with the values of their
// PRINT elements below it. Exit status 0 when every graph was drawn; 1 after a usage error,
// when the round-robin file cannot be queried, or when a graph could not be drawn (then
// "Could not draw PATH" and "ERROR: " with the engine's reason go to the standard error
// stream).
#pragma once

// argv[0] is the subcommand's name.
int interface_command(int argc, char** argv);
int custom_command(int argc, char** argv);
