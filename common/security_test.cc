/*
 * Tests check_security against security.xml files written into a temporary directory that
 * settings.devcfgdir names. Each test writes a groups file, sets or clears VANTRELL_USER, calls
 * check and compares the result, the user and template buffers, the printed output and the shared
 * colour_palette. The palette and any_user outlive a call, so SetUp and TearDown reset both.
 */
#include "common/security.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/settings.h"
#include "common/test_support.h"

using test_support::capture;
using test_support::write_file;

namespace {

class CheckSecurity : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VANTRELL_USER");
    any_user = 0;
    reset_colour_palette();
    devcfgdir = dir.path() + "/";
    // settings.devcfgdir borrows this member string's buffer, so TearDown points it back at a
    // literal before the fixture, and the string with it, is destroyed.
    settings.devcfgdir = devcfgdir.c_str();
  }
  void TearDown() override {
    settings.devcfgdir = "";
    unsetenv("VANTRELL_USER");
    any_user = 0;
    reset_colour_palette();
  }
  void groups(const std::string& text) { write_file(dir / "security.xml", text); }

  struct outcome {
    int result;
    std::string user;
    std::string template_file;
    std::string out;
  };
  // The user buffer is filled from given_user because check_security may overwrite it with the
  // name taken from VANTRELL_USER.
  outcome check(const char* host, const char* given_user = "", const char* login = "",
                int login_flag = 0, const char* type = "graph") {
    char user[64];
    snprintf(user, sizeof user, "%s", given_user);
    char template_file[template_name_size];
    capture cap;
    int result = check_security(user, sizeof user, host, login, type, template_file, login_flag);
    return {result, user, template_file, cap.out()};
  }

  test_support::temp_dir dir;
  std::string devcfgdir;
};

// Besides the commented-out <groups>, the second group uses an unquoted name=graph and a
// tab-indented colour line, and both are still read.
const char two_groups[] =
    "<?xml version=\"1.0\"?>\n"
    "<!-- <groups> in a comment does not open the list -->\n"
    "<groups>\n"
    "  <group name=\"ops\">\n"
    "    <host>core1</host>\n"
    "    <user>alice</user>\n"
    "    <color>111111</color>\n"
    "    <color>222222</color>\n"
    "    <template name=\"graph\">ops-graph.htm</template>\n"
    "  </group>\n"
    "  <group name=\"all\">\n"
    "    <host>core1</host>\n"
    "    <host>edge2</host>\n"
    "    <user>alice</user>\n"
    "    <user>bob</user>\n"
    "\t<color>333333</color>\n"
    "    <template name=graph>all-graph.htm</template>\n"
    "  </group>\n"
    "</groups>\n";

TEST_F(CheckSecurity, WithoutFileEverythingIsAllowed) {
  setenv("VANTRELL_USER", "mallory", 1);
  outcome o = check("core1", "", "", 0, "ping");
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.template_file, "ping.htm");
  EXPECT_EQ(o.out, "");
  EXPECT_STREQ(colour_palette[0], "0000FF");
  EXPECT_STREQ(colour_palette[53], "3F7F7F");
}

// A user listed in both groups gets the first group's two colours and template. A user only of the
// second gets its single colour in slot 0, while slot 1 stays built-in. An unknown user, an
// unlisted host or a mere prefix of a listed name is refused and leaves the defaults. With
// VANTRELL_USER unset, any_user is set and the host alone picks the group.
TEST_F(CheckSecurity, FirstAdmittingGroupWins) {
  groups(two_groups);
  struct {
    const char* env_user;  // null: VANTRELL_USER unset
    const char* host;
    int result;
    const char* colour0;
    const char* colour1;
    const char* template_file;
  } cases[] = {
      {"alice", "core1", 0, "111111", "222222", "ops-graph.htm"},
      {"bob", "core1", 0, "333333", "FF0000", "all-graph.htm"},
      {"bob", "edge2", 0, "333333", "FF0000", "all-graph.htm"},
      {"carol", "core1", 1, "0000FF", "FF0000", "graph.htm"},
      {"alice", "other", 1, "0000FF", "FF0000", "graph.htm"},
      {"alic", "core1", 1, "0000FF", "FF0000", "graph.htm"},
      {nullptr, "edge2", 0, "333333", "FF0000", "all-graph.htm"},  // anyone
      {nullptr, "core1", 0, "111111", "222222", "ops-graph.htm"},
      {nullptr, "other", 0, "0000FF", "FF0000", "graph.htm"},
  };
  for (const auto& c : cases) {
    // The previous case's group colours and any_user persist between calls, so both are reset
    // before each one.
    reset_colour_palette();
    any_user = 0;
    if (c.env_user != nullptr) {
      setenv("VANTRELL_USER", c.env_user, 1);
    } else {
      unsetenv("VANTRELL_USER");
    }
    outcome o = check(c.host);
    std::string label = std::string(c.env_user ? c.env_user : "(none)") + "@" + c.host;
    EXPECT_EQ(o.result, c.result) << label;
    EXPECT_EQ(o.user, c.env_user ? c.env_user : "") << label;
    EXPECT_EQ(any_user, c.env_user == nullptr ? 1 : 0) << label;
    EXPECT_STREQ(colour_palette[0], c.colour0) << label;
    EXPECT_STREQ(colour_palette[1], c.colour1) << label;
    EXPECT_EQ(o.template_file, c.template_file) << label;
  }
}

// The name given in the buffer counts only with a non-zero flag and a non-empty login. Otherwise
// the environment's name, which no group lists, replaces it and the call is refused.
TEST_F(CheckSecurity, LoginNameOnlyWithFlagAndText) {
  groups(two_groups);
  setenv("VANTRELL_USER", "carol", 1);
  struct {
    const char* login;
    int flag;
    int result;
    const char* user_after;
  } cases[] = {
      {"token", 1, 0, "bob"},    // the given name counts
      {"", 1, 1, "carol"},       // empty login text: the environment's name
      {"token", 0, 1, "carol"},  // no login flag: the environment's name
  };
  for (const auto& c : cases) {
    outcome o = check("edge2", "bob", c.login, c.flag);
    EXPECT_EQ(o.result, c.result) << c.login << c.flag;
    EXPECT_EQ(o.user, c.user_after);
  }
}

// The group admits the user, yet colour and template lines that come before its host and user
// lines are not applied.
TEST_F(CheckSecurity, LinesBeforeHostAndUserDoNotApply) {
  groups(
      "<groups>\n"
      "<group>\n"
      "<color>ABCDEF</color>\n"
      "<template name=\"graph\">early.htm</template>\n"
      "<host>h</host>\n"
      "<user>u</user>\n"
      "</group>\n"
      "</groups>\n");
  setenv("VANTRELL_USER", "u", 1);
  outcome o = check("h");
  EXPECT_EQ(o.result, 0);
  EXPECT_STREQ(colour_palette[0], "0000FF");
  EXPECT_EQ(o.template_file, "graph.htm");
}

TEST_F(CheckSecurity, ColourAndTemplateLineRules) {
  groups(
      "<groups>\n"
      "<group>\n"
      "<host>h</host>\n"
      "<color>AAAAAA</color>\n"
      "<color>1234567</color>\n"     // too long for a slot: passed over
      "<color>BB<b>B</color>\n"      // a '<' of its own: passed over
      "<color>CCCCCC\n"              // unterminated: passed over
      "<color></color>\n"            // empty: passed over
      "<color>DDD</color>\n"
      "<template name=\"other\">other.htm</template>\n"
      "<template name = \"graph\" class=x>g.htm</template>\n"
      "<template name=\"graph\">unterminated.htm\n"
      "<template name=\"graph>never closed\n"
      "</group>\n"
      "</groups>\n");
  // Only well-formed colour lines take slots, in order, so the two usable ones fill slots 0 and 1;
  // a three-digit value is stored as it is. Blanks around '=' and an extra attribute still match
  // the template, and the later unterminated template lines do not replace it.
  outcome o = check("h");  // no VANTRELL_USER: anyone
  EXPECT_EQ(o.result, 0);
  EXPECT_STREQ(colour_palette[0], "AAAAAA");
  EXPECT_STREQ(colour_palette[1], "DDD");
  EXPECT_STREQ(colour_palette[2], "00FF00");
  EXPECT_EQ(o.template_file, "g.htm");
}

// Only the first 54 of the 60 colours are stored. A 256-character template name cannot fit
// template_name_size together with its terminator and is passed over, while 255 characters fit.
TEST_F(CheckSecurity, AtMost54ColoursAndTemplateNameLimit) {
  std::string text = "<groups>\n<group>\n<host>h</host>\n";
  for (int i = 0; i < 60; ++i) {
    char line[32];
    snprintf(line, sizeof line, "<color>%06d</color>\n", i);
    text += line;
  }
  text += "<template name=\"graph\">" + std::string(256, 't') + "</template>\n";
  text += "<template name=\"graph\">" + std::string(255, 'u') + "</template>\n";
  text += "</group>\n</groups>\n";
  groups(text);
  outcome o = check("h");
  EXPECT_EQ(o.result, 0);
  EXPECT_STREQ(colour_palette[0], "000000");
  EXPECT_STREQ(colour_palette[53], "000053");
  EXPECT_EQ(o.template_file, std::string(255, 'u'));

  // The palette keeps a group's colours for later calls; a reset restores the built-ins.
  reset_colour_palette();
  EXPECT_STREQ(colour_palette[0], "0000FF");
}

// Each malformed file is refused with nothing printed. The binary case is built with an explicit
// length so that its NUL bytes reach the file.
TEST_F(CheckSecurity, MalformedFilesAreSurvived) {
  struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"no list", "<group>\n<host>h</host>\n<user>u</user>\n</group>\n"},
      {"unterminated tags", "<groups\n<groups>\n<group\n<host>h</host\n<user>u</user\n"
                            "<color>\n<template \n<template name\n<template name=\n</group"},
      {"binary", std::string("<groups>\n<group>\0<host>h</host>\n\xff\xfe<user>u</user>", 40) +
                     std::string(5000, '\0')},
      {"overlong", "<groups>\n<group>\n<host>h</host>" + std::string(3000, 'x') + "<user>u</user>\n"},
  };
  setenv("VANTRELL_USER", "u", 1);
  for (const auto& c : cases) {
    groups(c.text);
    outcome o = check("h");
    EXPECT_EQ(o.result, 1) << c.name;
    EXPECT_EQ(o.out, "") << c.name;
  }
  // A group left open at the end of the file with host and user matched admits.
  groups("<groups>\n<group>\n<host>h</host>\n<user>u</user>\n<color>0A0B0C</color>\n");
  EXPECT_EQ(check("h").result, 0);
  EXPECT_STREQ(colour_palette[0], "0A0B0C");
}

TEST_F(CheckSecurity, UnopenableFileRefuses) {
  groups(two_groups);
  setenv("VANTRELL_USER", "alice", 1);
  char user[16] = "";
  char template_file[template_name_size];
  int result;
  std::string out;
  {
    // The capture exists before the guard and is read after the guard ends. Only check_security
    // runs with no free descriptors, so it cannot open a file that does exist.
    capture cap;
    {
      test_support::no_free_descriptors guard;
      result = check_security(user, sizeof user, "core1", "", "graph", template_file, 0);
    }
    out = cap.out();
  }
  EXPECT_EQ(result, 1);
  EXPECT_EQ(out, "Could not open '" + devcfgdir + "security.xml'\n");
  EXPECT_STREQ(template_file, "graph.htm");
}

}  // namespace
