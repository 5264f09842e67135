// The shared test support: bounded runs, background starts, temporary directories and
// captured output, checked with small shell commands.
#include "common/testkit.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// The 20000 ms timeout keeps a hung case from holding the test for the default 60000 ms. The other
// fields are copied as given.
testkit::run_options with(const std::string& stdin_text, const strings& env, bool clean_env,
                          bool merge_stderr) {
  testkit::run_options o;
  o.stdin_text = stdin_text;
  o.env = env;
  o.clean_env = clean_env;
  o.merge_stderr = merge_stderr;
  o.timeout_ms = 20000;
  return o;
}

// The environment cases depend on VANTRELL_KIT_DROPPED being set in the test's own environment.
// The inherited case must still see it, and the removal case has to hide it with a bare "NAME"
// entry. "VANTRELL_KIT_SET=a=b" expects only the first '=' to split name from value. With
// clean_env, env must print exactly the one given variable. A path that cannot be run is expected
// to give exit code 127.
TEST(RunProgram, OutputsStatusInputAndEnvironment) {
  setenv("VANTRELL_KIT_DROPPED", "present", 1);
  struct run_case {
    const char* what;
    strings argv;
    testkit::run_options options;
    int exit_code;
    std::string out;
    std::string err;
  } cases[] = {
      {"streams apart, exit status", {"/bin/sh", "-c", "echo out; echo err >&2; exit 3"},
       with("", {}, false, false), 3, "out\n", "err\n"},
      {"streams merged", {"/bin/sh", "-c", "echo out; echo err >&2"}, with("", {}, false, true), 0,
       "out\nerr\n", ""},
      {"standard input", {"/bin/cat"}, with("line 1\nline 2", {}, false, false), 0, "line 1\nline 2",
       ""},
      {"no input is an empty one", {"/bin/cat"}, with("", {}, false, false), 0, "", ""},
      {"set and removed variables",
       {"/bin/sh", "-c", "echo \"$VANTRELL_KIT_SET/${VANTRELL_KIT_DROPPED-unset}\""},
       with("", {"VANTRELL_KIT_SET=a=b", "VANTRELL_KIT_DROPPED"}, false, false), 0, "a=b/unset\n", ""},
      {"inherited variable", {"/bin/sh", "-c", "echo \"$VANTRELL_KIT_DROPPED\""},
       with("", {}, false, false), 0, "present\n", ""},
      {"exactly the given environment", {"/usr/bin/env"}, with("", {"ONLY=1"}, true, false), 0,
       "ONLY=1\n", ""},
      {"a bare name is looked up in PATH", {"true"}, with("", {}, false, false), 0, "", ""},
      {"a missing program", {"/nonexistent/program"}, with("", {}, false, false), 127, "", ""},
  };
  for (const run_case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::run_result r = testkit::run_program(c.argv, c.options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // The variable is removed so that later tests do not inherit it.
  unsetenv("VANTRELL_KIT_DROPPED");
}

// exec makes sleep replace the shell. The 300 ms timeout therefore ends in SIGKILL, with exit_code
// -1, while the line printed before the kill is still kept in out.
TEST(RunProgram, TimeOutKillsTheProgramAndKeepsWhatItSaid) {
  testkit::run_options o;
  o.timeout_ms = 300;
  testkit::run_result r = testkit::run_program({"/bin/sh", "-c", "echo started; exec sleep 30"}, o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(r.out, "started\n");
}

// The leftover sleep inherits the output pipe, so reading to the end of the stream would wait
// until the timeout. The run must end when the shell exits, which shows as timed_out false and
// exit code 0.
TEST(RunProgram, EndsWithTheProgramEvenWhenALeftoverChildHoldsItsOutput) {
  // The shell ends at once; the sleep it leaves behind keeps the output pipe open.
  testkit::run_options o;
  o.timeout_ms = 20000;
  testkit::run_result r = testkit::run_program({"/bin/sh", "-c", "sleep 30 & echo $!"}, o);
  // $! printed the leftover's pid. atol gives 0 for unreadable output, so the kill is guarded.
  const pid_t leftover = static_cast<pid_t>(std::atol(r.out.c_str()));
  if (leftover > 0) kill(leftover, SIGKILL);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_GT(leftover, 0) << r.out;
}

// With a 10-byte limit, head's writes beyond 10 bytes fail instead of raising SIGXFSZ. So no
// signal is reported, the exit code is non-zero and the file holds exactly 10 bytes.
TEST(RunProgram, FileSizeLimitMakesWritesFail) {
  testkit::temp_dir dir;
  testkit::run_options o;
  o.file_size_limit = 10;
  o.timeout_ms = 20000;
  testkit::run_result r =
      testkit::run_program({"/bin/sh", "-c", "head -c 100 /dev/zero > " + dir.file("f")}, o);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(testkit::read_file(dir.file("f")).size(), 10u);
}

TEST(StartProgram, ReadyLineThenStop) {
  testkit::start_options o;
  int fd = -1;
  pid_t pid = testkit::start_program(
      {"/bin/sh", "-c", "echo noise; echo 'listening on 127.0.0.1:4242'; exec sleep 30"}, o, &fd);
  ASSERT_GT(pid, 0);
  // Reading stops once the matching line and its line feed have arrived. Earlier lines such as
  // "noise" are part of the returned text.
  const std::string said = testkit::read_until_line(fd, "listening on 127.0.0.1:", 10000);
  close(fd);
  EXPECT_EQ(said, "noise\nlistening on 127.0.0.1:4242\n");
  EXPECT_TRUE(testkit::is_running(pid));
  // sleep dies from SIGTERM, so stop_program reports -1 and resets pid to -1. The second call then
  // has nothing to stop and also returns -1.
  EXPECT_EQ(testkit::stop_program(pid), -1);  // ended by the signal
  EXPECT_EQ(pid, -1);
  EXPECT_EQ(testkit::stop_program(pid), -1);  // nothing left to stop
}

// In the second case the line "ready at" lacks the trailing space of "ready at ". The text never
// arrives, the shell ends, and the wait returns 0 because pid ended.
TEST(StartProgram, NumberFromItsOutputFile) {
  testkit::temp_dir dir;
  struct number_case {
    const char* what;
    const char* script;
    int number;
  } cases[] = {
      {"whole line", "echo 'ready at 77'; exec sleep 30", 77},
      {"ended without the line", "echo 'ready at'", 0},
  };
  for (const number_case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::start_options o;
    o.out_path = dir.file(std::string(c.what) + ".out");
    o.err_path = o.out_path;
    pid_t pid = testkit::start_program({"/bin/sh", "-c", c.script}, o);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(testkit::wait_for_number_after(o.out_path, "ready at ", pid, 10000), c.number);
    testkit::stop_program(pid);
  }
}

TEST(StartProgram, ExitStatusOfAChildThatEnds) {
  testkit::start_options o;
  pid_t pid = testkit::start_program({"/bin/sh", "-c", "exit 4"}, o);
  ASSERT_GT(pid, 0);
  // wait_exit returns the exit status 4 and reaps the child, so pid becomes -1 and is_running is
  // false afterwards.
  EXPECT_EQ(testkit::wait_exit(pid, 10000), 4);
  EXPECT_EQ(pid, -1);
  EXPECT_FALSE(testkit::is_running(pid));
}

TEST(TempDir, RemovedWithUnreadableContents) {
  std::string path;
  {
    testkit::temp_dir dir("vantrell-kit");
    path = dir.path();
    EXPECT_NE(path.find("/vantrell-kit-"), std::string::npos) << path;
    ASSERT_TRUE(testkit::write_file(dir / "sub/deeper/file", "x"));
    EXPECT_EQ(testkit::read_file(dir / "sub/deeper/file"), "x");
    // The parent "file" is a regular file, so no directory can be created below it and write_file
    // returns false.
    EXPECT_FALSE(testkit::write_file(dir / "sub/deeper/file/below", "x"));  // under a file
    EXPECT_EQ(testkit::read_file(dir / "absent"), "");
    ASSERT_EQ(symlink("/nonexistent", dir.file("dangling").c_str()), 0);
    EXPECT_TRUE(testkit::file_exists(dir.file("dangling")));
    // deeper is made unreadable before sub, since it cannot be reached once sub has mode 0. The
    // destructor must still remove the whole tree.
    ASSERT_EQ(chmod(dir.file("sub/deeper").c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.file("sub").c_str(), 0), 0);
  }
  EXPECT_FALSE(testkit::file_exists(path));
}

TEST(Capture, StandardStreams) {
  {
    testkit::capture both;
    // The expected text has no line feed, so out() must see output not yet pushed out by a
    // newline.
    printf("to out");
    fprintf(stderr, "to err");
    EXPECT_EQ(both.out(), "to out");
    EXPECT_EQ(both.err(), "to err");
  }
  // With false only standard output is redirected, so err() stays empty.
  testkit::capture out_only(false);
  printf("only out");
  EXPECT_EQ(out_only.out(), "only out");
  EXPECT_EQ(out_only.err(), "");
}

TEST(Ports, BoundSocketAcceptsUntilClosed) {
  int port = 0;
  const int fd = testkit::bound_socket(true, &port);
  ASSERT_GE(fd, 0);
  EXPECT_GT(port, 0);
  // bound_socket only binds; listen is needed before a connection is accepted. After close the
  // same port refuses connections.
  ASSERT_EQ(listen(fd, 4), 0);
  EXPECT_TRUE(testkit::accepts_connections(port));
  close(fd);
  EXPECT_FALSE(testkit::accepts_connections(port));
  EXPECT_GT(testkit::free_port(false), 0);
}

}  // namespace
