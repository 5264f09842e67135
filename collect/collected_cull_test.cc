/*
 * Tests the cull through its public functions against real files in temporary directories:
 * outcomes for single files, directory order and totals, the permission bits and ownership of a
 * rewritten file, what the cull does when a file operation fails, and argument parsing. Printed
 * output is captured from an in-memory stream and compared whole. The failure tests swap the
 * process-wide cull_ops for recording functions that fail on demand. The fixture saves the ops in
 * SetUp and restores them in TearDown, so one test's injected functions never reach the next test.
 */
#include "collect/collected_cull.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "collect/collected.h"
#include "collect/collected_gen.h"
#include "collect/collected_test_util.h"

namespace {

// A fixed cutoff, so that records_at can place end times just before it, at it and after it.
constexpr int32_t cutoff = 1800000000;

// Runs `body` with an in-memory stream and returns what it printed there.
template <typename Body>
std::string printed(Body body) {
  char* text = nullptr;
  size_t size = 0;
  // open_memstream allocates the buffer itself. text and size are only final after fclose, which
  // is why the string is built after closing and the buffer is freed by the caller.
  FILE* out = open_memstream(&text, &size);
  body(out);
  fclose(out);
  std::string result(text, size);
  free(text);
  return result;
}

class CullTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    // cull_ops is global, so any replacement made by a test must be undone here and in TearDown.
    saved_ops_ = cull_ops;
  }
  void TearDown() override { cull_ops = saved_ops_; }

  // Culls the whole directory and returns the output.
  std::string cull_all(bool debug = false, long* removed = nullptr) {
    return printed([&](FILE* out) {
      long r = cull_collected_directory(dir_.prefix().c_str(), cutoff, debug, out);
      if (removed != nullptr) *removed = r;
    });
  }
  std::string cull_one(const char* name, cull_outcome* outcome, long* removed) {
    return printed([&](FILE* out) {
      *outcome = cull_collected_file(dir_.prefix().c_str(), name, cutoff, false, out, removed);
    });
  }

  temp_dir dir_;
  cull_file_ops saved_ops_;
};

// A data file and what culling it with the cutoff leaves.
struct FileCase {
  const char* label;
  std::string contents;
  bool companion;
  std::string result_lines;  // after "Look at data.1\n", the path written as @
  bool deleted;
  std::string kept;  // contents afterwards, when not deleted
  long saved_bytes;
};

std::string replace_at(std::string text, const std::string& path) {
  // Replaces every '@' in turn. Each search starts again from the beginning, so a path that itself
  // contains '@' would be replaced again.
  for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, path);
  return text;
}

TEST_F(CullTest, PerFileOutcomes) {
  const int32_t c = cutoff;
  // Records are 24 bytes each. Culling mixed removes the three records before the cutoff (72
  // bytes) and keeps the two from the record exactly at the cutoff (48 bytes), as the expected
  // lines below show.
  const std::string mixed = records_at({c - 900, c - 600, c - 1, c, c + 300});
  const std::string old3 = records_at({c - 900, c - 600, c - 1});
  const std::string recent = records_at({c, c + 300, c + 600});
  // Recent records whose value bytes, read from the middle of the last record and a
  // partial one, would look like a time long before the cutoff.
  const std::string recent_then_partial = recent + recent.substr(0, 12);
  // A trailing partial record is never counted: the cases with partial records save the same 72
  // bytes as the cases without them. A file with no companion prints nothing after its "Look at"
  // line and is left untouched.
  const FileCase cases[] = {
      {"all recent", recent, true, "data.1 No data older than limit - ignored\n", false, recent, 0},
      {"first record exactly at the cutoff", records_at({c, c + 1}), true,
       "data.1 No data older than limit - ignored\n", false, records_at({c, c + 1}), 0},
      {"all old", old3, true, "data.1 @ has no data within limit. *** deleted ***\n", true, "", 72},
      {"all old with a partial record", old3 + old3.substr(0, 20), true,
       "data.1 @ has no data within limit. *** deleted ***\n", true, "", 72},
      {"mixed, kept from the record at the cutoff", mixed, true,
       "data.1 recovered 72 bytes and kept 48 bytes\n", false, mixed.substr(72), 72},
      {"mixed with a partial record", mixed + mixed.substr(0, 7), true,
       "data.1 recovered 72 bytes and kept 48 bytes\n", false, mixed.substr(72), 72},
      {"recent with a partial record", recent_then_partial, true, "data.1 No data older than limit - ignored\n",
       false, recent_then_partial, 0},
      {"shorter than a record", mixed.substr(0, 23), true, "data.1 No data older than limit - ignored\n", false,
       mixed.substr(0, 23), 0},
      {"empty", "", true, "data.1 is empty - Ignored\n", false, "", 0},
      {"without companion", old3, false, "", false, old3, 0},
  };
  for (const FileCase& fc : cases) {
    SCOPED_TRACE(fc.label);
    // Each case gets a directory of its own, so the directory cull sees only data.1 and its
    // companion.
    temp_dir dir;
    const std::string path = dir.file("data.1");
    ASSERT_TRUE(write_file(path, fc.contents));
    if (fc.companion) {
      ASSERT_TRUE(write_file(path + "!", "companion"));
    }
    long removed = 0;
    std::string out = printed([&](FILE* o) { removed = cull_collected_directory(dir.prefix().c_str(), cutoff, false, o); });
    EXPECT_EQ(out, "Look at data.1\n" + replace_at(fc.result_lines, path) + "Saved " +
                       std::to_string(fc.saved_bytes) + " bytes\nvlcullall processing finished.\n");
    // The count of records returned must match the bytes saved. For example, 3 records × 24 = 72.
    EXPECT_EQ(removed * collected_record_size, fc.saved_bytes);
    EXPECT_EQ(file_exists(path), !fc.deleted);
    if (!fc.deleted) {
      EXPECT_EQ(read_file(path), fc.kept);
    }
    // The companion goes only with a wholly old file; it is never rewritten.
    if (fc.companion) {
      EXPECT_EQ(file_exists(path + "!"), !fc.deleted);
      if (!fc.deleted) {
        EXPECT_EQ(read_file(path + "!"), "companion");
      }
    }
    // No "~" copy may be left behind, whether the file was trimmed, deleted or ignored.
    EXPECT_FALSE(file_exists(path + "~"));
  }
}

TEST_F(CullTest, DirectoryInByteOrderWithTotal) {
  const int32_t c = cutoff;
  // ifInOctets.1 loses 2 records and ifInOctets.2 loses 1. The total is 3 records, so the closing
  // line should read Saved 72 bytes.
  ASSERT_TRUE(write_file(dir_.file("ifInOctets.1"), records_at({c - 10, c - 5})));  // deleted: 2 records
  ASSERT_TRUE(write_file(dir_.file("ifInOctets.1!"), ""));
  ASSERT_TRUE(write_file(dir_.file("ifInOctets.2"), records_at({c - 10, c + 5})));  // trimmed: 1 record
  ASSERT_TRUE(write_file(dir_.file("ifInOctets.2!"), ""));
  ASSERT_TRUE(write_file(dir_.file("Zebra"), records_at({c - 10})));  // no companion
  ASSERT_TRUE(write_file(dir_.file("lonely!"), ""));                  // a companion alone
  ASSERT_TRUE(write_file(dir_.file("sysUpTime.0"), records_at({c + 1})));
  ASSERT_TRUE(write_file(dir_.file("sysUpTime.0!"), ""));
  long removed = 0;
  // With debug on, the "Copy from Record" line takes the file name, and the "recovered" line that
  // follows it comes without the name.
  std::string out = cull_all(true, &removed);
  const std::string p = dir_.prefix();
  // Byte order puts "Zebra" first because 'Z' sorts before every lowercase letter. A companion
  // standing alone, "lonely!", prints nothing at all.
  EXPECT_EQ(out,
            "Look at Zebra\n"
            "Look at ifInOctets.1\n"
            "ifInOctets.1 " + p + "ifInOctets.1 has no data within limit. *** deleted ***\n"
            "Look at ifInOctets.2\n"
            "ifInOctets.2 Copy from Record 24\n"
            "recovered 24 bytes and kept 24 bytes\n"
            "Look at sysUpTime.0\n"
            "sysUpTime.0 No data older than limit - ignored\n"
            "Saved 72 bytes\nvlcullall processing finished.\n");
  EXPECT_EQ(removed, 3);
  EXPECT_FALSE(file_exists(dir_.file("ifInOctets.1!")));
  EXPECT_TRUE(file_exists(dir_.file("lonely!")));
  EXPECT_EQ(read_file(dir_.file("Zebra")), records_at({c - 10}));
}

TEST_F(CullTest, UnlistableDirectorySavesNothing) {
  // A directory that does not exist cannot be listed. It still gets the closing lines, with 0
  // bytes saved.
  std::string out = printed([&](FILE* o) { cull_collected_directory((dir_.prefix() + "absent/").c_str(), cutoff, false, o); });
  EXPECT_EQ(out, "Saved 0 bytes\nvlcullall processing finished.\n");
}

TEST_F(CullTest, DataFileThatCannotBeExamined) {
  // A dangling link cannot be examined: only its "Look at" line.
  ASSERT_EQ(symlink(dir_.file("gone").c_str(), dir_.file("data.1").c_str()), 0);
  ASSERT_TRUE(write_file(dir_.file("data.1!"), ""));
  long removed = 0;
  cull_outcome outcome;
  EXPECT_EQ(cull_one("data.1", &outcome, &removed), "Look at data.1\n");
  EXPECT_EQ(outcome, cull_not_data);
}

TEST_F(CullTest, DataFileThatCannotBeOpened) {
  // Root ignores permission bits, so chmod 0 would not stop the open.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  long removed = 0;
  cull_outcome outcome;
  const std::string path = dir_.file("data.2");
  ASSERT_TRUE(write_file(path, records_at({cutoff - 1})));
  ASSERT_TRUE(write_file(path + "!", ""));
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  EXPECT_EQ(cull_one("data.2", &outcome, &removed), "Look at data.2\ndata.2 Could not open " + path + "\n");
  EXPECT_EQ(outcome, cull_open_failed);
  EXPECT_TRUE(file_exists(path));
}

TEST_F(CullTest, InterleavedNodesKeepWholeSampleTimes) {
  // Three nodes per sample time, every five minutes across the cutoff; the kept part
  // starts with the first node's record at the first sample time at or after the cutoff.
  collected_series series;
  // (cutoff+2700 − (cutoff−3000)) / 300 + 1 = 20 sample times. The 11th sample time falls exactly
  // at the cutoff, so the first 10 are old: 10 × 3 nodes = 30 records, or 720 bytes.
  series.first_end = cutoff - 3000;
  series.last_end = cutoff + 2700;
  series.step = 300;
  for (const char* address : {"192.0.2.1", "192.0.2.2", "192.0.2.3"}) {
    collected_node node;
    ASSERT_EQ(parse_collected_node(address, &node), 0);
    node.value = 5.0;
    node.increment = 0.25;
    series.nodes.push_back(node);
  }
  // Arbitrary bytes in the unused field, so the test checks that the kept records are copied byte
  // for byte.
  series.unused[0] = 0x7F;
  series.unused[3] = 0x01;
  const std::string path = dir_.file("ifOutOctets.7");
  ASSERT_EQ(write_collected_series(path.c_str(), series, {}), 0);
  const std::string before = read_file(path);
  ASSERT_EQ(before.size(), 20u * 3 * collected_record_size);
  long removed = 0;
  cull_outcome outcome;
  std::string out = cull_one("ifOutOctets.7", &outcome, &removed);
  EXPECT_EQ(outcome, cull_trimmed);
  EXPECT_EQ(out, "Look at ifOutOctets.7\nifOutOctets.7 recovered 720 bytes and kept 720 bytes\n");
  EXPECT_EQ(removed, 30);
  EXPECT_EQ(read_file(path), before.substr(720));
}

TEST_F(CullTest, CopyKeepsPermissionBitsAndLeavesTheMaskAlone) {
  const std::string path = dir_.file("data.1");
  ASSERT_TRUE(write_file(path, records_at({cutoff - 1, cutoff})));
  ASSERT_TRUE(write_file(path + "!", ""));
  for (mode_t mode : {0640, 0604, 0664}) {
    // The file is rewritten on each pass because the previous pass trimmed it down to one record.
    ASSERT_TRUE(write_file(path, records_at({cutoff - 1, cutoff})));
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    // A mask of 077 would strip the group and other bits from a newly created file. The copy must
    // still end up with the exact mode, and the mask must come back unchanged.
    mode_t old_mask = umask(077);
    long removed = 0;
    cull_outcome outcome;
    cull_one("data.1", &outcome, &removed);
    mode_t mask_after = umask(old_mask);
    EXPECT_EQ(outcome, cull_trimmed);
    EXPECT_EQ(file_mode(path), mode);
    EXPECT_EQ(mask_after, 077u);
  }
}

TEST_F(CullTest, CopyKeepsTheCollectorsOwnership) {
  // Run by root, the cull must not leave the collector's files owned by root.
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  const std::string path = dir_.file("data.1");
  ASSERT_TRUE(write_file(path, records_at({cutoff - 1, cutoff})));
  ASSERT_TRUE(write_file(path + "!", ""));
  // An arbitrary non-root uid and gid. After the rename, the trimmed file must still carry them.
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  long removed = 0;
  cull_outcome outcome;
  cull_one("data.1", &outcome, &removed);
  ASSERT_EQ(outcome, cull_trimmed);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
}

// Failure injection: the recorded calls, and switches to make them fail.
struct injected {
  // Static members, because cull_ops holds plain function pointers that cannot capture state.
  static inline std::vector<std::string> calls;
  static inline bool fail_sync = false;
  static inline bool fail_rename = false;
  static inline std::string fail_remove;  // path whose removal fails
  static inline std::string data_path;
  static inline std::string data_at_rename;  // the data file's contents when the copy replaced it
  static inline std::string copy_at_rename;
  static int sync(int fd) {
    calls.push_back("sync");
    return fail_sync ? -1 : ::fsync(fd);
  }
  // Takes a snapshot of both files at the moment of the rename. This shows that the original was
  // still whole and that the copy was already complete when it replaced the original.
  static int rename(const char* from, const char* to) {
    calls.push_back("rename");
    data_at_rename = read_file(data_path);
    copy_at_rename = read_file(from);
    return fail_rename ? -1 : ::rename(from, to);
  }
  static int remove(const char* path) {
    calls.push_back(std::string("remove ") + path);
    return path == fail_remove ? -1 : ::remove(path);
  }
  static void reset(const std::string& data) {
    calls.clear();
    fail_sync = fail_rename = false;
    fail_remove.clear();
    data_path = data;
    data_at_rename.clear();
    copy_at_rename.clear();
    // Installs the recording functions. The fixture's TearDown puts back the ops that were saved
    // earlier.
    cull_ops = {rename, sync, remove};
  }
};

class CullFailureTest : public CullTest {
 protected:
  void SetUp() override {
    CullTest::SetUp();
    path_ = dir_.file("data.1");
    // Two old records and two kept ones. A successful trim leaves original_.substr(48).
    original_ = records_at({cutoff - 600, cutoff - 300, cutoff, cutoff + 300});
    ASSERT_TRUE(write_file(path_, original_));
    ASSERT_TRUE(write_file(path_ + "!", ""));
    injected::reset(path_);
  }
  std::string path_;
  std::string original_;
};

TEST_F(CullFailureTest, CopyIsFlushedThenRenamedOverTheIntactOriginal) {
  long removed = 0;
  cull_outcome outcome;
  cull_one("data.1", &outcome, &removed);
  EXPECT_EQ(outcome, cull_trimmed);
  // The flush must come before the rename. The trim path removes nothing, so no remove call
  // appears.
  EXPECT_EQ(injected::calls, (std::vector<std::string>{"sync", "rename"}));
  EXPECT_EQ(injected::data_at_rename, original_);
  EXPECT_EQ(injected::copy_at_rename, original_.substr(48));
  EXPECT_EQ(read_file(path_), original_.substr(48));
  EXPECT_EQ(removed, 2);
}

TEST_F(CullFailureTest, FailedFlushIsAFailedCopy) {
  injected::fail_sync = true;
  long removed = 0;
  cull_outcome outcome;
  std::string out = cull_one("data.1", &outcome, &removed);
  EXPECT_EQ(outcome, cull_copy_failed);
  // A failed flush is reported as a failed copy. The copy is removed, the original stays, and
  // nothing is counted as removed.
  EXPECT_EQ(out, "Look at data.1\ndata.1 *** Error Copying File ***\n\n");
  EXPECT_EQ(read_file(path_), original_);
  EXPECT_FALSE(file_exists(path_ + "~"));
  EXPECT_EQ(removed, 0);
}

TEST_F(CullFailureTest, FailedRenameKeepsOriginalAndCopy) {
  injected::fail_rename = true;
  long removed = 0;
  cull_outcome outcome;
  std::string out = cull_one("data.1", &outcome, &removed);
  EXPECT_EQ(outcome, cull_rename_failed);
  // The message still reports the bytes recovered, but removed stays 0. The complete copy remains
  // as "~" beside the unchanged original.
  EXPECT_EQ(out, "Look at data.1\ndata.1 recovered 48 bytes and kept 48 bytes *** Could not rename " + path_ +
                     "~ - data may be lost ***\n\n");
  EXPECT_EQ(read_file(path_), original_);
  EXPECT_EQ(read_file(path_ + "~"), original_.substr(48));
  EXPECT_EQ(removed, 0);
}

TEST_F(CullFailureTest, CopyThatCannotBeCreated) {
  // A directory at the copy's path makes creating the copy fail. The calls list stays empty, so
  // neither a flush nor a rename nor a remove was attempted.
  ASSERT_EQ(mkdir((path_ + "~").c_str(), 0755), 0);
  long removed = 0;
  cull_outcome outcome;
  std::string out = cull_one("data.1", &outcome, &removed);
  EXPECT_EQ(outcome, cull_copy_open_failed);
  EXPECT_EQ(out, "Look at data.1\ndata.1 Could not open " + path_ + "~\n");
  EXPECT_EQ(read_file(path_), original_);
  EXPECT_TRUE(injected::calls.empty());
}

TEST_F(CullFailureTest, CopyIsNotWrittenThroughASymbolicLink) {
  const std::string elsewhere = dir_.file("elsewhere");
  ASSERT_TRUE(write_file(elsewhere, "untouched"));
  // A symbolic link at the copy's path must make creating the copy fail. The file the link points
  // to must not be written through it.
  ASSERT_EQ(symlink(elsewhere.c_str(), (path_ + "~").c_str()), 0);
  long removed = 0;
  cull_outcome outcome;
  std::string out = cull_one("data.1", &outcome, &removed);
  EXPECT_EQ(outcome, cull_copy_open_failed);
  EXPECT_EQ(read_file(elsewhere), "untouched");
  EXPECT_EQ(read_file(path_), original_);
}

TEST_F(CullFailureTest, WhollyOldFileThatCannotBeDeleted) {
  // Both records are old, so the cull tries to delete the file. The companion must survive when
  // the data file itself could not be removed.
  ASSERT_TRUE(write_file(path_, records_at({cutoff - 600, cutoff - 300})));
  injected::fail_remove = path_;
  long removed = 0;
  cull_outcome outcome;
  std::string out = cull_one("data.1", &outcome, &removed);
  EXPECT_EQ(outcome, cull_delete_failed);
  EXPECT_EQ(out, "Look at data.1\ndata.1 Could not delete " + path_ + "\n");
  EXPECT_TRUE(file_exists(path_ + "!"));
  EXPECT_EQ(removed, 0);
}

TEST(CullArguments, DaysAndCutoff) {
  struct Case {
    const char* text;
    int days;
  } cases[] = {{"30", 30}, {"30abc", 30}, {"abc", 0}, {"", 0}, {" 7", 7}, {"-3", -3}, {"+5", 5},
               {"365", 365}, {"99999999999999999999", INT_MAX}, {"-99999999999999999999", INT_MIN}};
  for (const Case& c : cases) EXPECT_EQ(cull_parse_days(c.text), c.days) << c.text;
  // A cutoff is now minus days × 86400. For example, 30 days is 2,592,000 seconds before now.
  EXPECT_EQ(cull_cutoff(1800000000, 30), 1800000000 - 30 * 86400);
  EXPECT_EQ(cull_cutoff(1800000000, 365), 1800000000 - 365 * 86400);
}

}  // namespace
