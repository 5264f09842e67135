// Drives vltgts as a process: a temporary installation with its configuration and map
// database, map events from a file, and the map log showing what was done on the map.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ovw_testkit.h"

namespace {

using ovw_testkit::read_file;
using ovw_testkit::write_file;

const std::string kProgram = std::string(VANTRELL_BIN_DIR) + "/vltgts";
const std::string kStartLines =
    "ovwinit succeeded\n"
    "adding action (menu bar selection) callbacks\n";
// Fills a 128-byte read piece with no room left for its line feed, so the feed arrives alone as
// the next piece, which the tool must skip rather than look up as an empty name.
const std::string kName127(127, 'L');

// Rows are object, field and value, separated by tabs. Objects 103 and 104 share "dup", so a
// lookup finds several. 105 keeps its blanks. 108 has no sysName. 109 has a percent sign, to show
// that names are not used as format strings.
const std::string kDatabase =
    "101\tSNMP sysName\tcore1\n"
    "102\tSNMP sysName\tedge1\n"
    "103\tSNMP sysName\tdup\n"
    "104\tSNMP sysName\tdup\n"
    "105\tSNMP sysName\t padded \n"
    "106\tSNMP sysName\tpadded\n"
    "107\tSNMP sysName\tlast\n"
    "108\tIP Address\t10.0.0.8\n"
    "109\tSNMP sysName\t50%s\n"
    "120\tSNMP sysName\t" + kName127 + "\n";

class Vltgts : public ::testing::Test {
 protected:
  // Writes the configuration that points dnsfile at nodes_ but not the list itself; each test
  // writes or leaves out the list.
  void SetUp() override {
    dir_ = ovw_testkit::make_temp_dir();
    ASSERT_FALSE(dir_.empty());
    nodes_ = dir_ + "/nodes.txt";
    ASSERT_TRUE(write_file(dir_ + "/ov/bin/vantrell.cfg",
                           "dnsfile " + nodes_ + "\ndebugprt 0\novconf " + dir_ +
                               "/collect.conf\n"));
    ASSERT_TRUE(write_file(dir_ + "/collect.conf", ""));
    ASSERT_TRUE(write_file(dir_ + "/ov/conf/mapdb.txt", kDatabase));
    selections_ = dir_ + "/selections";
  }
  void TearDown() override { ovw_testkit::remove_tree(dir_); }

  // An empty events string adds OVW_EVENTS with no value, so the events come from stdin_text
  // instead; BannerAndStart relies on this.
  ovw_testkit::run_result run(const std::string& events, const std::string& stdin_text = "") {
    std::vector<std::string> env = {"OV_PATH=" + dir_ + "/ov", "OVW_SELECTIONS=" + selections_};
    if (events.empty()) {
      env.push_back("OVW_EVENTS");
    } else {
      write_file(dir_ + "/events", events);
      env.push_back("OVW_EVENTS=" + dir_ + "/events");
    }
    return ovw_testkit::run_program(kProgram, {}, env, stdin_text);
  }

  // What the program printed after connecting and registering its action.
  static std::string after_start(const std::string& out) {
    // When the start lines are missing, the whole output comes back with a marker, so the
    // comparison fails and shows what was printed.
    size_t at = out.find(kStartLines);
    if (at == std::string::npos) return "(start lines missing) " + out;
    return out.substr(at + kStartLines.size());
  }

  std::string dir_;
  std::string nodes_;
  std::string selections_;
};

// out is compared with stdout after the start lines; map_log is compared with the whole file named
// by OVW_SELECTIONS.
struct pick_case {
  const char* title;
  bool has_list;      // false: no node-name list at all
  std::string nodes;
  std::string events;
  std::string out;    // printed after the start lines
  std::string map_log;
  int exit_code;
};

// For the first case, each line is looked up on its own. core1 gives 101, nobody only a message,
// and dup a message plus the first id, 103. The second core1 is selected again, so the log holds
// 101 twice after the clearing "select m1 0 1". For the 130 q's, fgets returns 127 q's and then
// "qqq\n", two failed lookups.
const pick_case kPicks[] = {
    {"one, none, several, and a name listed twice", true, "core1\nnobody\ndup\ncore1\n",
     "action VantrellShow m1\n",
     "Unable to find object with sysname of nobody\n"
     "Not just one object with sysname of dup\n",
     "select m1 0 1\nselect m1 101 0\nselect m1 103 0\nselect m1 101 0\ndone\n"
     "action VantrellShow m1 returned 0\n",
     0},
    {"last line without a line feed", true, "edge1\nlast", "action VantrellShow m\n", "",
     "select m 0 1\nselect m 102 0\nselect m 107 0\ndone\naction VantrellShow m returned 0\n",
     0},
    {"empty list", true, "", "action VantrellShow m\n", "",
     "select m 0 1\ndone\naction VantrellShow m returned 0\n", 0},
    {"blanks are part of the name", true, " padded \npadded\n padded\n", "action VantrellShow m\n",
     "Unable to find object with sysname of  padded\n",
     "select m 0 1\nselect m 105 0\nselect m 106 0\ndone\naction VantrellShow m returned 0\n",
     0},
    {"a name is printed as it is", true, "50%s\n50%d\n", "action VantrellShow m\n",
     "Unable to find object with sysname of 50%d\n",
     "select m 0 1\nselect m 109 0\ndone\naction VantrellShow m returned 0\n", 0},
    {"a name of 127 characters, then a longer line in two pieces",
     true, kName127 + "\n" + std::string(130, 'q') + "\n",
     "action VantrellShow m\n",
     "Unable to find object with sysname of " + std::string(127, 'q') + "\n" +
         "Unable to find object with sysname of qqq\n",
     "select m 0 1\nselect m 120 0\ndone\naction VantrellShow m returned 0\n", 0},
    {"missing list: the program goes on until event 1", false, "",
     "action VantrellShow m\nevent 1 0\n", "", "action VantrellShow m returned 1\n", 1},
    {"two picks on two maps", true, "core1\n", "action VantrellShow a\naction VantrellShow b\n", "",
     "select a 0 1\nselect a 101 0\ndone\naction VantrellShow a returned 0\n"
     "select b 0 1\nselect b 101 0\ndone\naction VantrellShow b returned 0\n",
     0},
    {"another action is not ours", true, "core1\n", "action Other m\n", "", "", 0},
    {"event 1 with argument 0 ends with 1", true, "core1\n", "event 1 0\naction VantrellShow m\n",
     "", "", 1},
    {"event 1 with another argument ends with 0", true, "core1\n",
     "event 1 7\naction VantrellShow m\n", "", "", 0},
    {"event 1 with a negative argument ends with 0", true, "core1\n", "event 1 -1\n", "", "", 0},
    {"another event does not end it", true, "core1\n", "event 2 0\naction VantrellShow m\n", "",
     "select m 0 1\nselect m 101 0\ndone\naction VantrellShow m returned 0\n", 0},
};

TEST_F(Vltgts, PicksOfTheAction) {
  for (const pick_case& c : kPicks) {
    SCOPED_TRACE(c.title);
    // Both files are removed first so that no case sees the list or map log of the case before it;
    // the missing-list case needs nodes_ absent.
    std::remove(selections_.c_str());
    std::remove(nodes_.c_str());
    if (c.has_list) write_file(nodes_, c.nodes);
    ovw_testkit::run_result r = run(c.events);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(after_start(r.out), c.out);
    EXPECT_EQ(read_file(selections_), c.map_log);
    // When stat fails, the action returns 1 before its open-or-create step, so the list must still
    // not exist afterwards.
    if (!c.has_list) {
      // The settings loader may have written its own notes before.
      std::string message =
          "Unable to access dns file (" + nodes_ +
          ")\nEither no collections have been configured so there is nothing to do\n"
          "OR\nFile permissions need changing.\nExiting\n";
      // The size check comes first because substr would throw when err is shorter than the
      // message.
      ASSERT_GE(r.err.size(), message.size());
      EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message);
      EXPECT_FALSE(ovw_testkit::file_exists(nodes_));
    }
  }
}

TEST_F(Vltgts, BannerAndStart) {
  ovw_testkit::run_result r = run("");  // no OVW_EVENTS: the events come from stdin
  EXPECT_EQ(r.exit_code, 0);
  // With no line feed, find gives npos, and npos + 1 wraps to 0, so first_line is empty and the
  // comparison fails instead of throwing.
  std::string first_line = r.out.substr(0, r.out.find('\n') + 1);
  EXPECT_EQ(first_line, "Vltgts Version 2.4.10.6 2003/09/30\n");
  EXPECT_NE(r.out.find("Vantrell network tools"), std::string::npos);
  EXPECT_NE(r.out.find("the map platform's vendor"), std::string::npos);
  EXPECT_EQ(after_start(r.out), "");

  // A second run on the same directory, this time with the pick fed through stdin.
  write_file(nodes_, "last\n");
  r = run("", "action VantrellShow console\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(selections_),
            "select console 0 1\nselect console 107 0\ndone\n"
            "action VantrellShow console returned 0\n");
}

TEST_F(Vltgts, ConnectionFailures) {
  // In both cases _OVwInit fails, so the program ends with 1, and the failure line names the path
  // that could not be opened.
  struct {
    const char* title;
    const char* events_path;  // relative to the test directory
    bool remove_database;
    std::string message_part;
  } cases[] = {
      {"no map database", "events", true, dir_ + "/ov/conf/mapdb.txt"},
      {"no event source", "no-such-events", false, dir_ + "/no-such-events"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // The database is written again on each pass because the first case removes it.
    write_file(dir_ + "/ov/conf/mapdb.txt", kDatabase);
    write_file(dir_ + "/events", "action VantrellShow m\n");
    if (c.remove_database) std::remove((dir_ + "/ov/conf/mapdb.txt").c_str());
    ovw_testkit::run_result r = ovw_testkit::run_program(
        kProgram, {},
        {"OV_PATH=" + dir_ + "/ov", "OVW_SELECTIONS=" + selections_,
         "OVW_EVENTS=" + dir_ + "/" + c.events_path});
    EXPECT_EQ(r.exit_code, 1);
    size_t at = r.out.find("ovwinit failed: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    // Cuts out just the failure line, from its start up to its line feed, so message_part is
    // searched only there.
    std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_NE(line.find(c.message_part), std::string::npos) << line;
    EXPECT_EQ(r.out.find("ovwinit succeeded"), std::string::npos);
    EXPECT_FALSE(ovw_testkit::file_exists(selections_));
  }
}

TEST_F(Vltgts, RefusedSelectionsAreReported) {
  // A map log that cannot be written makes the platform refuse every selection.
  selections_ = dir_ + "/no-such-dir/selections";
  write_file(nodes_, "core1\nnobody\ndup\n");
  ovw_testkit::run_result r = run("action VantrellShow m\n");
  // Refused selections are printed with the platform's code but do not change the exit status or
  // stop the list.
  EXPECT_EQ(r.exit_code, 0);
  // The refused node is not selected again for the line after it, which finds nothing.
  EXPECT_EQ(after_start(r.out),
            "Selection process failed = 7\n"
            "Unable to find object with sysname of nobody\n"
            "Not just one object with sysname of dup\n"
            "Selection process failed = 7\n");
}

// Without a sysName field the lookup returns no list, so each line, the empty second one too,
// prints "Could not find". Nothing but the clearing select reaches the log.
TEST_F(Vltgts, LookupsWithoutTheSysNameField) {
  write_file(dir_ + "/ov/conf/mapdb.txt", "101\tIP Address\t10.0.0.1\n");
  write_file(nodes_, "core1\n\n");
  ovw_testkit::run_result r = run("action VantrellShow m\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(after_start(r.out), "Could not find core1\nCould not find \n");
  EXPECT_EQ(read_file(selections_), "select m 0 1\ndone\naction VantrellShow m returned 0\n");
}

// stat succeeds on the socket path, but both fopen calls fail, so the action returns 4 before
// OVwDone, and "done" is missing from the log. "event 1 3" then ends the program with 0.
TEST_F(Vltgts, ListThatCannotBeOpenedNorCreated) {
  // A socket exists but can be opened neither for reading nor for writing.
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  // Strictly less than the buffer, so the terminating null that memcpy copies with size + 1 still
  // fits.
  ASSERT_LT(nodes_.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, nodes_.c_str(), nodes_.size() + 1);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ovw_testkit::run_result r = run("action VantrellShow m\nevent 1 3\n");
  // The socket is closed only after the run, so the path stays bound while the tool works.
  close(s);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(after_start(r.out), "Could not open '" + nodes_ + "'\n");
  EXPECT_EQ(read_file(selections_), "select m 0 1\naction VantrellShow m returned 4\n");
}

TEST_F(Vltgts, UnreadableListIsLeftIntact) {
  // A list that exists but cannot be read must not be cut when the tool makes sure it
  // exists. The superuser reads any file, so then the program runs as an ordinary user
  // who owns the write-only list.
  const int nobody = 65534;
  bool as_root = geteuid() == 0;
  write_file(nodes_, "core1\n");
  // Mode 0200 is write-only. The first read open fails, the append open succeeds without cutting,
  // and the second read open fails, which gives "The dnsfile could not be opened" and return 0.
  ASSERT_EQ(chmod(nodes_.c_str(), 0200), 0);
  if (as_root) {
    ASSERT_EQ(chown(nodes_.c_str(), nobody, nobody), 0);
    // Lets the ordinary user reach the test directory and write the selections log there.
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  }
  write_file(dir_ + "/events", "action VantrellShow m\n");
  ovw_testkit::run_result r = ovw_testkit::run_program(
      kProgram, {},
      {"OV_PATH=" + dir_ + "/ov", "OVW_SELECTIONS=" + selections_,
       "OVW_EVENTS=" + dir_ + "/events"},
      "", 60, as_root ? nobody : -1);
  if (as_root && (r.exit_code == 125 || r.exit_code == 127)) {
    GTEST_SKIP() << "the program cannot be run as an ordinary user here";
  }
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(after_start(r.out), "The dnsfile could not be opened\n");
  EXPECT_EQ(read_file(selections_), "select m 0 1\ndone\naction VantrellShow m returned 0\n");
  // Read permission is given back so that the test can show the contents are unchanged.
  ASSERT_EQ(chmod(nodes_.c_str(), 0600), 0);
  EXPECT_EQ(read_file(nodes_), "core1\n");
}

}  // namespace
