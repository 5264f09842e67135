// vlconvert as a process: command line, the --all walk over the device files, exit status
// and the form of the warnings. Round-robin files are made with vlrrd create, data files
// with the generator, around the present time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "collect/collected.h"
#include "collect/collected_gen.h"
#include "collect/collected_test_util.h"

namespace {

constexpr int32_t step = 300;
constexpr const char* device_address = "192.0.2.7";

class VlconvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    for (const char* d : {"ov", "ov/bin", "dev", "rrd", "db"}) mkdir(dir_.file(d).c_str(), 0755);
    ASSERT_TRUE(write_file(dir_.file("ov/collector.conf"), ""));
    ASSERT_TRUE(write_file(dir_.file("ov/bin/vantrell.cfg"), "devcfgdir " + dir_.prefix() + "dev/\nrrddd " +
                                                                 dir_.prefix() + "rrd/\nov_dbs " + dir_.prefix() +
                                                                 "db/\novconf " + dir_.file("ov/collector.conf") +
                                                                 "\ndebugprt 0\n"));
    // Ten steps before the present step: every sample up to T+2700 lies in the past, and a
    // run ends with the file at T+2700 whatever the second it starts in.
    t0_ = int32_t(time(nullptr) / step * step - 10 * step);
  }

  run_result vlconvert(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {program_path("vlconvert")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> environment = {"OV_PATH=" + dir_.file("ov")};
    environment.insert(environment.end(), env.begin(), env.end());
    return run_program(argv, environment);
  }

  std::string rrd(const std::string& device, const std::string& instance) {
    return dir_.prefix() + "rrd/" + device + "/" + device + "." + instance + ".rrd";
  }

  // The round-robin file of an instance, as the operator notes tell to create it.
  void make_rrd(const std::string& device, const std::string& instance, const std::vector<std::string>& sources) {
    mkdir((dir_.prefix() + "rrd/" + device).c_str(), 0755);
    std::vector<std::string> argv = {program_path("vlrrd"), "create", rrd(device, instance), "--step", "300",
                                     "--start", std::to_string(t0_)};
    for (const std::string& s : sources) {
      argv.push_back("--source");
      argv.push_back(s + ",GAUGE,600,U,U");
    }
    argv.push_back("--archive");
    argv.push_back("AVERAGE,1,600,0.5");
    ASSERT_EQ(run_program(argv, {}).exit_code, 0);
  }

  void samples(const std::string& name, int32_t last_offset, double value) {
    collected_series s;
    s.first_end = t0_ + step;
    s.last_end = t0_ + last_offset;
    s.step = step;
    uint32_t mine = 0;
    collected_address_from_text(device_address, &mine);
    s.nodes = {{mine, value, 1}};
    ASSERT_EQ(0, write_collected_series((dir_.prefix() + "db/" + name).c_str(), s, collected_write_options{}));
  }

  void interface_samples(const std::string& instance, int32_t last_offset) {
    for (const char* base : {"ifInOctets", "ifOutOctets", "ifInErrors", "ifOutErrors"})
      samples(std::string(base) + "." + instance, last_offset, 1);
  }

  void device_file(const std::string& device, const std::string& entries) {
    ASSERT_TRUE(write_file(dir_.prefix() + "dev/" + device + ".mst", std::string(device_address) + "\n" + entries));
  }

  // The last update time of a file, as vlrrd last prints it.
  std::string last_update(const std::string& path) {
    run_result r = run_program({program_path("vlrrd"), "last", path}, {});
    return r.out.substr(0, r.out.find_first_of(" \n"));
  }

  temp_dir dir_;
  int32_t t0_ = 0;
};

const std::vector<std::string> interface_sources = {"in", "out", "inerr", "outerr"};

TEST_F(VlconvertTest, MisuseGivesUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--all", "extra"}, {"r1|3"}, {"r1|3|", "--all"}, {"-x"}, {"--al"},
  };
  device_file("r1", "3 0\n");
  make_rrd("r1", "3", interface_sources);
  interface_samples("3", 2700);
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    run_result r = vlconvert(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(last_update(rrd("r1", "3")), std::to_string(t0_));
}

TEST_F(VlconvertTest, AllConvertsEveryEntryOfEveryDeviceFile) {
  device_file("r1", "3 0 uplink\n1 2\ntemp -1\na\nb x\n\n9 -3\n10 -4\n");
  device_file("r2", "5 1\n");
  ASSERT_TRUE(write_file(dir_.prefix() + "dev/security.xml", "<groups>\n</groups>\n"));
  make_rrd("r1", "3", interface_sources);
  make_rrd("r1", "1", {"in"});
  make_rrd("r1", "temp.a", {"x"});
  make_rrd("r1", "temp.b", {"x"});
  make_rrd("r2", "5", {"in", "out"});
  interface_samples("3", 2700);
  samples("avgBusy5.1", 2700, 10);
  samples("temp.a", 2700, 20);
  samples("temp.b", 2700, 30);
  samples("ifInOctets.5", 2700, 40);
  samples("ifOutOctets.5", 2700, 50);
  // Entries 9 and 10 (types -3 and -4) have neither files nor data: converting them would fail.

  run_result r = vlconvert({"--all"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "");
  const std::string end = std::to_string(t0_ + 2700);
  for (const auto& [device, instance] : std::vector<std::pair<std::string, std::string>>{
           {"r1", "3"}, {"r1", "1"}, {"r1", "temp.a"}, {"r1", "temp.b"}, {"r2", "5"}}) {
    EXPECT_EQ(last_update(rrd(device, instance)), end) << device << " " << instance;
  }

  // A second run finds everything up to date.
  r = vlconvert({"--all"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "");
}

TEST_F(VlconvertTest, AnyFailedConversionFailsTheRun) {
  device_file("r1", "3 0\n7 3\n4 0\n");
  make_rrd("r1", "3", interface_sources);
  make_rrd("r1", "1", interface_sources);  // channel 1 of the pair 7; channel 2 has no file
  interface_samples("3", 2700);
  interface_samples("1", 2700);
  interface_samples("2", 2700);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;  // a line the output must hold
  } cases[] = {
      {{"r1|3|"}, 0, ""},
      {{"r1|7|0"}, 1, "Problem getting last info from " + rrd("r1", "2") + "\n"},
      {{"r1|3|", "r1|4|"}, 1, "Problem getting last info from " + rrd("r1", "4") + "\n"},
      {{"nodevice|3|"}, 1, "Config file is not available\n"},
      {{"--all"}, 1, "Problem getting last info from " + rrd("r1", "2") + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    run_result r = vlconvert(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    if (!c.message.empty()) {
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
  }
  // The pair's first channel was converted all the same.
  EXPECT_EQ(last_update(rrd("r1", "1")), std::to_string(t0_ + 2700));
}

TEST_F(VlconvertTest, WarningsArePlainLinesOutsideAWebServer) {
  device_file("r1", "3 1\n");
  make_rrd("r1", "3", {"in", "out"});
  samples("ifInOctets.3", 2700, 1);
  samples("ifOutOctets.3", 300, 1);
  struct Case {
    std::vector<std::string> env;
    std::string start;
    std::string end;
  } cases[] = {
      {{}, " Traffic for interface r1.3.ifOutOctets not collected for ", " !!!\n\n"},
      {{"QUERY_STRING=x"}, "<FONT COLOR=\"#FF0000\"> Traffic for interface r1.3.ifOutOctets not collected for ",
       " !!!</FONT><BR>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    run_result r = vlconvert({"r1|3|"}, c.env);
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.out.rfind(c.start, 0), 0u) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.end.size()), c.end);
  }
}

}  // namespace
