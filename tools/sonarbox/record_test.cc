// Record mode: readings of each target recorded into its round-robin file, made and read
// back with vlrrd, against the simulated router on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/settings.h"
#include "tools/sonarbox/report.h"
#include "tools/sonarbox/testkit.h"

namespace {

const char router_config[] =
    "target 192.0.2.1 replies 7 rtt 1 2 3 complete first-poll\n"
    "target 192.0.2.2 replies 4 rtt 10 20 30 complete first-poll\n"
    "target 192.0.2.3 replies 2 rtt 5 6 7 complete first-poll\n";

class RecordMode : public ::testing::Test {
 protected:
  scratch_dir dir;
  router_sim sim;
  sample_install install;

  void SetUp() override {
    ASSERT_TRUE(start_router_sim(dir.path, router_config, sim));
    install = make_install(dir.path, sim.port);
    make_dir(install.rrd + "edge");
    write_file(install.devices + "edge.mst", "127.0.0.1\n");
  }
  void TearDown() override { stop_router_sim(sim); }

  std::string rrd_path(const std::string& target) {
    return install.rrd + "edge/edge.Resp2." + target + ".rrd";
  }

  // A file with the three round-trip time sources, one-second rows and room for the run.
  void create_rrd(const std::string& target) {
    const process_result run = run_process(
        {program_path("vlrrd"), "create", rrd_path(target), "--step", "1", "--start",
         std::to_string(time(nullptr) - 10), "--source", "min,GAUGE,600,0,U", "--source",
         "avg,GAUGE,600,0,U", "--source", "max,GAUGE,600,0,U", "--archive", "AVERAGE,1,300,0.5"},
        {"PATH=/usr/bin:/bin"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
  }

  process_result record(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {program_path("sonarbox")};
    argv.insert(argv.end(), words.begin(), words.end());
    return run_process(argv, base_env(install));
  }

  // "vlrrd last --avalue": the last update time and the three a-values.
  std::vector<long> last_and_avalues(const std::string& target) {
    const process_result run =
        run_process({program_path("vlrrd"), "last", "--avalue", rrd_path(target)}, {});
    std::istringstream numbers(run.out);
    std::vector<long> values(4, -1);
    for (auto& value : values) numbers >> value;
    return values;
  }

  // The fetched row at `when`, as vlrrd prints it ("nan" for unknown).
  std::string row_at(const std::string& target, long when) {
    const process_result run =
        run_process({program_path("vlrrd"), "fetch", "--start", std::to_string(when - 1),
                     "--end", std::to_string(when), rrd_path(target), "AVERAGE"},
                    {});
    const std::string key = "\n" + std::to_string(when) + ": ";
    const size_t at = run.out.find(key);
    if (at == std::string::npos) return "(no row) " + run.out + run.err;
    const size_t start = at + key.size();
    return run.out.substr(start, run.out.find('\n', start) - start);
  }

  int requests_for(const std::string& text) {
    int count = 0;
    for (const auto& request : sim_requests(sim)) count += request.find(text) != std::string::npos;
    return count;
  }
};

TEST_F(RecordMode, RecordsEveryTargetWithTheUptimeReadOnce) {
  for (const char* target : {"192.0.2.1", "192.0.2.2", "192.0.2.3"}) create_rrd(target);
  const time_t before = time(nullptr);
  const process_result run = record({"edge", "192.0.2.1", "192.0.2.2", "192.0.2.3"});
  const time_t after = time(nullptr);
  ASSERT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(run.out, "");  // nothing is printed on success

  struct expected_case {
    const char* target;
    const char* row;
  };
  const expected_case cases[] = {
      {"192.0.2.1", "1 2 3"},
      {"192.0.2.2", "10 20 30"},
      {"192.0.2.3", "nan nan nan"},  // too few replies: recorded unknown
  };
  long uptime = -1;
  for (const auto& c : cases) {
    const std::vector<long> last = last_and_avalues(c.target);
    EXPECT_GE(last[0], static_cast<long>(before)) << c.target;
    EXPECT_LE(last[0], static_cast<long>(after)) << c.target;
    if (uptime < 0) uptime = last[1];
    EXPECT_EQ(last[1], uptime) << c.target;  // the same uptime for every target
    EXPECT_EQ(last[2], 0) << c.target;
    EXPECT_EQ(last[3], 0) << c.target;
    EXPECT_EQ(row_at(c.target, last[0]), c.row) << c.target;
  }
  EXPECT_GE(uptime, 0);
  EXPECT_EQ(requests_for("get public 1.3.6.1.2.1.1.3.0 "), 1);
}

TEST_F(RecordMode, MissingFileIsReportedAndTheNextTargetStillRecorded) {
  create_rrd("192.0.2.1");
  const process_result run = record({"edge", "192.0.2.2", "192.0.2.1"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "update file failed\nERROR: rrdopen can't open '" + rrd_path("192.0.2.2") +
                         "'\n");
  EXPECT_EQ(row_at("192.0.2.1", last_and_avalues("192.0.2.1")[0]), "1 2 3");
  EXPECT_FALSE(file_exists(rrd_path("192.0.2.2")));  // never created by sonarbox
}

TEST_F(RecordMode, AValueWhoseReadFailedIsRecordedUnknownNotZero) {
  struct failed_read_case {
    int column;
    const char* row;  // null: nothing recorded
  };
  const failed_read_case cases[] = {
      {11, "nan 2 3"},  // minimum
      {12, "1 nan 3"},  // average
      {13, nullptr},    // maximum: the last read decides that nothing is recorded
  };
  for (const auto& c : cases) {
    stop_router_sim(sim);
    ASSERT_TRUE(start_router_sim(dir.path,
                                 std::string(router_config) +
                                     "fail get 1.3.6.1.4.1.9.9.16.1.1.1." +
                                     std::to_string(c.column) + " 5\n",
                                 sim));
    install = make_install(dir.path, sim.port);
    std::remove(rrd_path("192.0.2.1").c_str());
    create_rrd("192.0.2.1");
    const long created = last_and_avalues("192.0.2.1")[0];
    const process_result run = record({"edge", "192.0.2.1"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "");
    const long last = last_and_avalues("192.0.2.1")[0];
    if (c.row == nullptr) {
      EXPECT_EQ(last, created) << c.column;
    } else {
      EXPECT_GT(last, created) << c.column;
      EXPECT_EQ(row_at("192.0.2.1", last), c.row) << c.column;
    }
  }
}

TEST_F(RecordMode, DeviceFileProblemsStopTheRunBeforeAnySnmpTraffic) {
  const std::string missing = install.devices + "nosuch.mst";
  write_file(install.devices + "empty.mst", "");
  write_file(install.devices + "locked.mst", "127.0.0.1\n");
  chmod((install.devices + "locked.mst").c_str(), 0);

  struct device_case {
    std::vector<std::string> words;
    std::string output;
    bool unprivileged;  // run as an ordinary user, so that permissions count
  };
  const device_case cases[] = {
      {{"edge"},
       "Usage: sonarbox?10.10.2.3+10.28.4.5 ...\n"
       "       sonarbox?Cisco-RouterIP+target1+target2 ...\n",
       false},
      {{"nosuch", "192.0.2.1"}, "Config file " + missing + " is not available, Exiting!\n", false},
      {{"empty", "192.0.2.1"}, "Config file has no IP address\n", false},
      {{"locked", "192.0.2.1"}, "Could not open '" + install.devices + "locked.mst'\n", true},
  };
  // A copy of the program that an unprivileged user may run wherever the build tree is.
  const std::string program_copy = dir.path + "/sonarbox";
  write_file(program_copy, read_file(program_path("sonarbox")));
  chmod(program_copy.c_str(), 0755);
  for (const auto& c : cases) {
    std::vector<std::string> argv;
    if (c.unprivileged && geteuid() == 0) {
      if (access("/usr/bin/setpriv", X_OK) != 0) continue;
      argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    argv.push_back(program_copy);
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const process_result run = run_process(argv, base_env(install));
    EXPECT_EQ(run.exit_status, 1) << c.output;
    EXPECT_EQ(run.out, c.output);
  }
  EXPECT_TRUE(sim_requests(sim).empty());
}

// The first line of the device file, read directly.
TEST(DeviceAddress, FirstLineUpToSixteenCharactersWithoutItsLineEnd) {
  scratch_dir dir;
  const std::string prefix = dir.path + "/";
  settings.devcfgdir = prefix.c_str();
  struct line_case {
    const char* content;
    const char* address;
  };
  const line_case cases[] = {
      {"192.0.2.7\nentry 0\n", "192.0.2.7"},
      {"192.0.2.7", "192.0.2.7"},                      // no line end at the end of the file
      {"router.example.net.long\n", "router.example.n"},  // cut to 16 characters
      {"255.255.255.255\n", "255.255.255.255"},        // 16 with the line end
      {"\n192.0.2.7\n", ""},                           // an empty first line is an empty address
      {"192.0.2.7\r\n", "192.0.2.7\r"},                // only the line feed is removed
  };
  for (const auto& c : cases) {
    write_file(prefix + "dev.mst", c.content);
    char address[router_address_size] = "unset";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(read_device_address("dev", address, sizeof address)) << c.content;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_STREQ(address, c.address);
  }

  // A path longer than the design's 255 characters names no file: it is never opened cut.
  const std::string long_name(300, 'd');
  char address[router_address_size] = "";
  testing::internal::CaptureStdout();
  EXPECT_FALSE(read_device_address(long_name.c_str(), address, sizeof address));
  const std::string message = testing::internal::GetCapturedStdout();
  EXPECT_EQ(message.rfind("Config file " + prefix, 0), 0u);
  EXPECT_NE(message.find(" is not available, Exiting!\n"), std::string::npos);
  settings.devcfgdir = nullptr;
}

}  // namespace
