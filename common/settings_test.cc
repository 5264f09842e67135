/*
 * Tests load_settings, print_settings, oid_label and oid_text. The fixture points OV_PATH at a
 * temporary directory, so vantrell.cfg is read from its bin directory. It also points the
 * platform's MIB lookup at a small test MIB, so resolved names differ from the built-in ones. Each
 * test writes the configuration (usually ending with an ovconf line naming a collector file),
 * calls load with standard output and error captured, and inspects the global settings record,
 * which every load resets first.
 */
#include "common/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/test_support.h"

using test_support::capture;
using test_support::write_file;

namespace {

// A small MIB that names three of the collector's objects, so that the names the platform
// resolves can be told from the built-in defaults: 1.3.6.1.2.1.1.3 is "upTicks",
// 1.3.6.1.4.1.9.2.1.58 "cpuBusyFive", 1.3.6.1.2.1.2.2.1.14 a name of exactly 30
// characters (still taken) and 1.3.6.1.2.1.2.2.1.20 one of 31 (too long for the table).
const char test_mib[] =
    "VANTRELL-TEST-MIB DEFINITIONS ::= BEGIN\n"
    "tMib2 OBJECT IDENTIFIER ::= { iso org(3) dod(6) internet(1) mgmt(2) mib(1) }\n"
    "tSystem OBJECT IDENTIFIER ::= { tMib2 1 }\n"
    "upTicks OBJECT IDENTIFIER ::= { tSystem 3 }\n"
    "tInterfaces OBJECT IDENTIFIER ::= { tMib2 2 }\n"
    "tIfTable OBJECT IDENTIFIER ::= { tInterfaces 2 }\n"
    "tIfEntry OBJECT IDENTIFIER ::= { tIfTable 1 }\n"
    "inErrorsWithANameOfThirtyChars OBJECT IDENTIFIER ::= { tIfEntry 14 }\n"
    "outErrorsWithANameOfThirtyOneCh OBJECT IDENTIFIER ::= { tIfEntry 20 }\n"
    "tLocal OBJECT IDENTIFIER ::= { iso org(3) dod(6) internet(1) private(4) "
    "enterprises(1) vendor(9) local(2) lsystem(1) }\n"
    "cpuBusyFive OBJECT IDENTIFIER ::= { tLocal 58 }\n"
    "END\n";

class LoadSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // With OV_PATH at an existing directory, platform_install_dir succeeds and bin is where
    // load_settings looks for vantrell.cfg.
    setenv("OV_PATH", dir.path().c_str(), 1);
    write_file(dir / "mibs/VANTRELL-TEST-MIB.txt", test_mib);
    setenv("MIBDIRS", (dir / "mibs").c_str(), 1);
    setenv("MIBS", "VANTRELL-TEST-MIB", 1);
    setenv("SNMP_PERSISTENT_DIR", (dir / "persist").c_str(), 1);
    bin = dir / "bin/";
  }

  void config(const std::string& text) { write_file(bin + "vantrell.cfg", text); }

  // Writes a collector configuration and a vantrell.cfg whose last line names it.
  void config_with_ovconf(const std::string& cfg, const std::string& ovconf_text) {
    write_file(dir / "ovconf", ovconf_text);
    // The ovconf line goes last, so a test that fills the value pool can see that line refused
    // too.
    config(cfg + "ovconf " + (dir / "ovconf") + "\n");
  }

  struct outcome {
    int result;
    std::string out;
    std::string err;
  };
  outcome load() {
    capture cap;
    int result = load_settings("test");
    return {result, cap.out(), cap.err()};
  }

  test_support::temp_dir dir;
  std::string bin;
};

// The record holds usable values whatever happened: no null string anywhere.
void expect_usable() {
  // These hold whatever load_settings returned: every string is non-null, sample_interval is
  // positive, PrimaryDataPts is in range, the six MIB objects have names and the closing row stays
  // empty.
  const char* const strings[] = {
      settings.collectfile, settings.cgidir,       settings.company,        settings.rundir,
      settings.devcfgdir,   settings.dnsfile,      settings.roothtml,       settings.rrddd,
      settings.sys_out_file, settings.template_file, settings.ov_dbs,       settings.ovconf,
      settings.webdir,      settings.websubdir,    settings.debugprt,       settings.partner_txt,
      settings.graph_parms, settings.sample_time,  settings.sb_cgi,         settings.sb_cmds,
      settings.indexbysysname, settings.groupall,  settings.pwdfile};
  for (const char* s : strings) ASSERT_NE(s, nullptr);
  EXPECT_GT(settings.sample_interval, 0);
  EXPECT_GE(settings.PrimaryDataPts, 290);
  for (int i = 0; i < mib_none; ++i) EXPECT_STRNE(settings.mib[i].name, "") << i;
  EXPECT_STREQ(settings.mib[mib_none].name, "");
}

// An OV_PATH naming no directory gives 1 and an empty one gives 2. Both paths still store the
// short defaults before returning.
TEST_F(LoadSettings, InstallationDirectoryMissingOrEmpty) {
  struct {
    std::string ov_path;
    int result;
    const char* message;
  } cases[] = {
      {dir / "absent", 1, "Could not find OpenView in the Registry\n"},
      {"", 2, "Could not find OpenView OV_PATH in Registry\n"},
  };
  for (const auto& c : cases) {
    setenv("OV_PATH", c.ov_path.c_str(), 1);
    outcome o = load();
    EXPECT_EQ(o.result, c.result) << c.ov_path;
    EXPECT_EQ(o.out, c.message);
    expect_usable();
    EXPECT_STREQ(settings.debugprt, "0");  // the programs stay quiet
    EXPECT_FALSE(debug_enabled());
  }
}

TEST_F(LoadSettings, MissingConfigurationKeepsTheStartDefaults) {
  setenv("OV_PATH", (dir.path() + "//").c_str(), 1);  // trailing '/' ignored
  // The load stops at the missing file, yet rundir and the five short defaults were stored before
  // the open.
  outcome o = load();
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.out, "Could not open '" + bin + "vantrell.cfg'\n");
  EXPECT_EQ(settings.rundir, bin);
  EXPECT_STREQ(settings.cgidir, "cgi-bin");
  EXPECT_STREQ(settings.sample_time, "300");
  EXPECT_STREQ(settings.indexbysysname, "1");
  EXPECT_STREQ(settings.groupall, "1");
  EXPECT_STREQ(settings.collectfile, "");  // the "Collect" default comes later
  expect_usable();
}

TEST_F(LoadSettings, TypicalConfigurationAndPrintedSettings) {
  const std::string cfg =
      "collectfile /var/log/collect\n"
      "cgidir cgi\n"
      "company Example Networks \n"
      "rundir /opt/run/\n"
      "devcfgdir /data/dev/\n"
      "dnsfile /data/nodes.txt\n"
      "roothtml /www/\n"
      "rrddd /data/rrd/\n"
      "sys_out_file /data/sys.out\n"
      "template_file tmpl.htm\n"
      "ov_dbs /data/snmpCollect/\n"
      "webdir /www/graphs/\n"
      "websubdir /vantrell/\n"
      "# a comment line\n"
      "\n"
      "debugprt 1\n"
      "partner_txt partner\n"
      "graph_parms -w 400\n"
      "sample_time 60\n"
      "sb_cgi sonarbox\n"
      "sb_cmds cmds\n"
      "indexbysysname 0\n"
      "groupall 0\n"
      "pwdfile /data/pwd\n"
      "AvgMinMax 5\n"
      "PrimaryDataPts 2048\n"
      "IgnoreErrors 1\n"
      "Collectors 100\n";
  config_with_ovconf(cfg, "MIB .1.3.6.1.2.1.2.2.1.10 inOctets counter\n");
  outcome o = load();
  EXPECT_EQ(o.result, 0);
  // The "#" line is no comment to the loader: its first field is an unknown key, so it is
  // reported. The empty line is skipped silently.
  EXPECT_EQ(o.out, "Ignored : # a comment line from .cfg file\n");
  EXPECT_EQ(o.err, "");
  EXPECT_STREQ(settings.company, "Example Networks ");  // trailing blank kept
  EXPECT_EQ(settings.sample_interval, 60);
  EXPECT_EQ(settings.AvgMinMax, 5);
  EXPECT_EQ(settings.PrimaryDataPts, 2048);
  EXPECT_EQ(settings.IgnoreErrors, 1);
  EXPECT_EQ(settings.Collectors, 100);
  EXPECT_STREQ(settings.mib[mib_if_in_octets].name, "inOctets");
  EXPECT_TRUE(debug_enabled());

  capture cap;
  // The 23 string keys are printed in key-table order between colons, followed only by AvgMinMax
  // and PrimaryDataPts. IgnoreErrors and Collectors are not printed.
  print_settings();
  EXPECT_EQ(cap.out(),
            "collectfile:/var/log/collect:\n"
            "cgidir:cgi:\n"
            "company:Example Networks :\n"
            "rundir:/opt/run/:\n"
            "devcfgdir:/data/dev/:\n"
            "dnsfile:/data/nodes.txt:\n"
            "roothtml:/www/:\n"
            "rrddd:/data/rrd/:\n"
            "sys_out_file:/data/sys.out:\n"
            "template_file:tmpl.htm:\n"
            "ov_dbs:/data/snmpCollect/:\n"
            "ovconf:" + (dir / "ovconf") + ":\n"
            "webdir:/www/graphs/:\n"
            "websubdir:/vantrell/:\n"
            "debugprt:1:\n"
            "partner_txt:partner:\n"
            "graph_parms:-w 400:\n"
            "sample_time:60:\n"
            "sb_cgi:sonarbox:\n"
            "sb_cmds:cmds:\n"
            "indexbysysname:0:\n"
            "groupall:0:\n"
            "pwdfile:/data/pwd:\n"
            "AvgMinMax 5\n"
            "PrimaryDataPts 2048\n");
}

// Only the first character counts: "02" starts with '0', so diagnostics stay off.
TEST_F(LoadSettings, PrintSettingsSilentWhileDebugprtStartsWithZero) {
  config_with_ovconf("debugprt 02\n", "");
  EXPECT_EQ(load().result, 0);
  capture cap;
  print_settings();
  EXPECT_EQ(cap.out(), "");
}

// A value is everything after the key and the one character that follows it. "company  leading
// blank" therefore keeps one leading blank, and inner blanks and tabs survive. A repeated key
// keeps its last value. "collectfile " stores an empty copy in the pool rather than the shared
// empty string, which is why the Collect default is not applied.
TEST_F(LoadSettings, ValueTextRules) {
  config_with_ovconf(
      "company  leading blank\n"
      "collectfile \n"
      "roothtml\n"
      "webdir first\n"
      "webdir second\n"
      "sb_cmds a  b\tc\n",
      "");
  outcome o = load();
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_STREQ(settings.company, " leading blank");
  EXPECT_STREQ(settings.collectfile, "");  // given empty: no "Collect" default
  EXPECT_STREQ(settings.roothtml, "");     // no separator at all: empty value
  EXPECT_STREQ(settings.webdir, "second");
  EXPECT_STREQ(settings.sb_cmds, "a  b\tc");
}

TEST_F(LoadSettings, CollectDefaultOnlyWhenKeyAbsentAndLongValuesCut) {
  config_with_ovconf("", "");
  load();
  EXPECT_STREQ(settings.collectfile, "Collect");

  std::string long_name(200, 'c');
  config_with_ovconf("collectfile " + long_name + "\n", "");
  load();
  // A collectfile value always takes collectfile_room bytes, so a 200-character value is cut to
  // 127.
  EXPECT_EQ(std::string(settings.collectfile), long_name.substr(0, collectfile_room - 1));
}

TEST_F(LoadSettings, NumericRangeChecks) {
  // A value of 2 is mapped to 0 without a message. "abc" converts to 0, which is then out of
  // range. "PrimaryDataPts   +290xyz" leaves "  +290xyz" after the separator; the conversion skips
  // the blanks, takes the sign and stops at 'x', giving 290. 99999999999 is clamped to 2147483647
  // before the range check, and the message shows the clamped value.
  struct {
    const char* line;
    int32_t settings_record::*field;
    int32_t value;
    const char* message;
  } cases[] = {
      {"AvgMinMax 2", &settings_record::AvgMinMax, 0, ""},
      {"AvgMinMax 7", &settings_record::AvgMinMax, 7, ""},
      {"AvgMinMax 8", &settings_record::AvgMinMax, 0,
       "AvgMinMax of 8 is out of range (0 to 7)\ndefault of 0 assumed"},
      {"AvgMinMax -1", &settings_record::AvgMinMax, 0,
       "AvgMinMax of -1 is out of range (0 to 7)\ndefault of 0 assumed"},
      {"PrimaryDataPts abc", &settings_record::PrimaryDataPts, 360,
       "PrimaryDataPts of 0 is out of range (290 to 2048)\ndefault of 360 assumed"},
      {"PrimaryDataPts 289", &settings_record::PrimaryDataPts, 360,
       "PrimaryDataPts of 289 is out of range (290 to 2048)\ndefault of 360 assumed"},
      {"PrimaryDataPts 2049", &settings_record::PrimaryDataPts, 360,
       "PrimaryDataPts of 2049 is out of range (290 to 2048)\ndefault of 360 assumed"},
      {"PrimaryDataPts   +290xyz", &settings_record::PrimaryDataPts, 290, ""},
      {"IgnoreErrors 2", &settings_record::IgnoreErrors, 0,
       "IgnoreErrors of 2 is out of range (0 to 1)\ndefault of 0 assumed"},
      {"IgnoreErrors 1", &settings_record::IgnoreErrors, 1, ""},
      {"Collectors 101", &settings_record::Collectors, 10,
       "Collectors of 101 is out of range (0 to 100)\ndefault of 10 assumed"},
      {"Collectors -5", &settings_record::Collectors, 10,
       "Collectors of -5 is out of range (0 to 100)\ndefault of 10 assumed"},
      {"Collectors 0", &settings_record::Collectors, 0, ""},
      {"Collectors 99999999999", &settings_record::Collectors, 10,
       "Collectors of 2147483647 is out of range (0 to 100)\ndefault of 10 assumed"},
  };
  for (const auto& c : cases) {
    // The range messages end without a line feed: the next message goes on the same line.
    config_with_ovconf(std::string(c.line) + "\nnosuchkey x\n", "");
    outcome o = load();
    EXPECT_EQ(o.result, 0) << c.line;
    EXPECT_EQ(settings.*c.field, c.value) << c.line;
    EXPECT_EQ(o.out, std::string(c.message) + "Ignored : nosuchkey x from .cfg file\n")
        << c.line;
  }
}

// Keys are matched exactly. The case differs, a tab is not the separator, a line starting with a
// blank does not match, and "debugprt1" is one field. Each line is reported whole, and company
// stays empty.
TEST_F(LoadSettings, UnknownKeysAreReportedWhole) {
  config_with_ovconf(
      "COMPANY Upper\n"
      "company\tTabbed\n"
      "Company x\n"
      " company leading\n"
      "debugprt1\n",
      "");
  outcome o = load();
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.out,
            "Ignored : COMPANY Upper from .cfg file\n"
            "Ignored : company\tTabbed from .cfg file\n"
            "Ignored : Company x from .cfg file\n"
            "Ignored :  company leading from .cfg file\n"
            "Ignored : debugprt1 from .cfg file\n");
  EXPECT_STREQ(settings.company, "");
}

// The check adds the whole line's length to the bytes used and refuses only when the sum exceeds
// settings_pool_size, while a stored value takes just its length plus one. The 18 are "cgi-bin",
// "300", "0", "1" and "1" with terminators: 8 + 4 + 2 + 2 + 2. Each 807-character sb_cgi line is
// checked as 807 but stores 801.
TEST_F(LoadSettings, ValuePoolCountsTheWholeLine) {
  // Before the file: the shared empty string, rundir and the five short defaults.
  const int start_used = 1 + static_cast<int>(bin.size()) + 1 + 18;
  int used = start_used;
  std::string cfg;
  while (settings_pool_size - used > 1000) {
    cfg += "sb_cgi " + std::string(800, 'g') + "\n";  // a later value wins but takes room
    used += 801;
  }
  // Exactly at the limit: accepted.
  const int fill = settings_pool_size - used - 8;
  cfg += "sb_cmds " + std::string(fill, 's') + "\n";
  used += fill + 1;
  // 3 bytes of value would fit, but the whole 10-character line does not.
  cfg += "company ab\n";
  // 7 characters: used + 7 is exactly the limit again.
  ASSERT_EQ(used + 7, settings_pool_size);
  cfg += "rrddd x\n";
  // After "rrddd x" stores two bytes, only 5 remain. The 8-character webdir line and the ovconf
  // line are both refused, and fopen of the empty ovconf fails with 2.
  cfg += "webdir q\n";
  config_with_ovconf(cfg, "");
  // The ovconf line itself is refused too, so ovconf stays empty.
  outcome o = load();
  EXPECT_EQ(o.result, 2);
  EXPECT_EQ(o.out,
            "Parameter strings are too long (>2944): Ignored\ncompany ab\n"
            "Parameter strings are too long (>2944): Ignored\nwebdir q\n"
            "Parameter strings are too long (>2944): Ignored\novconf " + (dir / "ovconf") +
                "\n"
            "Could not open ''\n");
  EXPECT_EQ(std::string(settings.sb_cmds), std::string(fill, 's'));
  EXPECT_STREQ(settings.rrddd, "x");
  EXPECT_STREQ(settings.company, "");
  EXPECT_STREQ(settings.webdir, "");
}

TEST_F(LoadSettings, OverlongLinesAreReadInPieces) {
  // fgets reads at most 1023 characters, of which "company " takes 8, so the value keeps 1015. The
  // remaining 85 characters arrive as the next line, whose all-'v' key is unknown.
  std::string value(1100, 'v');
  config_with_ovconf("company " + value + "\n", "");
  outcome o = load();
  EXPECT_EQ(o.result, 0);
  // The first 1023 characters make one line, the rest another (an unknown key).
  EXPECT_EQ(std::string(settings.company), value.substr(0, config_line_size - 1 - 8));
  EXPECT_EQ(o.out, "Ignored : " + value.substr(0, 1100 - (config_line_size - 1 - 8)) +
                       " from .cfg file\n");
}

// The noise comes from a fixed seed, so each run reads the same bytes, and the company line
// follows 3000 NUL bytes. The test accepts 2 or 3 and demands only a usable record.
TEST_F(LoadSettings, BinaryConfigurationFileIsSurvived) {
  std::string noise;
  uint32_t x = 12345;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1103515245u + 12345u;
    noise.push_back(static_cast<char>(x >> 24));
  }
  noise += std::string(3000, '\0') + "company after\n";
  config(noise);
  outcome o = load();
  EXPECT_TRUE(o.result == 2 || o.result == 3) << o.result;
  expect_usable();
}

// Without an ovconf line, ovconf is the empty string and its open fails with 2. Everything before
// that step is done: the file's values, the Collect default, sample_interval and the names
// resolved from the test MIB.
TEST_F(LoadSettings, NoCollectorConfigurationGivesTwoWithEverythingElseInPlace) {
  config("company ACME\nsample_time 120\n");
  outcome o = load();
  EXPECT_EQ(o.result, 2);
  EXPECT_EQ(o.out, "Could not open ''\n");
  EXPECT_STREQ(settings.company, "ACME");
  EXPECT_STREQ(settings.collectfile, "Collect");
  EXPECT_EQ(settings.sample_interval, 120);
  // The names the platform resolved are in place.
  EXPECT_STREQ(settings.mib[mib_sys_up_time].name, "upTicks");
  EXPECT_STREQ(settings.mib[mib_avg_busy5].name, "cpuBusyFive");
}

// The test MIB names neither octet object, so no label is found and the built-in names stay.
// oid_label keeps a label only when it is shorter than out_size - 1, here 31. A 30-character name
// therefore fits and a 31-character one does not, although the name field could hold 31.
TEST_F(LoadSettings, MibNamesFromPlatformThenDefaults) {
  config_with_ovconf("", "");
  outcome o = load();
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.err, "");
  const char* expected[mib_object_count] = {
      "ifInOctets",                      // no MIB name: built-in default
      "ifOutOctets",
      "inErrorsWithANameOfThirtyChars",  // 30 characters: taken
      "ifOutErrors",                     // the MIB's 31-character name does not fit
      "cpuBusyFive",
      "upTicks",
      ""};
  for (int i = 0; i < mib_object_count; ++i) {
    EXPECT_STREQ(settings.mib[i].name, expected[i]) << i;
  }
}

TEST_F(LoadSettings, UnresolvableOidTextIsReportedAndTheDefaultKept) {
  const char* saved = settings.mib[mib_avg_busy5].oid_text;
  settings.mib[mib_avg_busy5].oid_text = "not an oid ";
  config_with_ovconf("", "");
  outcome o = load();
  // The OID text is restored at once because the settings record is global and later tests need
  // the real one.
  settings.mib[mib_avg_busy5].oid_text = saved;
  EXPECT_EQ(o.result, 0);
  // A failed resolution goes to standard error, but the result stays 0, the entry keeps its
  // built-in name and the other entries are still resolved.
  EXPECT_EQ(o.err, "Could not find OID's name for 'not an oid '\n");
  EXPECT_STREQ(settings.mib[mib_avg_busy5].name, "avgBusy5");
  EXPECT_STREQ(settings.mib[mib_sys_up_time].name, "upTicks");
}

TEST_F(LoadSettings, CollectorConfigurationMibLines) {
  const std::string bad_tail = " was not found or is too long. Updates WILL FAIL!\n";
  const std::string name31(31, 'n');
  const std::string name32(32, 'n');
  // A MIB line is "MIB", any one character (a tab, even 'X'), then an OID text whose trailing
  // blank must match too. The name runs to the next blank and may be 1 to 31 characters long, and
  // a later line for the same OID wins. A name with no blank after it, an empty name or a
  // 32-character name returns 3 at once. Where no valid line names an object, the
  // platform-resolved name stays.
  struct {
    std::string ovconf;
    int result;
    std::vector<std::pair<int, std::string>> names;
    std::string err;
  } cases[] = {
      {"MIB .1.3.6.1.2.1.2.2.1.10 inOct rest of line\n", 0, {{0, "inOct"}}, ""},
      {"MIB\t.1.3.6.1.4.1.9.2.1.58 busy5 x\nMIBX.1.3.6.1.2.1.1.3 up y\n", 0,
       {{4, "busy5"}, {5, "up"}}, ""},
      {"MIB .1.3.6.1.2.1.2.2.1.16 " + name31 + " x\n", 0, {{1, name31}}, ""},
      {"MIB .1.3.6.1.2.1.2.2.1.16 first x\nMIB .1.3.6.1.2.1.2.2.1.16 second x\n", 0,
       {{1, "second"}}, ""},
      // Not a MIB line, an unknown OID, a longer OID with the same start, "MIB" alone.
      {"# MIB .1.3.6.1.2.1.1.3 up x\nMIB .1.3.6.1.2.1.2.2.1.100 x y\n"
       "MIB .1.3.6.1.2.1.1.3.0 z y\nMIB\nMIB",
       0, {{5, "upTicks"}, {0, "ifInOctets"}}, ""},
      {"MIB .1.3.6.1.2.1.2.2.1.10 inOct\n", 3, {{0, "ifInOctets"}},
       "OID name in \nMIB .1.3.6.1.2.1.2.2.1.10 inOct\n" + bad_tail},
      {"MIB .1.3.6.1.2.1.2.2.1.10 inOct", 3, {{0, "ifInOctets"}},
       "OID name in \nMIB .1.3.6.1.2.1.2.2.1.10 inOct" + bad_tail},
      {"MIB .1.3.6.1.2.1.2.2.1.10 \n", 3, {{0, "ifInOctets"}},
       "OID name in \nMIB .1.3.6.1.2.1.2.2.1.10 \n" + bad_tail},
      {"MIB .1.3.6.1.2.1.2.2.1.16 " + name32 + " x\n", 3, {{1, "ifOutOctets"}},
       "OID name in \nMIB .1.3.6.1.2.1.2.2.1.16 " + name32 + " x\n" + bad_tail},
      // The rest of the file is not read after a failure.
      {"MIB .1.3.6.1.2.1.1.3 up x\nMIB .1.3.6.1.2.1.2.2.1.20 bad\nMIB .1.3.6.1.2.1.2.2.1.10 "
       "late x\n",
       3, {{5, "up"}, {0, "ifInOctets"}, {3, "ifOutErrors"}},
       "OID name in \nMIB .1.3.6.1.2.1.2.2.1.20 bad\n" + bad_tail},
  };
  for (const auto& c : cases) {
    // Each case also loads a company value, showing that a MIB line failure leaves the
    // vantrell.cfg settings in place.
    config_with_ovconf("company kept\n", c.ovconf);
    outcome o = load();
    EXPECT_EQ(o.result, c.result) << c.ovconf;
    EXPECT_EQ(o.err, c.err) << c.ovconf;
    EXPECT_EQ(o.out, "");
    for (const auto& [entry, name] : c.names) {
      EXPECT_EQ(settings.mib[entry].name, name) << c.ovconf << " entry " << entry;
    }
    EXPECT_STREQ(settings.company, "kept");
  }
}

// A label is the last part of the resolved name. It is kept only when it is not all digits and is
// shorter than out_size - 1; otherwise the output stays empty with result 0. Unresolvable text
// gives 1. Buffers start filled with 'X', so each case proves that the terminator is written.
TEST_F(LoadSettings, OidLabelAndOidText) {
  struct {
    const char* oid;
    size_t size;
    int result;
    const char* label;
  } labels[] = {
      {".1.3.6.1.2.1.1.3 ", 32, 0, "upTicks"},
      {"1.3.6.1.2.1.1.3", 9, 0, "upTicks"},   // 7 characters: shorter than 9 - 1
      {"1.3.6.1.2.1.1.3", 8, 0, ""},          // 7 characters: not shorter than 8 - 1
      {".1.3.6.1.2.1.1.3.0 ", 32, 0, ""},     // the instance "0" is digits only
      {".1.3.6.1.4.1.99999.1 ", 32, 0, ""},   // nothing known: digits only
      {"no.such name", 32, 1, ""},
      {"", 32, 1, ""},
  };
  for (const auto& c : labels) {
    char out[64];
    memset(out, 'X', sizeof out);
    EXPECT_EQ(oid_label(out, c.oid, c.size), c.result) << c.oid;
    EXPECT_STREQ(out, c.label) << c.oid << " size " << c.size;
  }

  // oid_text puts back a trailing '.' that the input had, for numeric text and for a name alike. A
  // name that cannot be resolved gives 1 and an empty output.
  struct {
    const char* name;
    int result;
    const char* text;
  } texts[] = {
      {".1.3.6.1.2.1.1.3 ", 0, "1.3.6.1.2.1.1.3"},
      {"1.3.6.1.", 0, "1.3.6.1."},
      {"upTicks", 0, "1.3.6.1.2.1.1.3"},
      {"cpuBusyFive.", 0, "1.3.6.1.4.1.9.2.1.58."},
      {"noSuchObjectAnywhere", 1, ""},
  };
  for (const auto& c : texts) {
    char out[64];
    memset(out, 'X', sizeof out);
    EXPECT_EQ(oid_text(out, c.name, sizeof out), c.result) << c.name;
    EXPECT_STREQ(out, c.text) << c.name;
  }
  // With a 6-byte buffer the dotted text is cut to five characters, and the call still returns 0.
  char small[6];
  EXPECT_EQ(oid_text(small, "1.3.6.1.2.1", sizeof small), 0);
  EXPECT_STREQ(small, "1.3.6");
}

}  // namespace
