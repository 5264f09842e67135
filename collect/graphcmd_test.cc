// The graph command builders against a recording engine: the argument vectors they hand
// over, the result area they fill, and their messages.
#include "collect/graphcmd.h"

#include <getopt.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "collect/convert.h"
#include "collect/graphcmd_test_util.h"
#include "common/security.h"
#include "common/settings.h"
#include "common/test_support.h"

namespace {

using strings = std::vector<std::string>;

// With the fixture's 300-second step and 360 rows a day graph starts 108000 seconds before this,
// at 1799892000, and a week graph at 1799352000.
constexpr time_t now = 1800000000;

// What the recording engine saw and what it answers.
struct engine_call {
  strings argv;
  // opterr and optind as they stood when the engine was entered; the fixture sets them to 1 and 5,
  // so 0 here shows the builders reset them before each call.
  int opterr_seen;
  int optind_seen;
};
// Kept at namespace scope because the engine is a plain function pointer and cannot carry state of
// its own.
std::vector<engine_call> calls;
std::vector<int> failing_calls;  // indexes of the calls that answer -1

// Records the vector; answers one result "cC-pP" per PRINT element (C the call, P the
// element), and an image size of 600 + C by 200 + C.
int recording_engine(int argc, char** argv, char*** print_results, int* width, int* height) {
  engine_call call{strings(argv, argv + argc), opterr, optind};
  const int index = int(calls.size());
  calls.push_back(call);
  *print_results = nullptr;
  for (int failing : failing_calls) {
    if (failing == index) return -1;
  }
  strings results;
  for (const std::string& a : call.argv) {
    // rfind at position 0 tests for the prefix; P counts the PRINT elements seen so far, so a
    // call's results are numbered from p0.
    if (a.rfind("PRINT:", 0) == 0) results.push_back("c" + std::to_string(index) + "-p" + std::to_string(results.size()));
  }
  if (!results.empty()) {
    char** list = static_cast<char**>(malloc((results.size() + 1) * sizeof(char*)));
    for (size_t i = 0; i < results.size(); ++i) list[i] = strdup(results[i].c_str());
    list[results.size()] = nullptr;
    *print_results = list;
  }
  *width = 600 + index;
  *height = 200 + index;
  return 0;
}

time_t fixed_clock() { return now; }
void* no_memory(size_t) { return nullptr; }

// The PRINT elements that follow a command's series: MAX, AVERAGE and LAST of each series in
// order; a null second series adds none.
strings prints(const char* first, const char* second) {
  strings p;
  for (const char* series : {first, second}) {
    if (series == nullptr) continue;
    for (const char* cf : {"MAX", "AVERAGE", "LAST"}) p.push_back(std::string("PRINT:") + series + ":" + cf + ":%lf");
  }
  return p;
}

strings concat(strings a, const strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class GraphCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = settings;
    settings.webdir = "/www/";
    settings.rrddd = "/rrd/";
    settings.graph_parms = "";
    settings.debugprt = "0";
    // Step and row count as last_info would leave them; a day therefore spans 300 x 360 x 1
    // seconds.
    settings.sample_interval = 300;
    settings.PrimaryDataPts = 360;
    // The palette is process-wide and one test overwrites entries, so it is reset before and after
    // each test.
    reset_colour_palette();
    calls.clear();
    failing_calls.clear();
    saved_engine_ = graph_builder_engine;
    saved_clock_ = graph_builder_clock;
    graph_builder_engine = recording_engine;
    graph_builder_clock = fixed_clock;
    // Non-zero values, so the engine can show that the builders set both to 0 before each call.
    opterr = 1;
    optind = 5;
    // Filled with 'Q', so an empty results() proves the builders wrote an empty first text rather
    // than leaving the area alone.
    memset(area_, 'Q', sizeof area_);
  }
  void TearDown() override {
    settings = saved_;
    reset_colour_palette();
    graph_builder_engine = saved_engine_;
    graph_builder_clock = saved_clock_;
    // Restores the allocator that the refusal test replaces with no_memory.
    graph_builder_allocate = malloc;
  }

  // Defaults: reference 7000000, the day period and mask 1 (AVERAGE).
  void interface(const char* instance, int type, long reference = 7000000, int period = 0, int mask = 1) {
    build_interface_graphs(area_, sizeof area_, "r1", instance, type, reference, period, mask, &width_, &height_);
  }
  strings results() const { return area_texts(area_, sizeof area_); }

  settings_record saved_;
  graph_engine_function saved_engine_ = nullptr;
  time_t (*saved_clock_)() = nullptr;
  char area_[4096];
  int width_ = 0;
  int height_ = 0;
};

TEST_F(GraphCommandTest, SplitsCommandTexts) {
  struct split_case {
    const char* text;
    strings arguments;
  } cases[] = {
      {"graph -v\"Bits/Second\" AREA:in#00FF00:\"In Octets\"", {"graph", "-vBits/Second", "AREA:in#00FF00:In Octets"}},
      {"  \t\n\x01 a   b ", {"a", "b"}},
      {"a\tb c", {"a\tb", "c"}},  // only a blank ends an argument
      {"\"\"", {""}},
      {"a\" b \"c d", {"a b c", "d"}},
      {"x\"y z", {"xy z"}},  // an unclosed quote holds the rest together
      {"LINE2:x0#0000FF:\"Port 2\\: up\" ", {"LINE2:x0#0000FF:Port 2\\: up"}},
      {"", {}},
      {"   ", {}},
  };
  for (const split_case& c : cases) {
    std::string text = c.text;
    // Eight entries hold at most seven arguments plus the null entry, more than any case needs.
    char* argv[8];
    int argc = split_graph_arguments(argv, 8, text.data());
    EXPECT_EQ(strings(argv, argv + argc), c.arguments) << c.text;
    EXPECT_EQ(argv[argc], nullptr) << c.text;
  }
}

TEST_F(GraphCommandTest, SplitStopsWhenTheVectorIsFullAndPrintsArgumentsWithDiagnostics) {
  std::string text = "a b c d";
  char* argv[3];
  // A vector of 3 entries takes two arguments; "c d" is passed over and argv[2] is the null entry.
  EXPECT_EQ(split_graph_arguments(argv, 3, text.data()), 2);
  EXPECT_STREQ(argv[0], "a");
  EXPECT_STREQ(argv[1], "b");
  EXPECT_EQ(argv[2], nullptr);

  settings.debugprt = "1";
  std::string debug_text = "graph \"x y\" z";
  test_support::capture out;
  EXPECT_EQ(split_graph_arguments(argv, 3, debug_text.data()), 2);
  // Only the stored arguments are printed; "z" does not fit the vector and does not appear.
  EXPECT_EQ(out.out(), "graph\nx y\n");
}

TEST_F(GraphCommandTest, Type0DrawsTrafficThenErrors) {
  interface("3", 0);
  const strings head = {"graph", "/www/r1-/r1.3-day.png", "-a", "PNG", "--start", "1799892000"};
  // Traffic draws the reference as a red HRULE, in as a green area and out as a blue line, each
  // after a -v label.
  const strings traffic = concat(concat(head, {"DEF:in=/rrd/r1/r1.3.rrd:in:AVERAGE",
                                               "DEF:out=/rrd/r1/r1.3.rrd:out:AVERAGE", "-vBits/Second",
                                               "HRULE:7000000#F00000", "AREA:in#00FF00:In Octets",
                                               "LINE2:out#0000FF:Out Octets"}),
                                 prints("in", "out"));
  // The errors command reads inerr and outerr into the same names in and out and has no reference
  // line.
  const strings errors =
      concat({"graph", "/www/r1-/r1.3-day-err.png", "-a", "PNG", "--start", "1799892000",
              "DEF:in=/rrd/r1/r1.3.rrd:inerr:AVERAGE", "DEF:out=/rrd/r1/r1.3.rrd:outerr:AVERAGE", "-vErrors/Period",
              "AREA:in#FFFF00:In Errors", "LINE1:out#FF00FF:Out Errors"},
             prints("in", "out"));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, traffic);
  EXPECT_EQ(calls[1].argv, errors);
  for (const engine_call& call : calls) {
    EXPECT_EQ(call.opterr_seen, 0);
    EXPECT_EQ(call.optind_seen, 0);
  }
  // Results of both commands follow each other in call order.
  EXPECT_EQ(results(), strings({"c0-p0", "c0-p1", "c0-p2", "c0-p3", "c0-p4", "c0-p5", "c1-p0", "c1-p1", "c1-p2",
                                "c1-p3", "c1-p4", "c1-p5"}));
  // The size is that of the second call, the last image drawn.
  EXPECT_EQ(width_, 601);
  EXPECT_EQ(height_, 201);
}

TEST_F(GraphCommandTest, Type2DrawsCpuWithTheReferenceLineAlsoAtZero) {
  interface("cpu", 2, 0);
  ASSERT_EQ(calls.size(), 1u);
  // With reference 0 the CPU graph still has HRULE:0; the AREA element carries no legend.
  EXPECT_EQ(calls[0].argv, concat({"graph", "/www/r1-/r1.cpu-day.png", "-a", "PNG", "--start", "1799892000",
                                   "DEF:in=/rrd/r1/r1.cpu.rrd:in:AVERAGE", "-vCPU Utilisation", "HRULE:0#F00000",
                                   "LINE2:in#0000FF:CPU", "AREA:in#00FF00"},
                                  prints("in", nullptr)));
  EXPECT_EQ(results(), strings({"c0-p0", "c0-p1", "c0-p2"}));
}

TEST_F(GraphCommandTest, Type3AddsChannelsNPlus1AndNPlus2) {
  interface("4", 3);
  ASSERT_EQ(calls.size(), 2u);
  const strings defs_traffic = {"DEF:in1=/rrd/r1/r1.5.rrd:in:AVERAGE", "DEF:out1=/rrd/r1/r1.5.rrd:out:AVERAGE",
                                "DEF:in2=/rrd/r1/r1.6.rrd:in:AVERAGE", "DEF:out2=/rrd/r1/r1.6.rrd:out:AVERAGE"};
  const strings defs_errors = {"DEF:in1=/rrd/r1/r1.5.rrd:inerr:AVERAGE", "DEF:out1=/rrd/r1/r1.5.rrd:outerr:AVERAGE",
                               "DEF:in2=/rrd/r1/r1.6.rrd:inerr:AVERAGE", "DEF:out2=/rrd/r1/r1.6.rrd:outerr:AVERAGE"};
  // In RPN, in1,UN,0,in1,IF gives 0 where in1 is unknown and in1 otherwise; the two channel values
  // are then added.
  const strings cdefs = {"CDEF:in=in1,UN,0,in1,IF,in2,UN,0,in2,IF,+", "CDEF:out=out1,UN,0,out1,IF,out2,UN,0,out2,IF,+"};
  EXPECT_EQ(calls[0].argv,
            concat(concat(concat(concat({"graph", "/www/r1-/r1.4-day.png", "-a", "PNG", "--start", "1799892000"},
                                        defs_traffic),
                                 cdefs),
                          {"-vBits/Second", "HRULE:7000000#F00000", "AREA:in#00FF00:In Octets",
                           "LINE2:out#0000FF:Out Octets"}),
                   prints("in", "out")));
  EXPECT_EQ(calls[1].argv,
            concat(concat(concat(concat({"graph", "/www/r1-/r1.4-day-err.png", "-a", "PNG", "--start", "1799892000"},
                                        defs_errors),
                                 cdefs),
                          {"-vErrors/Period", "AREA:in#FFFF00:In Errors", "LINE1:out#FF00FF:Out Errors"}),
                   prints("in", "out")));
}

TEST_F(GraphCommandTest, TypesChooseTheirGraphs) {
  struct type_case {
    int type;
    const char* instance;
    strings images;
  } cases[] = {
      {0, "3", {"/www/r1-/r1.3-day.png", "/www/r1-/r1.3-day-err.png"}},
      {1, "3", {"/www/r1-/r1.3-day.png"}},
      {2, "1", {"/www/r1-/r1.1-day.png"}},
      {3, "-2", {"/www/r1-/r1.-2-day.png", "/www/r1-/r1.-2-day-err.png"}},
      {7, "3", {"/www/r1-/r1.3-day.png"}},
      {-1, "temp.4", {"/www/r1-/r1.temp.4-day.png"}},
  };
  for (const type_case& c : cases) {
    calls.clear();
    interface(c.instance, c.type);
    strings images;
    for (const engine_call& call : calls) images.push_back(call.argv[1]);
    EXPECT_EQ(images, c.images) << "type " << c.type;
    if (c.type == 3) {
      EXPECT_EQ(calls[0].argv[6], "DEF:in1=/rrd/r1/r1.-1.rrd:in:AVERAGE");
    }
  }
}

TEST_F(GraphCommandTest, PeriodAndMaskChooseRangeFunctionAndSuffix) {
  // A file of 60-second steps and 600 rows, as last_info would leave it.
  settings.sample_interval = 60;
  settings.PrimaryDataPts = 600;
  struct period_case {
    int period;
    int mask;
    const char* image;
    long start;
    const char* def;
    const char* suffix;
  } cases[] = {
      {0, 1, "/www/r1-/r1.3-day.png", now - 36000, "DEF:in=/rrd/r1/r1.3.rrd:in:AVERAGE", ""},
      {1, 2, "/www/r1-/r1.3-week-min.png", now - 36000 * 6, "DEF:in=/rrd/r1/r1.3.rrd:in:MIN", "-min"},
      {2, 4, "/www/r1-/r1.3-month-max.png", now - 36000 * 24, "DEF:in=/rrd/r1/r1.3.rrd:in:MAX", "-max"},
      {3, 5, "/www/r1-/r1.3-year-max.png", now - 36000L * 288, "DEF:in=/rrd/r1/r1.3.rrd:in:MAX", "-max"},
      {0, 3, "/www/r1-/r1.3-day-min.png", now - 36000, "DEF:in=/rrd/r1/r1.3.rrd:in:MIN", "-min"},
      {0, 15, "/www/r1-/r1.3-day-max.png", now - 36000, "DEF:in=/rrd/r1/r1.3.rrd:in:MAX", "-max"},
      {0, 8, "/www/r1-/r1.3-day.png", now - 36000, "DEF:in=/rrd/r1/r1.3.rrd:in:AVERAGE", ""},
  };
  for (const period_case& c : cases) {
    calls.clear();
    // A marker value, so each case shows that the builder set the suffix itself.
    graph_image_suffix = "unset";
    interface("3", 1, 7000000, c.period, c.mask);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv[1], c.image);
    EXPECT_EQ(calls[0].argv[5], std::to_string(c.start)) << c.image;
    EXPECT_EQ(calls[0].argv[6], c.def);
    EXPECT_STREQ(graph_image_suffix, c.suffix);
  }
}

TEST_F(GraphCommandTest, DriveLetterColonIsEscapedInDefFilesOnly) {
  struct stem_case {
    const char* rrddd;
    const char* def;
  } cases[] = {
      {"C:/rrd/", "DEF:in=C\\:/rrd/r1/r1.3.rrd:in:AVERAGE"},
      {"/rrd:x/", "DEF:in=/rrd:x/r1/r1.3.rrd:in:AVERAGE"},
      {"", "DEF:in=r1/r1.3.rrd:in:AVERAGE"},
  };
  for (const stem_case& c : cases) {
    calls.clear();
    settings.rrddd = c.rrddd;
    interface("3", 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv[6], c.def);
    // The image path takes no part in the escaping.
    EXPECT_EQ(calls[0].argv[1], "/www/r1-/r1.3-day.png");
  }
}

// Traffic uses palette entries 2 (in area) and 0 (out line), errors 3 and 4, CPU 0 for the line
// and 2 for the area; entry 1 is left unused.
TEST_F(GraphCommandTest, PaletteAndGraphParmsReachTheCommands) {
  colour_palette[0] = "111111";
  colour_palette[2] = "222222";
  colour_palette[3] = "333333";
  colour_palette[4] = "444444";
  settings.graph_parms = "--width 800 -t \"Core router\"";
  interface("3", 0);
  ASSERT_EQ(calls.size(), 2u);
  // graph_parms is split with the command and comes right after "-a PNG", its quoted title kept as
  // one argument; the four extra elements shift DEF to 10 and the area to 14.
  EXPECT_EQ(strings(calls[0].argv.begin() + 2, calls[0].argv.begin() + 8),
            strings({"-a", "PNG", "--width", "800", "-t", "Core router"}));
  EXPECT_EQ(calls[0].argv[14], "AREA:in#222222:In Octets");
  EXPECT_EQ(calls[0].argv[15], "LINE2:out#111111:Out Octets");
  EXPECT_EQ(calls[1].argv[13], "AREA:in#333333:In Errors");
  EXPECT_EQ(calls[1].argv[14], "LINE1:out#444444:Out Errors");
  calls.clear();
  interface("cpu", 2);
  EXPECT_EQ(calls[0].argv[13], "LINE2:in#111111:CPU");
  EXPECT_EQ(calls[0].argv[14], "AREA:in#222222");
}

TEST_F(GraphCommandTest, DiagnosticsPrintTheVectorOfCpuAndCustomGraphsOnly) {
  settings.debugprt = "1";
  {
    test_support::capture out;
    interface("cpu", 2);
    // CPU commands print every element as "argc N=..." before the engine call.
    EXPECT_NE(out.out().find("argc 0=graph\nargc 1=/www/r1-/r1.cpu-day.png\n"), std::string::npos);
  }
  {
    test_support::capture out;
    interface("3", 1);
    EXPECT_EQ(out.out().find("argc "), std::string::npos);
    // The traffic command prints only the arguments one per line, as the splitter does with
    // diagnostics on.
    EXPECT_EQ(out.out().find("graph\n/www/r1-/r1.3-day.png\n"), 0u);
  }
  {
    const char* series[] = {"2", "\"Two"};
    test_support::capture out;
    build_custom_graph(area_, sizeof area_, "r1", "9", "-x", 1, series, 0, 0, "Units", 1, &width_, &height_);
    EXPECT_NE(out.out().find("argc 0=graph\n"), std::string::npos);
  }
}

TEST_F(GraphCommandTest, AFailedCommandCopiesNoResultsAndTheNextOneGoesOn) {
  // The first command fails, so only the second one's results are copied and its size, 601, is
  // kept.
  failing_calls = {0};
  interface("3", 0);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(results(), strings({"c1-p0", "c1-p1", "c1-p2", "c1-p3", "c1-p4", "c1-p5"}));
  EXPECT_EQ(width_, 601);

  failing_calls = {0, 1};
  calls.clear();
  interface("3", 0);
  // Both fail: the area holds only the empty first text and the sizes stay at 10.
  EXPECT_EQ(results(), strings());
  EXPECT_EQ(width_, 10);
  EXPECT_EQ(height_, 10);
}

TEST_F(GraphCommandTest, ResultAreaIsNeverOverrun) {
  struct area_case {
    size_t size;
    strings texts;
  } cases[] = {
      {0, {}},
      {1, {}},
      {4, {"c0-"}},
      {12, {"c0-p0", "c0-p1"}},
      {13, {"c0-p0", "c0-p1"}},
      {14, {"c0-p0", "c0-p1", "c"}},
  };
  for (const area_case& c : cases) {
    calls.clear();
    // Eight 'Z' bytes past the given size catch any write beyond it.
    std::vector<char> area(c.size + 8, 'Z');
    build_interface_graphs(area.data(), c.size, "r1", "3", 1, 0, 0, 1, &width_, &height_);
    EXPECT_EQ(area_texts(area.data(), c.size), c.texts) << c.size;
    EXPECT_EQ(std::string(area.data() + c.size, 8), "ZZZZZZZZ") << c.size;
  }
  calls.clear();
  // A null area of size 0 is accepted and the command is still drawn.
  build_interface_graphs(nullptr, 0, "r1", "3", 1, 0, 0, 1, &width_, &height_);
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(GraphCommandTest, NoBufferOrBadPeriodDrawsNothing) {
  struct refusal_case {
    bool no_memory;
    int period;
    const char* message;
  } cases[] = {
      {true, 0, "No space to allocate tmp\n"},
      {false, 4, "Unknown graph period 4\n"},
      {false, -1, "Unknown graph period -1\n"},
  };
  for (const refusal_case& c : cases) {
    graph_builder_allocate = c.no_memory ? no_memory : malloc;
    const char* series[] = {"\"a", "\"b", "\"c"};
    test_support::capture out;
    // Zeroed so the check below shows the builder wrote 10 even though it drew nothing.
    width_ = height_ = 0;
    interface("3", 0, 0, c.period);
    EXPECT_EQ(width_, 10);
    EXPECT_EQ(height_, 10);
    build_custom_graph(area_, sizeof area_, "r1", "3", "", -1, series, 0, c.period, "", 1, &width_, &height_);
    // Each builder prints the message once and calls no engine.
    EXPECT_EQ(out.out(), std::string(c.message) + c.message);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(results(), strings());
  }
}

TEST_F(GraphCommandTest, CustomBandsDrawMaxAvgMinAreas) {
  const char* legends[] = {"\"Worst case", "\"Mean", "\"Best case"};
  struct band_case {
    const char* instance;
    long reference;
    const char* label;
    strings expected;
  } cases[] = {
      {"Resp2.host",
       0,
       "Round trip ms",
       {"graph", "/www/r1-/r1.Resp2.host-rtt-week.png", "-a", "PNG", "--start", "1799352000", "-vRound trip ms",
        "DEF:max=/rrd/r1/r1.Resp2.host.rrd:max:AVERAGE", "AREA:max#00FF00:Worst case",
        "DEF:avg=/rrd/r1/r1.Resp2.host.rrd:avg:AVERAGE", "AREA:avg#FF0000:Mean",
        "DEF:min=/rrd/r1/r1.Resp2.host.rrd:min:AVERAGE", "AREA:min#0000FF:Best case"}},
      // The data may come from another device; the image stays with the graph's device.
      {"core|Resp2.host",
       250,
       "Round trip ms",
       {"graph", "/www/r1-/r1.Resp2.host-rtt-week.png", "-a", "PNG", "--start", "1799352000", "-vRound trip ms",
        "HRULE:250#F00000", "DEF:max=/rrd/core/core.Resp2.host.rrd:max:AVERAGE", "AREA:max#00FF00:Worst case",
        "DEF:avg=/rrd/core/core.Resp2.host.rrd:avg:AVERAGE", "AREA:avg#FF0000:Mean",
        "DEF:min=/rrd/core/core.Resp2.host.rrd:min:AVERAGE", "AREA:min#0000FF:Best case"}},
      // Without a label the option is left out: alone it would take the next element.
      {"h",
       0,
       "",
       {"graph", "/www/r1-/r1.h-rtt-week.png", "-a", "PNG", "--start", "1799352000",
        "DEF:max=/rrd/r1/r1.h.rrd:max:AVERAGE", "AREA:max#00FF00:Worst case", "DEF:avg=/rrd/r1/r1.h.rrd:avg:AVERAGE",
        "AREA:avg#FF0000:Mean", "DEF:min=/rrd/r1/r1.h.rrd:min:AVERAGE", "AREA:min#0000FF:Best case"}},
  };
  for (const band_case& c : cases) {
    calls.clear();
    build_custom_graph(area_, sizeof area_, "r1", c.instance, "-rtt", -1, legends, c.reference, 1, c.label, 1,
                       &width_, &height_);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, c.expected);
    EXPECT_EQ(results(), strings());
    // A single engine call, index 0, reports 600.
    EXPECT_EQ(width_, 600);
  }
}

TEST_F(GraphCommandTest, CustomSeriesKeepTheirColourSlotsWhenLeftOut) {
  test_support::temp_dir rrd;
  const std::string rrddd = rrd.path() + "/";
  settings.rrddd = rrddd.c_str();
  // Only the existence of these files is read, so any contents do; the sub-instance file
  // r1/r1.9.2.rrd is not created, yet its series is drawn.
  test_support::write_file(rrd / "r2/r2.5.rrd", "x");
  test_support::write_file(rrd / "r3/r3.temp.cpu.rrd", "x");
  const char* series[] = {
      "2",            "\"Port 2: uplink",    // sub-instance of the graph's own instance
      "r2|5|in",      "\"r2 in",             // another device's interface
      "r2|5|bogus",   "\"never drawn",       // numeric instance, source not an interface one
      "r3|temp|cpu",  "\"r3 temperature",    // generic variable of another device
      "r4|1|out",     "\"missing file",      // no such file
      "r2|5|outerr",  "\"r2 out errors",
  };
  test_support::capture out;
  // Mask 4 picks MAX for every DEF and adds "-max" to the image name.
  build_custom_graph(area_, sizeof area_, "r1", "9", "-mix", 6, series, 0, 0, "Various", 4, &width_, &height_);
  EXPECT_EQ(out.out(),
            "Incorrect instance 'bogus' specified (in,out,inerr,outerr)<br>'r2|5|bogus' Ignored<br>"
            "Data File '" + rrddd + "r4/r4.1.rrd' not found. Ignored in graph<br>");
  ASSERT_EQ(calls.size(), 1u);
  // Series 2 and 4 are left out, but x3 and x5 keep colour slots 3 and 5; the colon of "Port 2:
  // uplink" is escaped in the legend.
  EXPECT_EQ(calls[0].argv,
            strings({"graph", "/www/r1-/r1.9-mix-day-max.png", "-a", "PNG", "--start", "1799892000", "-vVarious",
                     "DEF:x0=" + rrddd + "r1/r1.9.2.rrd:x:MAX", "LINE2:x0#0000FF:Port 2\\: uplink",
                     "DEF:x1=" + rrddd + "r2/r2.5.rrd:in:MAX", "LINE2:x1#FF0000:r2 in",
                     "DEF:x3=" + rrddd + "r3/r3.temp.cpu.rrd:x:MAX", "LINE2:x3#FFFF00:r3 temperature",
                     "DEF:x5=" + rrddd + "r2/r2.5.rrd:outerr:MAX", "LINE2:x5#00FFFF:r2 out errors"}));
}

TEST_F(GraphCommandTest, CustomLegendsAndSeriesStayWithinTheirLimits) {
  // A legend is cut to 127 characters once escaped, never between '\' and ':'.
  const std::string long_legend = "\"" + std::string(200, 'a');
  // Escaped, this is '"', 125 'b', "\:c"; a cut at 127 would split "\:", so the backslash goes too
  // and only 125 'b' remain.
  const std::string colon_at_limit = "\"" + std::string(125, 'b') + ":c";
  std::vector<std::string> texts;
  for (int k = 0; k < 60; ++k) {
    texts.push_back(std::to_string(k));
    texts.push_back(k == 0 ? long_legend : k == 1 ? colon_at_limit : "\"s");
  }
  std::vector<const char*> series;
  for (const std::string& t : texts) series.push_back(t.c_str());
  build_custom_graph(area_, sizeof area_, "r1", "9", "", 60, series.data(), 0, 0, "Units", 1, &width_, &height_);
  ASSERT_EQ(calls.size(), 1u);
  const strings& argv = calls[0].argv;
  EXPECT_EQ(argv[8], "LINE2:x0#0000FF:" + std::string(126, 'a'));
  EXPECT_EQ(argv[10], "LINE2:x1#FF0000:" + std::string(125, 'b'));
  // At most one series per palette entry.
  EXPECT_EQ(argv.size(), 7u + 2 * graph_series_limit);
  EXPECT_EQ(argv.back(), "LINE2:x53#3F7F7F:s");
}

TEST_F(GraphCommandTest, CommandTooLongForTheBufferIsNotDrawn) {
  std::vector<std::string> texts;
  for (int k = 0; k < 50; ++k) {
    texts.push_back(std::string(200, 'd'));
    texts.push_back("\"" + std::string(100, 'l'));
  }
  std::vector<const char*> series;
  for (const std::string& t : texts) series.push_back(t.c_str());
  test_support::capture out;
  build_custom_graph(area_, sizeof area_, "r1", "9", "-big", 50, series.data(), 0, 0, "", 1, &width_, &height_);
  EXPECT_EQ(out.out(), "Graph command too long: /www/r1-/r1.9-big-day.png not drawn\n");
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(width_, 10);

  // Long settings reach the interface commands as well.
  const std::string parms(9990, 'p');
  settings.graph_parms = parms.c_str();
  test_support::capture out2;
  interface("3", 0);
  EXPECT_EQ(out2.out(),
            "Graph command too long: /www/r1-/r1.3-day.png not drawn\n"
            "Graph command too long: /www/r1-/r1.3-day-err.png not drawn\n");
  EXPECT_TRUE(calls.empty());
}

}  // namespace
