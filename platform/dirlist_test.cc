/*
 * Checks the directory listing on empty files created in a fresh temporary directory for each
 * test. The fixture lists a pattern through open, next and close and returns the names in the
 * order they were handed out. The matcher is also tested on its own against pattern and name
 * pairs.
 */
#include "platform/dirlist.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/testkit.h"

namespace {

class DirlistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testkit::make_temp_dir("dirlist_test");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    testkit::remove_tree(dir_);
    // Checks that remove_tree really removed the directory, so no test leaves files behind for the
    // next one.
    ASSERT_FALSE(testkit::file_exists(dir_));
  }
  void touch(const std::string& name) {
    FILE* f = fopen((dir_ + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  // dirlist_open's result is reported only when the caller asks for it; the names are read out
  // either way.
  std::vector<std::string> list(const std::string& pattern, int* result = nullptr) {
    dir_listing listing;
    int r = dirlist_open(&listing, pattern.c_str());
    if (result) *result = r;
    std::vector<std::string> names;
    while (const char* name = dirlist_next(&listing)) names.emplace_back(name);
    dirlist_close(&listing);
    return names;
  }
  std::string dir_;
};

TEST_F(DirlistTest, EveryEntryInByteOrderWithoutDotEntries) {
  // Upper case sorts before lower case, '!' and '.' before letters, bytes >= 0x80 last.
  for (const char* name : {"ifInOctets.3", "ifInOctets.3!", "Zeta", "a", "\xc3\xa9t\xc3\xa9", ".hidden", "noDot"})
    touch(name);
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
  int result = -1;
  // The subdirectory and the dot-file are listed as well, since only "." and ".." are skipped. The
  // UTF-8 name sorts last because its bytes are 0x80 or higher.
  EXPECT_EQ(list(dir_ + "/*.*", &result),
            (std::vector<std::string>{".hidden", "Zeta", "a", "ifInOctets.3", "ifInOctets.3!", "noDot", "sub",
                                      "\xc3\xa9t\xc3\xa9"}));
  EXPECT_EQ(result, 0);
}

TEST_F(DirlistTest, NamePatternFilters) {
  for (const char* name : {"ifInOctets.3", "ifInOctets.3!", "ifOutOctets.12", "cpu.1"}) touch(name);
  // "if*.?" needs exactly one character after the last dot, so "ifOutOctets.12" and
  // "ifInOctets.3!" are left out.
  EXPECT_EQ(list(dir_ + "/if*.?"), (std::vector<std::string>{"ifInOctets.3"}));
  EXPECT_EQ(list(dir_ + "/*!"), (std::vector<std::string>{"ifInOctets.3!"}));
  EXPECT_EQ(list(dir_ + "/*Octets*"), (std::vector<std::string>{"ifInOctets.3", "ifInOctets.3!", "ifOutOctets.12"}));
}

TEST_F(DirlistTest, MissingDirectoryFailsWithEmptyListing) {
  int result = -1;
  // An unreadable directory returns 1 and next then yields nothing.
  EXPECT_TRUE(list(dir_ + "/absent/*.*", &result).empty());
  EXPECT_EQ(result, 1);
}

TEST_F(DirlistTest, PatternWithoutDirectoryListsCurrentDirectory) {
  touch("here.1");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  auto names = list("*.*");
  // The old working directory is restored before any expectation runs, so later tests and TearDown
  // do not start inside the temporary directory.
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"here.1"}));
}

TEST(DirlistMatch, Wildcards) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "plain", true},     {"*", "", true},          {"a*b", "ab", true},     {"a*b", "axxbxb", true},
      {"a*b", "axxbx", false},    {"a?c", "abc", true},     {"a?c", "ac", false},    {"*.3", "ifInOctets.3", true},
      {"*.3", "ifInOctets.30", false}, {"abc", "abc", true}, {"abc", "abcd", false}, {"**x", "x", true},
  };
  for (const Case& c : cases) EXPECT_EQ(dirlist_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

}  // namespace
