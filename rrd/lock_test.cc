// Two processes: while one holds the update lock, a second update fails at once, and the
// last-update query and fetch still read.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "rrd/rrd.h"
#include "rrd/test_util.h"

namespace {

// A child process that holds the update lock of a file until told to let go.
class lock_holder {
 public:
  explicit lock_holder(const std::string& file) {
    int ready[2];
    int release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      alarm(60);  // never outlive a stuck test
      close(ready[0]);
      close(release[1]);
      FILE* stream = nullptr;
      rrd_image image;
      char status = 'x';
      if (open_rrd(file.c_str(), &stream, &image, 1) == 0 && lock_rrd(stream) == 0) status = 'L';
      if (write(ready[1], &status, 1) != 1) _exit(2);
      char byte;
      while (read(release[0], &byte, 1) > 0) {
      }
      _exit(0);  // closing the stream ends the lock
    }
    close(ready[1]);
    close(release[0]);
    release_fd_ = release[1];
    char status = 0;
    if (read(ready[0], &status, 1) != 1) status = 0;
    close(ready[0]);
    locked_ = status == 'L';
  }
  ~lock_holder() { finish(); }
  bool locked() const { return locked_; }
  // Lets the child go and waits for it.
  void finish() {
    if (release_fd_ >= 0) close(release_fd_);
    release_fd_ = -1;
    if (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        // Give it a moment to see the closed pipe, then make sure it is gone.
        for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; i++) usleep(10000);
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool locked_ = false;
};

TEST(Lock, SecondUpdateFailsAtOnceWhileReadersRead) {
  temp_dir dir;
  std::string file = dir.path("a.rrd");
  make_rrd(file, 300, 400000200, {"g,GAUGE,600,U,U"}, {"AVERAGE,1,10,0.5"});
  std::string error;
  ASSERT_EQ(run_update({file, "400000500:5"}, &error), 0) << error;
  const std::vector<unsigned char> before = read_file(file);
  {
    lock_holder holder(file);
    ASSERT_TRUE(holder.locked());
    EXPECT_EQ(run_update({file, "400000800:6"}, &error), -1);
    EXPECT_EQ(error, "could not lock RRD");
    EXPECT_EQ(read_file(file), before);

    std::vector<int32_t> values;
    EXPECT_EQ(run_last({"--step", file}, &values, nullptr, nullptr, nullptr, &error), 2) << error;
    EXPECT_EQ(values, (std::vector<int32_t>{400000500, 300}));
    fetch_result r = run_fetch({"-s", "400000500", "-e", "400000500", file, "AVERAGE"});
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.rows, (std::vector<std::vector<double>>{{5.0}}));
    holder.finish();
  }
  ASSERT_EQ(run_update({file, "400000800:6"}, &error), 0) << error;
}

}  // namespace
