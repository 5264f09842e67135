// Runs vlpasswd against a private installation directory whose vantrell.cfg names a
// password file in the same directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "login/test_support.h"

namespace {

class VlpasswdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own root with bin and conf below it; OV_PATH in run points vlpasswd at
    // this root, so it reads the bin/vantrell.cfg written here.
    root_ = make_temp_dir();
    ASSERT_FALSE(root_.empty());
    mkdir((root_ + "/bin").c_str(), 0755);
    mkdir((root_ + "/conf").c_str(), 0755);
    write_file(root_ + "/conf/collect.conf", "");
    pwdfile_ = root_ + "/users.pwd";
    write_config("pwdfile " + pwdfile_ + "\n");
  }
  void TearDown() override { remove_tree(root_); }

  // Every configuration also gets the ovconf line naming the empty conf/collect.conf, so a
  // configuration written with no lines still names that file.
  void write_config(const std::string& lines) {
    write_file(root_ + "/bin/vantrell.cfg", lines + "ovconf " + root_ + "/conf/collect.conf\n");
  }

  int run(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv = {std::string(VANTRELL_BIN_DIR) + "/vlpasswd"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The standard input is a pipe, not a terminal, so each password is read as one line, with no
    // prompt and no retyping.
    return run_program(argv, {"OV_PATH=" + root_}, input, &out_, &err_);
  }

  std::string root_, pwdfile_, out_, err_;
};

TEST_F(VlpasswdTest, CommandsAndTheirResults) {
  struct {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
    std::string err;  // expected at the end of the error stream
  } steps[] = {
      {{"add", "bob"}, "pw\n", 2, "", "Password File could Not be Opened\n"},
      {{"list"}, "", 2, "", "Password File could Not be Opened\n"},
      {{"create", "admin"}, "adminpw\n", 0, "No Error\n", ""},
      {{"create", "admin"}, "adminpw\n", 2, "", "Password File could Not be Opened\n"},
      {{"add", "bob"}, "bobpw\n", 0, "No Error\n", ""},
      {{"add", "bob"}, "other\n", 5, "", "User Name Already Exists\n"},
      {{"add", "Carol"}, "carolpw\r\n", 0, "No Error\n", ""},
      {{"add", "0123456789abcdef"}, "pw\n", 1, "", "User Name Too Long or 0 length\n"},
      {{"list"}, "", 0,
       "        <option value=\"Carol\">Carol</option>\n"
       "        <option value=\"admin\">admin</option>\n"
       "        <option value=\"bob\">bob</option>\n",
       ""},
      {{"change", "bob", "robert"}, "wrong\nnewpw\n", 7, "", "Password is not correct\n"},
      {{"change", "bob", "robert"}, "bobpw\nnewpw\n", 0, "No Error\n", ""},
      {{"change", "robert", "robert"}, "bobpw\nx\n", 7, "", "Password is not correct\n"},
      {{"change", "--no-check", "robert", "robert"}, "third\n", 0, "No Error\n", ""},
      {{"change", "robert", "robert"}, "third\nfourth\n", 0, "No Error\n", ""},
      {{"change", "admin", "boss", "--no-check"}, "x\n", 3, "", "User Name or Password Incorrect\n"},
      {{"change", "robert", "Carol", "--no-check"}, "x\n", 5, "", "User Name Already Exists\n"},
      {{"delete", "admin"}, "", 3, "", "User Name or Password Incorrect\n"},
      {{"delete", "robert"}, "", 0, "No Error\n", ""},
      {{"delete", "robert"}, "", 3, "", "User Name or Password Incorrect\n"},
      {{"add", "dave"}, "", 65, "", "vlpasswd: no password given\n"},
      {{"add", "dave"}, "\n", 65, "", "vlpasswd: the password is empty\n"},
      {{"list"}, "", 0,
       "        <option value=\"Carol\">Carol</option>\n"
       "        <option value=\"admin\">admin</option>\n",
       ""},
  };
  // The steps share one password file and run in order, so each depends on the ones before it. The
  // first two fail with 2 before create makes the file, and bob's later changes use the password
  // set at the step before.
  for (const auto& s : steps) {
    std::string what = s.args[0] + (s.args.size() > 1 ? " " + s.args[1] : "");
    EXPECT_EQ(s.status, run(s.args, s.input)) << what << "\n" << err_;
    EXPECT_EQ(s.out, out_) << what;
    EXPECT_GE(err_.size(), s.err.size()) << what;
    if (err_.size() >= s.err.size()) {
      // Only the tail of the error stream is compared, since other messages, such as the settings
      // loader's, can come before the result text.
      EXPECT_EQ(s.err, err_.substr(err_.size() - s.err.size())) << what << "\n" << err_;
    }
  }
  struct stat info{};
  ASSERT_EQ(0, stat(pwdfile_.c_str(), &info));
  // With two users left, the file is still expected to be 1024 bytes long.
  EXPECT_EQ(4 * 256, info.st_size);
}

TEST_F(VlpasswdTest, LongPasswordsAreWarnedAboutOrRefused) {
  EXPECT_EQ(9, run({"create", "admin"}, "0123456789abcdef\n"));
  // The expression takes the last line of err_, because the search for a line end starts before
  // the final newline.
  EXPECT_EQ("Password too long warning\n", err_.substr(err_.rfind('\n', err_.size() - 2) + 1));
  EXPECT_EQ(0, run({"create", "admin"}, "0123456789abcde\n"));
  // An 18-character password is accepted by add with status 0; vlpasswd itself warns that only the
  // first 15 characters count.
  EXPECT_EQ(0, run({"add", "bob"}, "0123456789abcdeXYZ\n"));
  EXPECT_NE(std::string::npos, err_.find("only the first 15 characters"));
  // Both the cut password and its first 15 characters are the same password.
  EXPECT_EQ(0, run({"change", "bob", "bob"}, "0123456789abcde\nnext\n"));
}

TEST_F(VlpasswdTest, MisuseShowsUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"frobnicate"}, {"add"}, {"add", "a", "b"}, {"change", "a"}, {"list", "x"},
      {"add", "bob", "--no-check"}, {"change", "a", "b", "c"}};
  for (const auto& args : cases) {
    EXPECT_EQ(64, run(args)) << (args.empty() ? "(none)" : args[0]);
    // Position 0 means the usage text opens the error stream, ahead of anything the settings
    // loader would print.
    EXPECT_EQ(0u, err_.find("usage: vlpasswd create USER\n"));
    EXPECT_EQ("", out_);
  }
}

TEST_F(VlpasswdTest, MissingPwdfileSettingIsReported) {
  write_config("");
  // vlpasswd warns that no pwdfile is named but goes on, and create then fails with status 4.
  EXPECT_EQ(4, run({"create", "admin"}, "pw\n"));
  EXPECT_NE(std::string::npos, err_.find("vlpasswd: vantrell.cfg names no pwdfile\n"));
  EXPECT_NE(std::string::npos, err_.find("Invalid PassWord File\n"));
  EXPECT_EQ("", out_);
}

}  // namespace
