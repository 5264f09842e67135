// Every allocation of an operation made to fail in turn: each failure gives its own text,
// releases what was acquired (the sanitizer build checks for leaks) and leaves the file
// unchanged.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "rrd/internal.h"
#include "rrd/rrd.h"
#include "rrd/test_util.h"

namespace {

const std::set<std::string> open_texts = {"rrd->stat_head malloc", "rrd->ds_def malloc",   "rrd->rra_def malloc",
                                          "rrd->live_head malloc", "rrd->pdp_prep malloc", "rrd->cdp_prep malloc",
                                          "rrd->rra_ptr malloc"};

// Runs `operation` with the n-th allocation failing, for n = 1, 2, ... until it succeeds;
// returns every failure text seen, in order.
template <typename Operation>
std::vector<std::string> fail_each_allocation(Operation operation) {
  std::vector<std::string> texts;
  for (long n = 1; n < 200; n++) {
    alloc_fault_countdown = n;
    std::string error;
    bool ok = operation(&error);
    bool injected = alloc_fault_countdown == 0;
    alloc_fault_countdown = 0;
    if (!injected) {
      EXPECT_TRUE(ok) << error;
      return texts;
    }
    EXPECT_FALSE(ok) << "allocation " << n << " failed unnoticed";
    texts.push_back(error);
  }
  ADD_FAILURE() << "never succeeded";
  return texts;
}

std::set<std::string> as_set(const std::vector<std::string>& v) { return std::set<std::string>(v.begin(), v.end()); }

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = dir.path("a.rrd");
    make_rrd(file, 300, 1000, {"a,GAUGE,600,U,U", "b,GAUGE,600,U,U"}, {"AVERAGE,1,40,0.5", "MAX,2,5,0.5"});
  }
  temp_dir dir;
  std::string file;
};

TEST_F(FaultTest, UpdateAllocations) {
  const std::vector<unsigned char> before = read_file(file);
  // Many strings, so that the row buffer grows and a long string needs a larger copy.
  std::vector<std::string> args = {"-t", "b:a", "-a", "1:2", "-c", "3:4", file};
  for (int i = 1; i <= 20; i++) args.push_back(std::to_string(1000 + 300 * i) + ":1:2");
  args.push_back(std::to_string(1000 + 300 * 21) + ":" + std::string(300, '7') + ":2");
  std::vector<std::string> texts = fail_each_allocation([&](std::string* error) {
    bool ok = run_update(args, error) == 0;
    if (!ok) {
      EXPECT_EQ(read_file(file), before) << *error;
    }
    return ok;
  });
  std::set<std::string> expected = open_texts;
  expected.insert({"allocating updvals pointer array", "allocating pdp_temp ...", "allocating tmpl_idx ...",
                   "allocating aval ...", "allocating pdp_new ...", "allocating rows of the update",
                   "faild duplication argv entry"});
  EXPECT_EQ(as_set(texts), expected);
  EXPECT_NE(read_file(file), before);  // the last run succeeded
}

TEST_F(FaultTest, LastAndFetchAllocations) {
  std::vector<std::string> texts = fail_each_allocation([&](std::string* error) {
    std::vector<int32_t> values;
    int result = run_last({"--avalue", "--confacs", file}, &values, nullptr, nullptr, nullptr, error);
    if (result < 0) {
      EXPECT_EQ(result, -2);
    }
    return result > 0;
  });
  EXPECT_EQ(as_set(texts), open_texts);

  texts = fail_each_allocation([&](std::string* error) {
    fetch_result r = run_fetch_range(file, cf_average, 400, 1000, 300);
    *error = r.error;
    return r.status == 0;
  });
  std::set<std::string> expected = open_texts;
  expected.insert({"malloc fetch ds_namv array", "malloc fetch ds_namv entry", "malloc fetch data area"});
  EXPECT_EQ(as_set(texts), expected);
}

}  // namespace
