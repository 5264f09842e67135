// Drives vlsysname as a process over a map database in a temporary installation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ovw_testkit.h"

namespace {

const std::string kProgram = std::string(VANTRELL_BIN_DIR) + "/vlsysname";

struct sysname_case {
  const char* object_id;
  std::string sysname;  // as stored in the map database
  std::string printed;
};

// Names longer than the 131 characters the tool works on.
const std::string kLong131(131, 'n');
const std::string kCutInsideRun = std::string(130, 'x') + " " + std::string(40, 'y');
const std::string kCutAtLimit = std::string(131, 'z') + "\"tail\"";

const sysname_case kCases[] = {
    {"1", "\"core router 1\".", "_core_router_1"},
    {"2", " . \"\" .\"", ""},
    {"3", "a.b.c", "a.b.c"},
    {"4", "edge .", "edge"},
    {"5", " lead and \"inner\" quotes", "_lead_and__inner__quotes"},
    {"6", "a..b. . \"", "a..b"},
    {"7", "50%_load %s", "50%_load_%s"},
    {"8", "tab\tstays", "tab\tstays"},
    {"9", "", ""},
    {"10", kLong131, kLong131},
    // Cut to 131 characters first: the blank that ends the cut name is then dropped.
    {"11", kCutInsideRun, std::string(130, 'x')},
    {"12", kCutAtLimit, std::string(131, 'z')},
    {"4294967295", "top.id", "top.id"},
};

class Vlsysname : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ovw_testkit::make_temp_dir();
    ASSERT_FALSE(dir_.empty());
    std::string db = "# object\tfield\tvalue\n";
    for (const sysname_case& c : kCases) {
      db += std::string(c.object_id) + "\tSNMP sysName\t" + c.sysname + "\n";
    }
    db += "20\tIP Address\t10.1.1.1\n";
    ASSERT_TRUE(ovw_testkit::write_file(dir_ + "/ov/conf/mapdb.txt", db));
  }
  void TearDown() override { ovw_testkit::remove_tree(dir_); }

  ovw_testkit::run_result run(const std::vector<std::string>& args,
                              const std::string& ov_path) {
    return ovw_testkit::run_program(kProgram, args,
                                    {"OV_PATH=" + ov_path, "OVW_SELECTIONS=" + dir_ + "/sel"});
  }

  std::string dir_;
};

TEST_F(Vlsysname, PrintsTheCleanedName) {
  for (const sysname_case& c : kCases) {
    SCOPED_TRACE(std::string("object ") + c.object_id);
    ovw_testkit::run_result r = run({c.object_id}, dir_ + "/ov");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.printed);
    EXPECT_EQ(r.err, "");
  }
  // Leading digits make the id; what follows them is not looked at.
  EXPECT_EQ(run({"3abc"}, dir_ + "/ov").out, "a.b.c");
  EXPECT_FALSE(ovw_testkit::file_exists(dir_ + "/sel"));
}

TEST_F(Vlsysname, PrintsNothingWithoutAName) {
  const std::string ov = dir_ + "/ov";
  struct {
    std::vector<std::string> args;
    std::string ov_path;
  } cases[] = {
      {{}, ov},
      {{"1", "2"}, ov},
      {{"abc"}, ov},
      {{"0"}, ov},
      {{"-1"}, ov},
      {{" 1"}, ov},
      {{"4294967296"}, ov},                // beyond 32 bits: no object
      {{"99999999999999999999999"}, ov},
      {{"20"}, ov},                        // an object without a sysName
      {{"77"}, ov},                        // no such object
      {{"1"}, dir_ + "/missing"},          // no map database
      {{"1"}, ""},                         // no installation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(no argument)") : c.args[0]);
    ovw_testkit::run_result r = run(c.args, c.ov_path);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
