// sonarbox: makes a Cisco router ping a list of targets and reports loss and round-trip
// times as a web page (run as a CGI program) or records them into round-robin files.
#include "tools/sonarbox/report.h"

int main(int argc, char** argv) { return sonarbox_main(argc, argv); }
