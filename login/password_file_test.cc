/*
 * Tests the password file by calling its public functions on a fresh temporary file for each test
 * and then reading the raw bytes back. SetUp points settings.pwdfile at that file and TearDown
 * clears the setting and removes the directory. The helpers read one record per slot, where slot 0
 * is the header and every record is password_record_size bytes, and check a stored password by
 * making a fresh blob. Most tests call create_password_file first, because adding, deleting,
 * changing and listing all need an existing file with a valid header. Tests that exercise short
 * writes run the call in a forked child with a file-size limit.
 */
#include "login/password_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/security.h"
#include "common/settings.h"
#include "login/test_support.h"

namespace {

// Each test gets its own directory, so leftovers from one test cannot satisfy another's checks.
class PasswordFileTest : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = make_temp_dir();
    path_ = dir_ + "/vantrell.pwd";
    // settings.pwdfile keeps the pointer from path_.c_str(), so path_ must stay unchanged while
    // the setting points at it.
    settings.pwdfile = path_.c_str();
  }
  void TearDown() override {
    // The setting is cleared before the directory goes, so nothing is left pointing at a removed
    // path.
    settings.pwdfile = "";
    remove_tree(dir_);
  }

  std::string bytes() { return read_file(path_); }

  // The record of a user slot (1 = first after the header).
  std::string record(size_t slot) {
    // Slot 2 starts at 2 × password_record_size. A slot whose offset lies past the end of the file
    // makes substr throw std::out_of_range, and a partial last record comes back short.
    return bytes().substr(slot * password_record_size, password_record_size);
  }

  // Matching is judged by same_password returning 0, the way the tests use it, on the stored blob
  // and a blob freshly made from the candidate.
  bool stored_password_is(size_t slot, const char* password) {
    std::string r = record(slot);
    unsigned char stored[password_blob_size], fresh[password_blob_size];
    // The blob sits at byte 17 of a record: byte 0 holds the flag and the name is stored as
    // terminated text from byte 1.
    std::memcpy(stored, r.data() + 17, password_blob_size);
    make_password_blob(password, fresh);
    return same_password(stored, fresh) == 0;
  }

  // Writes the five words low byte first into a zeroed block one record long and replaces the
  // whole file with it. The word 3, for example, becomes bytes 03 00 00 00, and the file ends up
  // exactly one record long.
  void write_header(const uint32_t words[5]) {
    std::string header(password_record_size, '\0');
    for (int i = 0; i < 5; i++) {
      for (int b = 0; b < 4; b++) header[4 * i + b] = static_cast<char>(words[i] >> (8 * b));
    }
    write_file(path_, header);
  }

  std::string dir_;
  std::string path_;
};

TEST_F(PasswordFileTest, CreateWritesHeaderAndAdministratorRightBehindIt) {
  // Preset to 2 so that the test can see create_password_file reset it to 0.
  any_user = 2;
  ASSERT_EQ(pw_done, create_password_file("admin", "s3cret"));
  EXPECT_EQ(0, any_user);
  std::string all = bytes();
  // A new file holds exactly the header and the administrator record and nothing after them.
  ASSERT_EQ(2 * password_record_size, all.size());
  const unsigned char expected_header[20] = {0, 0, 0, 0, 3, 0, 0, 0, 1, 0,
                                             0, 0, 16, 0, 0, 0, 32, 0, 0, 0};
  // The header is compared byte for byte with the one a fresh file is expected to have.
  EXPECT_EQ(0, std::memcmp(all.data(), expected_header, sizeof expected_header));
  std::string admin = record(1);
  // Flag 3 marks the administrator; ordinary users added later get 1 and a freed slot holds 0.
  EXPECT_EQ(3, admin[0]);
  EXPECT_STREQ("admin", admin.c_str() + 1);
  EXPECT_TRUE(stored_password_is(1, "s3cret"));
  // A prefix of the real password must not match, so the stored blob depends on the whole text.
  EXPECT_FALSE(stored_password_is(1, "s3cre"));
}

// Each case resets the file and the setting, applies its own preparation, and then checks both the
// result code and whether a file exists afterwards.
TEST_F(PasswordFileTest, CreateRefusals) {
  struct {
    const char* what;
    std::function<void(PasswordFileTest*)> prepare;
    const char* user;
    const char* password;
    int expected;
    bool file_after;
  } cases[] = {
      {"no pwdfile setting", [](PasswordFileTest*) { settings.pwdfile = ""; }, "a", "b",
       pw_invalid_file, false},
      {"file exists", [](PasswordFileTest* t) { write_file(t->path_, "x"); }, "a", "b",
       pw_cannot_open, true},
      {"password of 16", [](PasswordFileTest*) {}, "a", "0123456789abcdef", pw_password_too_long,
       false},
      {"name of 16", [](PasswordFileTest*) {}, "0123456789abcdef", "b", pw_name_too_long, false},
      {"empty name", [](PasswordFileTest*) {}, "", "b", pw_name_too_long, false},
      {"directory missing",
       [](PasswordFileTest* t) {
         // The string is static because settings.pwdfile keeps only its c_str(): a local string
         // would leave the setting dangling once the lambda returns.
         static std::string missing;
         missing = t->dir_ + "/no/such/dir/pwd";
         settings.pwdfile = missing.c_str();
       },
       "a", "b", pw_write_error, false},
  };
  for (auto& c : cases) {
    // Removing the file first makes every case start without one, whatever the previous case left
    // behind.
    unlink(path_.c_str());
    settings.pwdfile = path_.c_str();
    c.prepare(this);
    EXPECT_EQ(c.expected, create_password_file(c.user, c.password)) << c.what;
    // Checked against path_, not against the prepared path: only the "file exists" case leaves a
    // file there, and refusals create none.
    EXPECT_EQ(c.file_after, access(path_.c_str(), F_OK) == 0) << c.what;
  }
  // Fifteen characters are the most a name and a password may hold.
  settings.pwdfile = path_.c_str();
  unlink(path_.c_str());
  // A name and a password of 15 characters each are accepted, one less than the refused lengths
  // above.
  EXPECT_EQ(pw_done, create_password_file("0123456789abcde", "0123456789abcde"));
}

TEST_F(PasswordFileTest, AddUserResults) {
  // Before create_password_file there is no file to open.
  EXPECT_EQ(pw_cannot_open, add_user("bob", "pw"));
  ASSERT_EQ(pw_done, create_password_file("admin", "pw"));
  EXPECT_EQ(pw_done, add_user("bob", "pw"));
  EXPECT_EQ(pw_user_exists, add_user("bob", "other"));
  EXPECT_EQ(pw_user_exists, add_user("admin", "other"));
  // Names of 16 characters are refused here just as they are by create_password_file.
  EXPECT_EQ(pw_name_too_long, add_user("0123456789abcdef", "pw"));
  EXPECT_EQ(pw_name_too_long, add_user("", "pw"));
  // "Bob" differs from "bob" only in case and still gets its own slot, so the file grows to four
  // records: header, admin, bob, Bob.
  EXPECT_EQ(pw_done, add_user("Bob", "pw"));  // names are case-sensitive
  EXPECT_EQ(4 * password_record_size, bytes().size());
  EXPECT_EQ(1, record(2)[0]);
  EXPECT_STREQ("bob", record(2).c_str() + 1);
  // A password of 16 characters is kept as its first 15.
  EXPECT_EQ(pw_done, add_user("long", "0123456789abcdeZ"));
  // Slot 4, because the header, admin, bob and Bob occupy slots 0 to 3.
  EXPECT_TRUE(stored_password_is(4, "0123456789abcde"));
}

TEST_F(PasswordFileTest, InvalidHeaderIsRefusedByEveryOperation) {
  // Each header differs from the one create_password_file writes in at least one word; the last
  // one is all zeros.
  const uint32_t headers[][5] = {
      {0, 3, 1, 16, 33}, {1, 3, 1, 16, 32}, {0, 3, 1, 15, 32}, {0, 0, 0, 0, 0}};
  for (const auto& words : headers) {
    write_header(words);
    EXPECT_EQ(pw_invalid_file, add_user("bob", "pw"));
    // nullptr is passed as delete_user's second argument throughout these tests.
    EXPECT_EQ(pw_invalid_file, delete_user("bob", nullptr));
    EXPECT_EQ(pw_invalid_file, change_user("bob", "pw", "bob", "new", 1));
    EXPECT_EQ(pw_invalid_file, change_user("bob", "pw", "rob", "new", 1));
    EXPECT_EQ(pw_invalid_file, list_users());
    FILE* file = std::fopen(path_.c_str(), "rb");
    unsigned char blob[password_blob_size];
    EXPECT_EQ(pw_invalid_file, read_password_blob("bob", blob, file));
    std::fclose(file);
    // The file stays exactly one record long, so no refused operation appended anything.
    EXPECT_EQ(password_record_size, bytes().size());
  }
  // A file of 100 bytes is shorter than one record and is refused before any record is read.
  write_file(path_, std::string(100, '\0'));  // shorter than a header
  EXPECT_EQ(pw_invalid_file, add_user("bob", "pw"));
  EXPECT_EQ(100u, bytes().size());
}

TEST_F(PasswordFileTest, FreedSlotIsReusedWithoutGrowth) {
  ASSERT_EQ(pw_done, create_password_file("admin", "pw"));
  ASSERT_EQ(pw_done, add_user("bob", "pw"));
  ASSERT_EQ(pw_done, add_user("carol", "pw"));
  size_t size = bytes().size();
  EXPECT_EQ(pw_done, delete_user("bob", nullptr));
  // Deleting only clears the flag byte, so the slot stays in the file as a free one.
  EXPECT_EQ(0, record(2)[0]);
  // A second delete finds no user, because a cleared slot no longer counts as one.
  EXPECT_EQ(pw_bad_user, delete_user("bob", nullptr));
  EXPECT_EQ(pw_done, add_user("dave", "pw2"));
  // The free slot 2 is filled again instead of a record being appended, so the size does not
  // change.
  EXPECT_EQ(size, bytes().size());
  EXPECT_STREQ("dave", record(2).c_str() + 1);
  EXPECT_TRUE(stored_password_is(2, "pw2"));
  // Deletion checks name length just as add_user does.
  EXPECT_EQ(pw_name_too_long, delete_user("0123456789abcdef", nullptr));
}

TEST_F(PasswordFileTest, TornRecordAtTheEndIsOverwritten) {
  ASSERT_EQ(pw_done, create_password_file("admin", "pw"));
  // The 100 extra bytes make up less than one record, like a write that was cut off partway.
  std::string all = bytes() + std::string(100, 'x');
  write_file(path_, all);
  EXPECT_EQ(pw_done, add_user("bob", "pw"));
  // The partial tail is overwritten by bob's record, so the file ends on a record boundary with
  // exactly three records.
  EXPECT_EQ(3 * password_record_size, bytes().size());
  EXPECT_STREQ("bob", record(2).c_str() + 1);
}

TEST_F(PasswordFileTest, AdministratorKeepsNameAndSlotButMayChangePassword) {
  ASSERT_EQ(pw_done, create_password_file("admin", "old"));
  // The administrator cannot be deleted.
  EXPECT_EQ(pw_bad_user, delete_user("admin", nullptr));
  EXPECT_EQ(pw_bad_user, change_user("admin", "old", "boss", "new", 0));
  // Renaming the administrator is refused even with the no-check flag 1.
  EXPECT_EQ(pw_bad_user, change_user("admin", "old", "boss", "new", 1));
  EXPECT_EQ(3, record(1)[0]);
  // A wrong old password leaves the stored blob untouched, as the next check shows.
  EXPECT_EQ(pw_wrong_password, change_user("admin", "wrong", "admin", "new", 0));
  EXPECT_TRUE(stored_password_is(1, "old"));
  // Keeping the same name while giving the right old password changes only the password; the flag
  // byte and the name stay.
  EXPECT_EQ(pw_done, change_user("admin", "old", "admin", "new", 0));
  EXPECT_EQ(3, record(1)[0]);
  EXPECT_STREQ("admin", record(1).c_str() + 1);
  EXPECT_TRUE(stored_password_is(1, "new"));
  EXPECT_FALSE(stored_password_is(1, "old"));
}

TEST_F(PasswordFileTest, ChangeUserResults) {
  ASSERT_EQ(pw_done, create_password_file("admin", "pw"));
  ASSERT_EQ(pw_done, add_user("bob", "bobpw"));
  ASSERT_EQ(pw_done, add_user("carol", "carolpw"));
  // A rename onto a name that already exists is refused.
  EXPECT_EQ(pw_user_exists, change_user("bob", "bobpw", "carol", "x", 0));
  // An unknown user is refused even when the password check is skipped.
  EXPECT_EQ(pw_bad_user, change_user("nobody", "x", "nobody2", "x", 1));
  EXPECT_EQ(pw_name_too_long, change_user("bob", "bobpw", "0123456789abcdef", "x", 0));
  // Both the old and the new name are checked for length.
  EXPECT_EQ(pw_name_too_long, change_user("0123456789abcdef", "bobpw", "bob", "x", 0));
  EXPECT_EQ(pw_wrong_password, change_user("bob", "nope", "robert", "x", 0));
  // After a refused change the record still holds the old name.
  EXPECT_STREQ("bob", record(2).c_str() + 1);
  EXPECT_EQ(pw_done, change_user("bob", "bobpw", "robert", "robpw", 0));
  // The renamed user keeps slot 2 and the ordinary-user flag 1.
  EXPECT_EQ(1, record(2)[0]);
  EXPECT_STREQ("robert", record(2).c_str() + 1);
  EXPECT_TRUE(stored_password_is(2, "robpw"));
  // The no-check flag skips the old password.
  EXPECT_EQ(pw_done, change_user("carol", "whatever", "carol", "fresh", 1));
  EXPECT_TRUE(stored_password_is(3, "fresh"));
  // Renames and password changes rewrite records in place, so the file still holds four records.
  EXPECT_EQ(4 * password_record_size, bytes().size());
  settings.pwdfile = "";
  // With no file setting, even a change with the check skipped cannot open a file.
  EXPECT_EQ(pw_cannot_open, change_user("a", "b", "a", "c", 1));
}

TEST_F(PasswordFileTest, ListUsersInByteOrder) {
  // Listing without a file reports that it cannot open one.
  EXPECT_EQ(pw_cannot_open, list_users());
  ASSERT_EQ(pw_done, create_password_file("alice", "pw"));
  ASSERT_EQ(pw_done, add_user("zed", "pw"));
  ASSERT_EQ(pw_done, add_user("Bob", "pw"));
  ASSERT_EQ(pw_done, add_user("gone", "pw"));
  // The deleted user must not appear in the listing.
  ASSERT_EQ(pw_done, delete_user("gone", nullptr));
  std::string out;
  int result = capture_stdout([] { return list_users(); }, &out);
  EXPECT_EQ(pw_done, result);
  // One option line per user, sorted by bytes so that 'B' comes before the lower-case names. The
  // administrator is listed like any other user.
  EXPECT_EQ("        <option value=\"Bob\">Bob</option>\n"
            "        <option value=\"alice\">alice</option>\n"
            "        <option value=\"zed\">zed</option>\n",
            out);
}

// Each case presets any_user to 1 so that the value found afterwards was written by
// read_password_blob itself.
TEST_F(PasswordFileTest, ReadPasswordBlobSetsAnyUserFromTheAdministratorBit) {
  ASSERT_EQ(pw_done, create_password_file("admin", "pw"));
  ASSERT_EQ(pw_done, add_user("bob", "pw"));
  struct {
    const char* user;
    int expected;
    int any_user_after;
  } cases[] = {{"admin", pw_done, 2}, {"bob", pw_done, 0}, {"nobody", pw_bad_user, 0},
               {"Admin", pw_bad_user, 0}};
  for (const auto& c : cases) {
    any_user = 1;
    FILE* file = std::fopen(path_.c_str(), "rb");
    ASSERT_NE(nullptr, file);
    unsigned char blob[password_blob_size];
    EXPECT_EQ(c.expected, read_password_blob(c.user, blob, file)) << c.user;
    std::fclose(file);
    EXPECT_EQ(c.any_user_after, any_user) << c.user;
  }
}

TEST_F(PasswordFileTest, BlobWithZeroBytesIsStoredAndComparedWhole) {
  ASSERT_EQ(pw_done, create_password_file("admin", "pw"));
  // Find a generator state whose next blob for the password holds a zero byte.
  unsigned char blob[password_blob_size];
  // A fixed seed makes the search below repeatable from run to run.
  random_state = {1, 1, 0, 4, 0};
  random_source before;
  for (int tries = 0;; tries++) {
    ASSERT_LT(tries, 10000);
    // The state is saved before each try so the generator can be rewound to the state that
    // produced the blob holding a zero.
    before = random_state;
    make_password_blob("zeropw", blob);
    if (std::memchr(blob, 0, password_blob_size)) break;
  }
  // Rewinding makes add_user draw the same blob from the generator, which the comparison after it
  // checks.
  random_state = before;
  ASSERT_EQ(pw_done, add_user("zero", "zeropw"));
  std::string stored = record(2).substr(17, password_blob_size);
  // All password_blob_size bytes are stored, including those after a zero byte.
  EXPECT_EQ(0, std::memcmp(stored.data(), blob, password_blob_size));
  EXPECT_TRUE(stored_password_is(2, "zeropw"));
  EXPECT_FALSE(stored_password_is(2, "zeropx"));
  FILE* file = std::fopen(path_.c_str(), "rb");
  unsigned char read_back[password_blob_size];
  // Reading the blob back must also return every byte, not stop at the first zero.
  ASSERT_EQ(pw_done, read_password_blob("zero", read_back, file));
  std::fclose(file);
  EXPECT_EQ(0, std::memcmp(read_back, blob, password_blob_size));
}

// Runs body in a child whose files may not grow beyond limit bytes; returns its result.
int with_file_size_limit(rlim_t limit, const std::function<int()>& body) {
  // The child inherits the test's settings and file path, so the body works on the same file that
  // the parent checks afterwards.
  pid_t child = fork();
  if (child == 0) {
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
    // child, so the body can return its own code.
    signal(SIGXFSZ, SIG_IGN);
    rlimit r{limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
    // _exit skips the child's copies of atexit handlers and stdio flushes, and passes the body's
    // result as the exit status.
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal gives -1, which matches no result code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(PasswordFileTest, ShortWritesGiveWriteErrorAndCreateLeavesNothing) {
  // Both 100 and 300 bytes are too small for the two records create_password_file writes. The
  // failed create must remove its partial file, as the access checks show.
  EXPECT_EQ(pw_write_error,
            with_file_size_limit(100, [] { return create_password_file("admin", "pw"); }));
  EXPECT_NE(0, access(path_.c_str(), F_OK));
  EXPECT_EQ(pw_write_error,
            with_file_size_limit(300, [] { return create_password_file("admin", "pw"); }));
  EXPECT_NE(0, access(path_.c_str(), F_OK));

  ASSERT_EQ(pw_done, create_password_file("admin", "pw"));
  // The limit equals the current size, so add_user cannot append anything, and the file keeps its
  // size afterwards.
  EXPECT_EQ(pw_write_error,
            with_file_size_limit(2 * password_record_size, [] { return add_user("bob", "pw"); }));
  EXPECT_EQ(2 * password_record_size, bytes().size());
}

TEST(PasswordResultText, EveryCodeHasItsText) {
  // Codes 0 through 9 have texts. Any other code, including 10 and negative numbers, gives an
  // empty string.
  EXPECT_STREQ("No Error", password_result_text(0));
  EXPECT_STREQ("User Name or Password Incorrect", password_result_text(3));
  EXPECT_STREQ("Password too long warning", password_result_text(9));
  EXPECT_STREQ("", password_result_text(10));
  EXPECT_STREQ("", password_result_text(-1));
}

}  // namespace
