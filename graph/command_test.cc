/*
 * Tests the command parser together with the colour reader and the PRINT format checker. The cases
 * cover a full traffic command as the builders produce it, every option form, optional element
 * parts, and the exact error text for each refused input. The parse helper builds a
 * null-terminated argv over the test's own strings and clears the error text first, so each check
 * sees only its own message; error_text reads that message and clears it.
 */
#include "graph/command.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "graph/color.h"
#include "graph/print_format.h"
#include "rrd/rrd.h"

namespace {

// Parses a command given as texts; returns the engine's result.
int parse(std::vector<std::string> args, graph_command* command) {
  std::vector<char*> argv;
  // The pointers point into args, which lives until parse returns. The trailing nullptr matches
  // the argv that main receives.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  error_text_clear();
  return parse_graph_command(static_cast<int>(args.size()), argv.data(), command);
}

std::string error_text() {
  // error_text_get is called only when a text is present; otherwise the result is "".
  std::string text = error_text_present() ? error_text_get() : "";
  error_text_clear();
  return text;
}

TEST(ColorTest, ReadsSixAndEightDigitForms) {
  graph_color c{};
  ASSERT_EQ(parse_color("FF8000", &c), 0);
  EXPECT_DOUBLE_EQ(c.red, 1);
  // "80" is 128, so green is 128/255.
  EXPECT_DOUBLE_EQ(c.green, 128 / 255.0);
  EXPECT_DOUBLE_EQ(c.blue, 0);
  EXPECT_DOUBLE_EQ(c.alpha, 1);
  ASSERT_EQ(parse_color("00ff0080", &c), 0);
  EXPECT_DOUBLE_EQ(c.green, 1);
  EXPECT_DOUBLE_EQ(c.alpha, 128 / 255.0);
  // A leading '#' is refused because the element parser has already split it off. Seven or nine
  // digits fail the length check.
  for (const char* bad : {"", "FFF", "FF00G0", "#FF0000", "FF00000", "FF0000800"}) {
    EXPECT_EQ(parse_color(bad, &c), -1) << bad;
  }
}

TEST(PrintFormatTest, AcceptsOneFloatingConversionOnly) {
  for (const char* good : {"%lf", "%le", "%lg", "%.2lf", "%8.3lf Mbit", "max: %lf %%",
                           "%-+ 0#12.4lE", "%f", "%G"}) {
    error_text_clear();
    EXPECT_EQ(check_print_format(good), 0) << good << ": " << error_text();
  }
  // Each of these must fail with a message containing "bad PRINT format". They include empty and
  // conversion-free text, two conversions, non-floating and long double conversions, '*' and '$'
  // forms, large widths or precisions, and a bare '%' or "%l".
  for (const char* bad : {"", "no conversion", "%%", "%lf %lf", "%d", "%s", "%n", "%ld",
                          "%llf", "%*lf", "%123lf", "%.100lf", "%", "%l", "%5$lf", "%Lf"}) {
    error_text_clear();
    EXPECT_EQ(check_print_format(bad), -1) << bad;
    EXPECT_NE(error_text().find("bad PRINT format"), std::string::npos) << bad;
  }
  // Here print_format_max - 3 'x's plus "%lf" make exactly print_format_max characters, which is
  // accepted; one more 'x' is refused.
  std::string longest(print_format_max - 3, 'x');
  EXPECT_EQ(check_print_format((longest + "%lf").c_str()), 0);
  EXPECT_EQ(check_print_format((longest + "x%lf").c_str()), -1);
  error_text_clear();
}

TEST(PrintFormatTest, FormatsValuesAndCutsLongResults) {
  char out[print_result_size];
  format_print_value("%lf", 1.5, out, sizeof out);
  EXPECT_STREQ(out, "1.500000");
  format_print_value("%.1lf%%", 99.25, out, sizeof out);
  // 99.25 is exact in binary, so printf's ties-to-even rounding gives "99.2".
  EXPECT_STREQ(out, "99.2%");
  // The sign of -NAN is dropped, giving "nan" rather than "-nan".
  format_print_value("%lf", -NAN, out, sizeof out);
  EXPECT_STREQ(out, "nan");
  char small[6];
  // A 6-byte buffer holds 5 characters, so "123.000000" is cut to "123.0", and 5 is returned.
  EXPECT_EQ(format_print_value("%lf", 123.0, small, sizeof small), 5);
  EXPECT_STREQ(small, "123.0");
}

TEST(CommandTest, ReadsTheBuildersCommand) {
  // A traffic command as the graph command builders split it.
  graph_command c;
  // "-vBits/Second" is the attached-argument form of -v. The path is the first non-option, so it
  // is taken as the image path although elements follow it.
  ASSERT_EQ(parse({"graph", "/w/r1-/r1.3-day.png", "-a", "PNG", "--start", "1000000",
                   "DEF:in=C\\:\\rrd\\r1\\r1.3.rrd:in:AVERAGE",
                   "DEF:out=C\\:\\rrd\\r1\\r1.3.rrd:out:MAX", "-vBits/Second",
                   "HRULE:0#F00000", "AREA:in#00FF00:In Octets", "LINE2:out#0000FF:Out Octets",
                   "PRINT:in:MAX:%lf", "PRINT:out:LAST:%lf"},
                  &c),
            0)
      << error_text();
  EXPECT_EQ(c.image_path, "/w/r1-/r1.3-day.png");
  EXPECT_EQ(c.start_text, "1000000");
  EXPECT_EQ(c.end_text, "now");
  EXPECT_EQ(c.vertical_label, "Bits/Second");
  EXPECT_EQ(c.title, "r1.3-day");
  ASSERT_EQ(c.elements.size(), 7u);
  EXPECT_EQ(c.elements[0].kind, element_def);
  // "C\:" became "C:", while the other backslashes stay as they were.
  EXPECT_EQ(c.elements[0].file, "C:\\rrd\\r1\\r1.3.rrd");
  EXPECT_EQ(c.elements[0].source, "in");
  EXPECT_EQ(c.elements[0].cf, 0);
  // AVERAGE, MAX and LAST map to indices 0, 2 and 3.
  EXPECT_EQ(c.elements[1].cf, 2);
  EXPECT_EQ(c.elements[1].variable, 1);
  EXPECT_EQ(c.elements[2].kind, element_hrule);
  // "F0" is 240.
  EXPECT_DOUBLE_EQ(c.elements[2].color.red, 240 / 255.0);
  EXPECT_EQ(c.elements[3].kind, element_area);
  EXPECT_EQ(c.elements[3].legend, "In Octets");
  EXPECT_EQ(c.elements[4].kind, element_line);
  EXPECT_EQ(c.elements[4].line_width, 2);
  EXPECT_EQ(c.elements[4].variable, 1);
  EXPECT_EQ(c.elements[6].kind, element_print);
  EXPECT_EQ(c.elements[6].cf, 3);
  EXPECT_EQ(c.elements[6].format, "%lf");
}

TEST(CommandTest, ReadsOptionsInEveryForm) {
  graph_command c;
  // These use the "--width=700" form, a separate argument after -h, an image path after some
  // options, and "--vert" as a unique prefix of --vertical-label, which getopt_long accepts.
  ASSERT_EQ(parse({"graph", "-t", "Title: x", "--width=700", "-h", "300", "img.png", "-l",
                   "-10", "--upper-limit", "1e3", "--end", "start+1h", "-s", "1700000000",
                   "--vert", "CPU"},
                  &c),
            0)
      << error_text();
  EXPECT_EQ(c.image_path, "img.png");
  // Option values are not split at ':', so the title keeps its colon.
  EXPECT_EQ(c.title, "Title: x");
  EXPECT_EQ(c.width, 700);
  EXPECT_EQ(c.height, 300);
  EXPECT_TRUE(c.has_lower_limit);
  EXPECT_DOUBLE_EQ(c.lower_limit, -10);
  EXPECT_DOUBLE_EQ(c.upper_limit, 1000);
  EXPECT_EQ(c.start_text, "1700000000");
  EXPECT_EQ(c.end_text, "start+1h");
  EXPECT_EQ(c.vertical_label, "CPU");

  graph_command untitled;
  // An explicit empty title suppresses the name taken from the path. The second parse reuses the
  // command without -t, so the title comes from the file name again.
  ASSERT_EQ(parse({"graph", "C:\\web\\r1-\\r1.3-week-max.png", "--title="}, &untitled), 0);
  EXPECT_EQ(untitled.title, "");
  ASSERT_EQ(parse({"graph", "C:\\web\\r1-\\r1.3-week-max.png"}, &untitled), 0);
  EXPECT_EQ(untitled.title, "r1.3-week-max");

  // Texts beyond the limit are cut, not refused.
  graph_command cut;
  // A 1000-byte title is cut to graph_text_max, not refused.
  ASSERT_EQ(parse({"graph", "x.png", "-t", std::string(1000, 'T')}, &cut), 0);
  EXPECT_EQ(cut.title.size(), graph_text_max);
}

TEST(CommandTest, ReadsLegendsColoursAndOptionalParts) {
  graph_command c;
  ASSERT_EQ(parse({"graph", "x.png", "DEF:a=f.rrd:x:AVERAGE", "CDEF:b=a,8,*", "AREA:a",
                   "LINE1:b#00FF0080", "LINE3:b#123456:Ratio\\: 1\\:2",
                   "HRULE:-2.5#ABCDEF:limit", "PRINT:b:AVERAGE:avg\\: %.2lf"},
                  &c),
            0)
      << error_text();
  ASSERT_EQ(c.elements.size(), 7u);
  EXPECT_EQ(c.elements[1].kind, element_cdef);
  EXPECT_EQ(c.elements[1].variable, 1);
  // An AREA without a colour is still parsed and kept; it is only marked as having no colour.
  EXPECT_FALSE(c.elements[2].has_color);
  EXPECT_TRUE(c.elements[3].has_color);
  EXPECT_DOUBLE_EQ(c.elements[3].color.alpha, 128 / 255.0);
  EXPECT_EQ(c.elements[4].line_width, 3);
  // Each "\:" in the legend became ':' while splitting.
  EXPECT_EQ(c.elements[4].legend, "Ratio: 1:2");
  EXPECT_DOUBLE_EQ(c.elements[5].value, -2.5);
  EXPECT_EQ(c.elements[5].legend, "limit");
  EXPECT_EQ(c.elements[6].format, "avg: %.2lf");
}

TEST(CommandTest, RefusesBadCommandsWithClearMessages) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"graph", "x.png", "GPRINT:a:MAX:%lf"}, "unknown graph element 'GPRINT:a:MAX:%lf'"},
      {{"graph", "x.png", "LINE4:a#000000"}, "unknown graph element 'LINE4:a#000000'"},
      {{"graph", "x.png", "DEF:a=f.rrd:x:AVERAGE", "AREA:a#00GG00:x"},
       "bad colour '00GG00' in 'AREA:a#00GG00:x' (use RRGGBB or RRGGBBAA)"},
      {{"graph", "x.png", "HRULE:5#F00"}, "bad colour 'F00' in 'HRULE:5#F00' (use RRGGBB or RRGGBBAA)"},
      {{"graph", "x.png", "HRULE:5"}, "missing colour in 'HRULE:5'"},
      {{"graph", "x.png", "HRULE:five#FF0000"}, "bad value 'five' in 'HRULE:five#FF0000'"},
      {{"graph", "x.png", "AREA:a#FF0000"}, "unknown variable 'a' in 'AREA:a#FF0000'"},
      {{"graph", "x.png", "DEF:a=f.rrd:x:AVERAGE", "AREA:a:legend"},
       "legend without colour in 'AREA:a:legend'"},
      {{"graph", "x.png", "PRINT:a:MAX:%lf"}, "unknown variable 'a' in 'PRINT:a:MAX:%lf'"},
      {{"graph", "x.png", "DEF:a=f.rrd:x:AVERAGE", "PRINT:a:MEAN:%lf"},
       "unknown consolidation function 'MEAN'"},
      {{"graph", "x.png", "DEF:a=f.rrd:x:AVERAGE", "PRINT:a:MAX"},
       "bad element 'PRINT:a:MAX': use PRINT:name:function:format"},
      {{"graph", "x.png", "DEF:a=f.rrd:x:AVERAGE", "PRINT:a:MAX:%s"},
       "bad PRINT format '%s': only %% and one %lf, %le or %lg conversion are allowed"},
      {{"graph", "x.png", "DEF:a=f.rrd:x:SUM"}, "unknown consolidation function 'SUM'"},
      {{"graph", "x.png", "DEF:a=f.rrd:x"}, "bad element 'DEF:a=f.rrd:x': use DEF:name=file:source:function"},
      {{"graph", "x.png", "DEF:a:f.rrd:x:MAX"}, "bad element 'DEF:a:f.rrd:x:MAX': use DEF:name=file:source:function"},
      {{"graph", "x.png", "DEF:a=:x:MAX"}, "missing file name in 'DEF:a=:x:MAX'"},
      {{"graph", "x.png", "DEF:a b=f.rrd:x:MAX"},
       "bad variable name 'a b' in 'DEF:a b=f.rrd:x:MAX' (use a letter, then at most 28 letters, digits, '_' or '-')"},
      {{"graph", "x.png", "DEF:1e3=f.rrd:x:MAX"},
       "bad variable name '1e3' in 'DEF:1e3=f.rrd:x:MAX' (use a letter, then at most 28 letters, digits, '_' or '-')"},
      {{"graph", "x.png", "CDEF:" + std::string(30, 'n') + "=1"},
       "bad variable name '" + std::string(30, 'n') + "' in 'CDEF:" + std::string(30, 'n') +
           "=1' (use a letter, then at most 28 letters, digits, '_' or '-')"},
      {{"graph", "x.png", "DEF:MAX=f.rrd:x:MAX"},
       "variable name 'MAX' in 'DEF:MAX=f.rrd:x:MAX' is an operator of CDEF expressions"},
      {{"graph", "x.png", "DEF:a=f.rrd:x:MAX", "DEF:a=g.rrd:x:MAX"},
       "variable 'a' is defined twice ('DEF:a=g.rrd:x:MAX')"},
      {{"graph", "x.png", "CDEF:c=c,1,+"}, "unknown term 'c' in CDEF expression 'c,1,+'"},
      {{"graph", "x.png", "CDEF:c"}, "bad element 'CDEF:c': use CDEF:name=expression"},
      {{"graph", "x.png", "CDEF"}, "bad element 'CDEF': use CDEF:name=expression"},
      {{"graph", "x.png", "CDEF:c=1:2"}, "bad element 'CDEF:c=1:2': use CDEF:name=expression"},
      {{"graph", "x.png", "DEF"}, "bad element 'DEF': use DEF:name=file:source:function"},
      {{"graph", "x.png", "PRINT"}, "bad element 'PRINT': use PRINT:name:function:format"},
      {{"graph", "x.png", "HRULE"}, "bad element 'HRULE': use HRULE:value#colour[:legend]"},
      {{"graph", "x.png", "LINE1"}, "bad element 'LINE1': use LINE1:name[#colour[:legend]]"},
      {{"graph", "x.png", ""}, "unknown graph element ''"},
      {{"graph", "x.png", "-a", "GIF"}, "unsupported image format 'GIF' (only PNG)"},
      {{"graph", "x.png", "-w", "20"}, "width '20' is not a number of pixels from 160 to 4096"},
      {{"graph", "x.png", "-h", "3x"}, "height '3x' is not a number of pixels from 100 to 4096"},
      {{"graph", "x.png", "-u", "lots"}, "upper limit 'lots' is not a number"},
      {{"graph", "x.png", "-l", "5", "-u", "5"}, "lower limit 5 must be below upper limit 5"},
      {{"graph", "x.png", "--colour", "red"}, "unknown option '--colour'"},
      {{"graph", "x.png", "-s"}, "unknown option '-s'"},
      {{"graph", "-s", "now"}, "no image file name given"},
  };
  // Each case gets a fresh command, and the message must match exactly, including the 28 in the
  // name rule and the element text quoted as given.
  for (const auto& c : cases) {
    graph_command command;
    EXPECT_EQ(parse(c.args, &command), -1) << c.message;
    EXPECT_EQ(error_text(), c.message);
  }
}

}  // namespace
