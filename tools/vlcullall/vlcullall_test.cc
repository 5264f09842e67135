// Runs vlcullall as a process against a temporary installation directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "collect/collected.h"
#include "collect/collected_test_util.h"

namespace {

// main prints this first, so every expected output starts with it.
const std::string banner = "VlCullAll Version 2.4.10.5 2003/06/14\n";
const std::string usage_text =
    "USAGE: vlcullall '#days intrface#|--all'\n\nEXAMPLE:  vlcullfile 30 4\n\n"
    "Delete all data older than 30 days for\nall interface 4 Input and Output Octets & Errors\n\n"
    "EXAMPLE:  vlcullall 30 --all\n\nDelete all data older than 30 days for\n"
    "all collected data files in $OV_DB/snmpCollect\n\n"
    "The days to keep must also be between 1 and 365 inclusive\n";
const std::string finished = "vlcullall processing finished.\n";

class VlcullallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(install_.path.empty());
    ASSERT_EQ(mkdir(install_.file("bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(install_.file("conf").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(install_.file("snmpCollect").c_str(), 0755), 0);
    // The trailing '/' matters because the output joins the directory directly to file names, as
    // WholeRun's deletion message shows.
    data_dir_ = install_.file("snmpCollect") + "/";
    configure(data_dir_, "0");
  }
  // Rewrites both files. A test calls it again before run to turn debug output on or to point
  // ov_dbs elsewhere.
  void configure(const std::string& ov_dbs, const char* debugprt) {
    ASSERT_TRUE(write_file(install_.file("conf/collect.conf"), ""));
    ASSERT_TRUE(write_file(install_.file("bin/vantrell.cfg"), "ov_dbs " + ov_dbs + "\ndebugprt " + debugprt +
                                                                 "\novconf " + install_.file("conf/collect.conf") +
                                                                 "\n"));
  }
  run_result run(const std::vector<std::string>& args, long file_size_limit = 0) {
    std::vector<std::string> argv = {program_path("vlcullall")};
    argv.insert(argv.end(), args.begin(), args.end());
    // Only OV_PATH is passed to the child.
    return run_program(argv, {"OV_PATH=" + install_.path}, file_size_limit);
  }
  // A data file with its companion.
  void data_file(const std::string& name, const std::string& contents) {
    ASSERT_TRUE(write_file(data_dir_ + name, contents));
    // The companion is the name plus '!'. WholeRun checks that it is deleted together with its
    // data file.
    ASSERT_TRUE(write_file(data_dir_ + name + "!", ""));
  }

  temp_dir install_;
  std::string data_dir_;
};

TEST_F(VlcullallTest, UsageErrors) {
  // The cases cover too few and too many arguments, days outside 1 to 365, non-numeric days and a
  // negative number. Each prints the banner then the usage text, exits 1 and leaves the data
  // untouched.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"30"}, {"30", "--all", "extra"}, {"0", "--all"}, {"366", "--all"}, {"days", "--all"}, {"-5", "--all"},
  };
  data_file("ifInOctets.1", records_at({1000000000}));
  for (const auto& args : cases) {
    run_result r = run(args);
    EXPECT_EQ(r.exit_code, 1) << testing::PrintToString(args);
    EXPECT_EQ(r.out, banner + usage_text) << testing::PrintToString(args);
  }
  EXPECT_TRUE(file_exists(data_dir_ + "ifInOctets.1"));
}

TEST_F(VlcullallTest, OtherSelectorDoesNothing) {
  data_file("ifInOctets.4", records_at({1000000000}));
  // Any selector other than the exact "--all", compared case-sensitively, exits 0 after the banner
  // and culls nothing.
  for (const char* selector : {"4", "--ALL", "all"}) {
    run_result r = run({"30", selector});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner);
  }
  EXPECT_EQ(read_file(data_dir_ + "ifInOctets.4"), records_at({1000000000}));
}

TEST_F(VlcullallTest, DaysReadFromLeadingDigits) {
  // Twelve hours either side of 30 days: "30abc" keeps the younger record only; 3 days
  // would delete both, 300 days neither.
  const int32_t now = static_cast<int32_t>(time(nullptr));
  const std::string both = records_at({now - 30 * 86400 - 43200, now - 30 * 86400 + 43200});
  data_file("ifInOctets.2", both);
  run_result r = run({"30abc", "--all"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, banner + "Look at ifInOctets.2\nifInOctets.2 recovered 24 bytes and kept 24 bytes\nSaved 24 bytes\n" +
                       finished);
  // Each record takes 24 bytes, so dropping the older record leaves everything from offset 24.
  EXPECT_EQ(read_file(data_dir_ + "ifInOctets.2"), both.substr(24));
}

TEST_F(VlcullallTest, WholeRun) {
  // With 365 days, the 1000000000 records are older than the cutoff and the 2000000000 records are
  // newer.
  data_file("a.old", records_at({1000000000, 1000000300}));
  data_file("b.mixed", records_at({1000000000, 2000000000, 2000000300}));
  data_file("c.new", records_at({2000000000}));
  data_file("d.empty", "");
  ASSERT_TRUE(write_file(data_dir_ + "e.alone", records_at({1000000000})));
  // Debug output adds lines after the banner, so the test compares only the prefix and the tail.
  configure(data_dir_, "1");
  run_result r = run({"365", "--all"});
  EXPECT_EQ(r.exit_code, 0);
  // a.old loses both records, 48 bytes, with its companion. b.mixed loses one, 24 bytes, giving
  // the 72 saved. e.alone, which has no companion, gets only its "Look at" line.
  const std::string tail =
      "Look at a.old\na.old " + data_dir_ + "a.old has no data within limit. *** deleted ***\n"
      "Look at b.mixed\nb.mixed Copy from Record 24\nrecovered 24 bytes and kept 48 bytes\n"
      "Look at c.new\nc.new No data older than limit - ignored\n"
      "Look at d.empty\nd.empty is empty - Ignored\n"
      "Look at e.alone\n"
      "Saved 72 bytes\n" + finished;
  // Makes sure the substr calls below cannot start before the beginning of the output.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(0, banner.size()), banner);
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_FALSE(file_exists(data_dir_ + "a.old"));
  EXPECT_FALSE(file_exists(data_dir_ + "a.old!"));
  EXPECT_EQ(read_file(data_dir_ + "b.mixed"), records_at({1000000000, 2000000000, 2000000300}).substr(24));
}

TEST_F(VlcullallTest, MissingDirectory) {
  configure(install_.file("nowhere") + "/", "0");
  run_result r = run({"30", "--all"});
  EXPECT_EQ(r.exit_code, 0);
  // A missing data directory is not an error: the total is zero and the exit status is 0.
  EXPECT_EQ(r.out, banner + "Saved 0 bytes\n" + finished);
}

TEST_F(VlcullallTest, FullDiskLeavesTheOriginal) {
  // 100 old and 100 recent records; the copy may grow to 600 bytes only.
  std::vector<int32_t> times;
  // The 100 recent records make a 2400-byte copy, far over the 600-byte limit. The copy fails, the
  // original stays, and the temporary "~" file is removed.
  for (int i = 0; i < 200; ++i) times.push_back(i < 100 ? 1000000000 + i : 2000000000 + i);
  const std::string original = records_at(times);
  data_file("ifInOctets.9", original);
  run_result r = run({"30", "--all"}, 600);
  EXPECT_EQ(r.exit_code, 0);
  // A signal of 0 shows that the size limit did not end the process.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out, banner + "Look at ifInOctets.9\nifInOctets.9 *** Error Copying File ***\n\nSaved 0 bytes\n" + finished);
  EXPECT_EQ(read_file(data_dir_ + "ifInOctets.9"), original);
  EXPECT_FALSE(file_exists(data_dir_ + "ifInOctets.9~"));
}

}  // namespace
