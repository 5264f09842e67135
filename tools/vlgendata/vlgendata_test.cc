// Runs vlgendata as a process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collect/collected_test_util.h"

namespace {

// Runs the built vlgendata with args after its path and default run options.
run_result gendata(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program_path("vlgendata")};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, {});
}

TEST(VlgendataTest, WritesInterleavedNodesAndCompanion) {
  temp_dir dir;
  const std::string path = dir.file("ifInOctets.3");
  // FROM 1000, TO 1300 and STEP 300 give two sample times. Each record starts one step before its
  // end (700 to 1000). The word 2a is 42, and "5+1.5" gives 5 then 6.5, while "-2" stays -2.
  run_result r = gendata({"--word", "0000002a", path, "1000", "1300", "300", "10.0.0.1=5+1.5", "192.0.2.9=-2"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(path), record_bytes({
                                 {700, 1000, "10.0.0.1", 42, 5.0},
                                 {700, 1000, "192.0.2.9", 42, -2.0},
                                 {1000, 1300, "10.0.0.1", 42, 6.5},
                                 {1000, 1300, "192.0.2.9", 42, -2.0},
                             }));
  // The companion is the data path with "!" appended.
  EXPECT_TRUE(file_exists(path + "!"));

  // Appending one more sample time and half a record, as a collector cut off mid-write.
  r = gendata({"--append", "--partial", "10", "--word", "0000002a", path, "1600", "1600", "300", "10.0.0.1=7"});
  ASSERT_EQ(r.exit_code, 0);
  std::string next = record_bytes({{1300, 1600, "10.0.0.1", 42, 7.0}, {1600, 1900, "10.0.0.1", 42, 7.0}});
  // substr(96) skips the four earlier records.
  EXPECT_EQ(read_file(path).substr(96), next.substr(0, 24 + 10));
}

TEST(VlgendataTest, WithoutCompanion) {
  temp_dir dir;
  const std::string path = dir.file("x");
  // From now-1h to now in 600-second steps gives 3600/600+1 = 7 sample times, one record each for
  // the single node.
  ASSERT_EQ(gendata({"--no-companion", path, "now-1h", "now", "600", "10.0.0.1"}).exit_code, 0);
  EXPECT_EQ(read_file(path).size(), 7u * 24);
  EXPECT_FALSE(file_exists(path + "!"));
}

TEST(VlgendataTest, RefusesBadArguments) {
  temp_dir dir;
  const std::string path = dir.file("x");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {path, "1000", "1300", "300"},                          // no node
      {path, "1000", "1300", "0", "10.0.0.1"},                 // step below 1
      {path, "yesterday", "1300", "300", "10.0.0.1"},          // bad time
      {path, "1000", "1300", "300", "10.0.0.300"},             // bad address
      {path, "1000", "1300", "300", "10.0.0.1=x"},             // bad value
      {"--partial", "24", path, "1000", "1300", "300", "10.0.0.1"},
      {"--word", "12", path, "1000", "1300", "300", "10.0.0.1"},
      {"--bogus", path, "1000", "1300", "300", "10.0.0.1"},
      {dir.file("missing/x"), "1000", "1300", "300", "10.0.0.1"},  // cannot write
  };
  // Every case must fail with exit status 1.
  for (const auto& args : cases) EXPECT_EQ(gendata(args).exit_code, 1) << testing::PrintToString(args);
  // None of the failing runs, including the one whose folder is missing, leaves the data file
  // behind.
  EXPECT_FALSE(file_exists(path));
}

}  // namespace
