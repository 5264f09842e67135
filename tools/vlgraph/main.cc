// vlgraph: draws graphs of round-robin files for operators.
//
//   vlgraph draw ARG...   runs the graph engine on {"graph", ARG...} and prints the
//                         results of the PRINT elements, one a line.
//
// Run by a web server as a CGI program (QUERY_STRING set) it answers with the graph page
// behind the web login instead (tools/vlgraph/cgi_page.h).
//
// Exit status: 0 on success; 1 for a usage error or when the engine fails (its message
// goes to the standard error stream as "ERROR: ...").
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "graph/graph.h"
#include "tools/vlgraph/cgi_page.h"
#include "rrd/rrd.h"
#include "tools/vlgraph/builders_cmd.h"

namespace {

int draw_command(int argc, char** argv) {
  // argv[0] is "draw": the engine's vector is {"graph", ARG...}.
  std::vector<char*> vector;
  char command_word[] = "graph";
  vector.push_back(command_word);
  for (int i = 1; i < argc; ++i) vector.push_back(argv[i]);
  vector.push_back(nullptr);
  char** results = nullptr;
  int width = 0;
  int height = 0;
  opterr = 0;
  optind = 0;
  if (graph_engine(argc, vector.data(), &results, &width, &height) != 0) {
    error_text_report(stderr);
    return 1;
  }
  for (char** r = results; r != nullptr && *r != nullptr; ++r) printf("%s\n", *r);
  free_graph_results(results);
  return 0;
}

struct subcommand {
  const char* name;
  int (*run)(int argc, char** argv);  // argv[0] is the subcommand's name
  const char* usage;
};

const subcommand subcommands[] = {
    {"draw", draw_command, "draw IMAGE [OPTION...] ELEMENT...   (graph command)"},
    {"interface", interface_command, "interface [--cf CF] DEVICE INSTANCE TYPE PERIOD [REFERENCE]   (standard graphs)"},
    {"custom", custom_command, "custom [--cf CF] [--reference VALUE] [--bands] DEVICE INSTANCE NAME PERIOD LABEL TEXT..."},
};

void usage() {
  fprintf(stderr, "usage:\n");
  for (const subcommand& s : subcommands) fprintf(stderr, "  vlgraph %s\n", s.usage);
}

}  // namespace

int main(int argc, char** argv) {
  // Run by a web server: the graph page behind the login.
  if (getenv("QUERY_STRING") != nullptr) return cgi_page_main(argc, argv);
  if (argc < 2) {
    usage();
    return 1;
  }
  for (const subcommand& s : subcommands) {
    if (strcmp(argv[1], s.name) == 0) return s.run(argc - 1, argv + 1);
  }
  usage();
  return 1;
}
