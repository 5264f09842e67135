/*
 * Tests the collector's 24-byte records, the dotted-address conversions, data file names built
 * from settings, and opening a data file at a remembered record. The fixture points
 * settings.ov_dbs at a temporary directory, turns debug output off and installs known MIB names,
 * because the code under test reads the global settings. The whole record is restored afterwards.
 * The resume tests compare printed output exactly, both with debug on and off.
 */
#include "collect/collected.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "collect/collected_test_util.h"
#include "common/settings.h"

namespace {

// In FileNames, group 0 takes the first four names and group 4 the next three, so the empty last
// entry yields a name with nothing before the dot.
const char* const default_names[mib_object_count] = {"ifInOctets", "ifOutOctets", "ifInErrors", "ifOutErrors",
                                                      "avgBusy5",   "sysUpTime",   ""};

class CollectedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    prefix_ = dir_.prefix();
    // settings.ov_dbs points into prefix_, so TearDown must put the saved settings back while the
    // fixture's string still exists.
    saved_ = settings;
    settings.ov_dbs = prefix_.c_str();
    settings.debugprt = "0";
    for (int i = 0; i < mib_object_count; ++i)
      snprintf(settings.mib[i].name, sizeof settings.mib[i].name, "%s", default_names[i]);
  }
  void TearDown() override { settings = saved_; }

  temp_dir dir_;
  std::string prefix_;
  settings_record saved_;
};

TEST(CollectedRecordTest, DecodesStoredBytes) {
  // The times decode big-endian: all-ones bytes give -1. The address bytes load with the first
  // octet lowest, as checked below.
  const unsigned char stored[collected_record_size] = {
      0xFF, 0xFF, 0xFF, 0xFF,                          // start_time -1
      0x5F, 0x5E, 0x10, 0x00,                          // end_time 1600000000
      192,  0,    2,    7,                             // 192.0.2.7
      0xDE, 0xAD, 0xBE, 0xEF,                          // not interpreted
      0x3F, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 1.5
  };
  CollectedRecord record;
  decode_collected_record(stored, &record);
  EXPECT_EQ(record.start_time, -1);
  EXPECT_EQ(record.end_time, 1600000000);
  EXPECT_EQ(record.address, 192u + 0u * 256 + 2u * 65536 + 7u * 16777216);
  // The unused word and the value stay as raw stored bytes; collected_value does the conversion to
  // a double.
  EXPECT_EQ(0, std::memcmp(record.unused, stored + 12, 4));
  EXPECT_EQ(0, std::memcmp(record.value, stored + 16, 8));
  EXPECT_EQ(collected_value(record), 1.5);

  // Encoding the decoded record must give back the same 24 bytes, so nothing is lost in the round
  // trip.
  unsigned char again[collected_record_size];
  encode_collected_record(record, again);
  EXPECT_EQ(0, std::memcmp(again, stored, sizeof stored));

  char text[16];
  collected_address_text(record.address, text, sizeof text);
  EXPECT_STREQ(text, "192.0.2.7");
}

// Leading zeros are read as decimal ("010" is 10). An octet above 255, a wrong octet count, a
// trailing blank, an empty octet and four digits are all refused.
TEST(CollectedRecordTest, AddressFromText) {
  struct Case {
    const char* text;
    int result;
    uint32_t address;
  } cases[] = {
      {"192.0.2.7", 0, 192u | 2u << 16 | 7u << 24},
      {"255.255.255.255", 0, 0xFFFFFFFFu},
      {"010.0.0.1", 0, 10u | 1u << 24},
      {"256.0.0.1", 1, 0},
      {"1.2.3", 1, 0},
      {"1.2.3.4.5", 1, 0},
      {"1.2.3.4 ", 1, 0},
      {"1..3.4", 1, 0},
      {"1234.1.1.1", 1, 0},
      {"", 1, 0},
  };
  for (const Case& c : cases) {
    uint32_t address = 0;
    EXPECT_EQ(collected_address_from_text(c.text, &address), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(address, c.address) << c.text;
    }
  }
}

// Two whole records followed by 23 bytes of a third. records_at sets each start to end - 300, so
// the first record starts at 700.
TEST_F(CollectedTest, ReadsWholeRecordsOnly) {
  const std::string path = dir_.file("data");
  const std::string whole = records_at({1000, 1300});
  ASSERT_TRUE(write_file(path, whole + whole.substr(0, 23)));
  FILE* file = fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  CollectedRecord record;
  ASSERT_EQ(read_collected_record(file, &record), 1);
  EXPECT_EQ(record.end_time, 1000);
  EXPECT_EQ(record.start_time, 700);
  ASSERT_EQ(read_collected_record(file, &record), 1);
  EXPECT_EQ(record.end_time, 1300);
  // A partial tail reads as end of file, and a second read stays at end of file.
  EXPECT_EQ(read_collected_record(file, &record), 0);  // 23 bytes left
  EXPECT_EQ(read_collected_record(file, &record), 0);
  fclose(file);
}

TEST_F(CollectedTest, FileNames) {
  snprintf(settings.mib[mib_if_in_errors].name, sizeof settings.mib[0].name, "%s", "inErrs");
  struct Case {
    int group;
    int position;
    const char* instance;
    int result;
    const char* name;
  } cases[] = {
      {0, 3, "3", 0, "ifOutErrors.3"},
      {0, 0, "12", 0, "ifInOctets.12"},
      {0, 2, "1", 0, "inErrs.1"},  // the collector's own name, not the built-in one
      {4, 0, "1", 0, "avgBusy5.1"},
      {4, 1, "0", 0, "sysUpTime.0"},
      {4, 2, "5", 0, ".5"},  // the table's empty entry
      {6, 0, "cpmCPUTotal5min.1", 0, "cpmCPUTotal5min.1"},
      {6, 3, "x", 0, "x"},
      {4, 3, "1", 1, ""},  // past the end of the table
      {0, 4, "1", 1, ""},
      {0, -1, "1", 1, ""},
      {1, 0, "1", 1, ""},  // not a group base
  };
  for (const Case& c : cases) {
    std::string path = "stale";
    // path starts as "stale" to show it is replaced on success and cleared on failure.
    EXPECT_EQ(collected_file_path(&path, c.group, c.position, c.instance), c.result) << c.group << "/" << c.position;
    EXPECT_EQ(path, c.result == 0 ? prefix_ + c.name : "") << c.group << "/" << c.position;
  }
}

// One resume situation: the file's contents, the remembered place and what should follow.
struct ResumeCase {
  const char* label;
  std::string contents;
  // The byte offset passed in; open_collected_file may reset it.
  long offset;
  int32_t expected_end;
  const char* expected_address;
  bool opened;
  // What open_collected_file leaves in the offset; 0 when it fell back to the first record.
  long offset_after;
  int32_t next_end;         // end time of the record read next (0: none, at end of file)
  std::string debug_lines;  // after "Open df:<path>\n"
  std::string quiet_lines;
};

// Traced: an offset of 72 in a 72-byte file is out of range, so reading restarts at 0, whose
// record (1000) mismatches 1600. An offset of 25 falls back to 0 without the range message. In the
// last case 24 is inside the 34 bytes, but no whole record follows, so no file is returned and the
// offset stays 24. Every quiet line is empty: without debug nothing is printed.
TEST_F(CollectedTest, OpenAtRememberedRecord) {
  const std::string three = records_at({1000, 1300, 1600});  // all from 10.0.0.1
  const std::string culled = records_at({1300, 1600});       // the first record removed
  // 10.0.0.1 as the little-endian word: 10 + 1 * 16777216; 192.0.2.200 is negative.
  const ResumeCase cases[] = {
      {"match", three, 24, 1300, "10.0.0.1", true, 24, 1300, "seeked 24 Found previous record OK\n", ""},
      {"match at the last record", three, 48, 1600, "10.0.0.1", true, 48, 1600,
       "seeked 48 Found previous record OK\n", ""},
      {"offset equal to the size", three, 72, 1600, "10.0.0.1", true, 0, 1000,
       "last rec 72 out of range 0-72\nseeked 0 rec data mis match 1600 tm 1000 : 16777226 ip 16777226\n", ""},
      {"negative offset", three, -24, 1000, "10.0.0.1", true, 0, 1000,
       "last rec -24 out of range 0-72\nseeked 0 Found previous record OK\n", ""},
      {"offset not a multiple of 24", three, 25, 1300, "10.0.0.1", true, 0, 1000,
       "seeked 0 rec data mis match 1300 tm 1000 : 16777226 ip 16777226\n", ""},
      {"records shifted by a cull", culled, 24, 1300, "10.0.0.1", true, 0, 1300,
       "seeked 24 rec data mis match 1300 tm 1600 : 16777226 ip 16777226\n", ""},
      {"same time, other node", three, 24, 1300, "192.0.2.200", true, 0, 1000,
       "seeked 24 rec data mis match 1300 tm 1300 : -939392832 ip 16777226\n", ""},
      {"empty file", "", 48, 0, "10.0.0.1", true, 0, 0, "last rec 48 out of range 0-0\n", ""},
      {"offset at a partial record", three.substr(0, 24 + 10), 24, 1300, "10.0.0.1", false, 24, 0, "seeked 24 ", ""},
  };
  // Both debug levels reuse one file name, so each case rewrites the file before opening it.
  for (bool debug : {true, false}) {
    settings.debugprt = debug ? "1" : "0";
    for (const ResumeCase& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (debug ? " (debug)" : ""));
      ASSERT_TRUE(write_file(dir_.file("ifOutErrors.3"), c.contents));
      uint32_t address = 0;
      ASSERT_EQ(collected_address_from_text(c.expected_address, &address), 0);
      long offset = c.offset;
      FILE* file = nullptr;
      // Group 0, position 3 and instance "3" name ifOutErrors.3, as FileNames shows.
      std::string out = capture_stdout([&] { file = open_collected_file(0, 3, "3", c.expected_end, address, &offset); });
      const std::string path = prefix_ + "ifOutErrors.3";
      EXPECT_EQ(out, debug ? "Open df:" + path + "\n" + c.debug_lines : c.quiet_lines);
      EXPECT_EQ(offset, c.offset_after);
      ASSERT_EQ(file != nullptr, c.opened);
      if (file == nullptr) continue;
      CollectedRecord record;
      if (c.next_end == 0) {
        EXPECT_EQ(read_collected_record(file, &record), 0);
      } else {
        ASSERT_EQ(read_collected_record(file, &record), 1);
        EXPECT_EQ(record.end_time, c.next_end);
      }
      fclose(file);
    }
  }
}

// A missing file gives no stream, the stats message at either debug level, and an untouched
// offset.
TEST_F(CollectedTest, OpenMissingFile) {
  for (const char* level : {"0", "1"}) {
    settings.debugprt = level;
    long offset = 48;
    FILE* file = nullptr;
    std::string out = capture_stdout([&] { file = open_collected_file(6, 0, "absent.1", 0, 0, &offset); });
    EXPECT_EQ(file, nullptr);
    const std::string path = prefix_ + "absent.1";
    EXPECT_EQ(out, std::string(level[0] == '1' ? "Open df:" + path + "\n" : "") + "Problem obtaining file stats on " +
                       path + "\n");
    EXPECT_EQ(offset, 48);
  }
}

// Because the name exists, the stat succeeds and the open fails, which reaches the "Could not
// open" message even with debug off.
TEST_F(CollectedTest, OpenFileThatCannotBeRead) {
  // A socket can be examined but not opened, whatever the privileges.
  const std::string path = dir_.file("ifInOctets.1");
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path and its terminator, so an over-long temporary path stops the test
  // rather than being truncated.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  long offset = 0;
  FILE* file = nullptr;
  std::string out = capture_stdout([&] { file = open_collected_file(0, 0, "1", 1000, 0, &offset); });
  // Closing does not remove the socket's name; temp_dir removes it with the directory.
  close(sock);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(out, "Could not open '" + path + "'\n");
}

// Position 3 of group 4 has no table entry (FileNames returns 1 there), so the message shows only
// the instance text.
TEST_F(CollectedTest, OpenWithUnknownGroupRefuses) {
  long offset = 0;
  FILE* file = nullptr;
  std::string out = capture_stdout([&] { file = open_collected_file(4, 3, "1", 0, 0, &offset); });
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(out, "Could not open '1'\n");
}

}  // namespace
