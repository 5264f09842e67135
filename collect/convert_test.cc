/*
 * Tests the conversion of collected-data files into round-robin files through convert_variable,
 * resolve_conversion_request, last_info and value_list_text. A fixture builds a temporary tree for
 * the directories named in the settings. It writes device files, round-robin files and collected
 * records, fixes the clock the conversion sees, and sends updates through a recorder that can fail
 * a chosen call. Each test converts, then checks the captured output, the arguments of every
 * update call, and the rows and resume state read back from the file. The settings, the recorder
 * and conversion_state are shared by the whole process, so table-driven tests call start_afresh
 * between cases.
 */
#include "collect/convert.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "collect/collected.h"
#include "collect/collected_gen.h"
#include "collect/collected_test_util.h"
#include "common/settings.h"
#include "common/text.h"
#include "rrd/create.h"
#include "rrd/rrd.h"

namespace {

// A time on a 300-second boundary: the round-robin files of the tests start here.
constexpr int32_t T = 1700000100;
// Step of every file the fixture makes; the tests place record ends at T plus multiples of it, so
// each record closes exactly one row.
constexpr int32_t step = 300;
// Written as the first line of every device file; records carrying other_address belong to another
// node and must not reach the device's rows.
constexpr const char* device_address = "192.0.2.7";
constexpr const char* other_address = "10.0.0.1";

// The time fixed_clock reports once SetUp installs it as conversion_clock; each test sets it
// before converting, and records ending after it are held back.
time_t test_now = 0;
time_t fixed_clock() { return test_now; }

// Every update call the conversion makes, passed on to the engine unless told to fail.
struct update_call {
  std::vector<std::string> args;
  int result;
};
// Cleared in SetUp; a call's index is its position here, which recording_update compares with
// fail_call before appending.
std::vector<update_call> update_calls;
int fail_call = -1;  // index of the call to fail as a locked file would

// Keeps every call with its arguments and result, including a failed one. The failure sets the
// engine's error text, so the conversion prints "ERROR: could not lock RRD" exactly as for a real
// lock failure.
int recording_update(int argc, char** argv) {
  update_call call;
  for (int i = 0; i < argc; ++i) call.args.push_back(argv[i]);
  int result;
  // The size is read before the push, so it equals the index of the call now being made.
  if (int(update_calls.size()) == fail_call) {
    error_text_set("could not lock RRD");
    result = -1;
  } else {
    result = update_rrd(argc, argv);
  }
  call.result = result;
  update_calls.push_back(call);
  return result;
}

// The row arguments of a call (between the path and the value lists).
std::vector<std::string> rows_of(const update_call& call) {
  std::vector<std::string> rows;
  // Arguments 0 and 1 are the command word and the path; rows follow until the first word
  // beginning with "--", which opens the value lists.
  for (size_t i = 2; i < call.args.size() && call.args[i].rfind("--", 0) != 0; ++i) rows.push_back(call.args[i]);
  return rows;
}

// The value list following option `word` in a call.
std::string list_of(const update_call& call, const std::string& word) {
  for (size_t i = 0; i + 1 < call.args.size(); ++i)
    if (call.args[i] == word) return call.args[i + 1];
  // A marker that cannot equal any value list, so an absent option makes a comparison fail visibly
  // instead of matching an empty text.
  return "<none>";
}

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    // Saved whole and restored in TearDown, because tests change debugprt, the sample settings
    // and, through plain_warnings, the warning decoration.
    saved_ = settings;
    saved_prefix_ = warning_prefix;
    saved_suffix_ = warning_suffix;
    rrddd_ = dir_.prefix() + "rrd/";
    ov_dbs_ = dir_.prefix() + "db/";
    devcfgdir_ = dir_.prefix() + "dev/";
    dnsfile_ = dir_.prefix() + "nodes";
    for (const std::string& d : {rrddd_, ov_dbs_, devcfgdir_}) mkdir(d.c_str(), 0755);
    // The settings hold pointers into the fixture's strings, so TearDown must put the saved
    // pointers back before those strings are destroyed.
    settings.rrddd = rrddd_.c_str();
    settings.ov_dbs = ov_dbs_.c_str();
    settings.devcfgdir = devcfgdir_.c_str();
    settings.dnsfile = dnsfile_.c_str();
    settings.debugprt = "0";
    // Every conversion sees test_now and reports its updates to recording_update until TearDown
    // puts time and update_rrd back.
    conversion_clock = fixed_clock;
    conversion_update = recording_update;
    update_calls.clear();
    fail_call = -1;
    test_now = 0;
    error_text_clear();
  }
  void TearDown() override {
    settings = saved_;
    warning_prefix = saved_prefix_;
    warning_suffix = saved_suffix_;
    // A lambda without captures converts to the plain function pointer that conversion_clock
    // holds.
    conversion_clock = [] { return time(nullptr); };
    conversion_update = update_rrd;
  }
  // An empty directory and fresh settings, for the next case of a table.
  void start_afresh() {
    // TearDown runs first so that SetUp saves the restored settings again; each table case
    // therefore starts from the settings the test began with, in an emptied directory.
    TearDown();
    std::filesystem::remove_all(dir_.path);
    mkdir(dir_.path.c_str(), 0755);
    SetUp();
  }

  std::string rrd(const std::string& device, const std::string& instance) {
    // The same layout the header gives for conversion_file_path, so tests can name a file without
    // calling the code under test.
    return rrddd_ + device + "/" + device + "." + instance + ".rrd";
  }
  std::string data(const std::string& name) { return ov_dbs_ + name; }

  // A file of GAUGE sources with one AVERAGE archive of one step a row, last update `start`.
  void make_rrd(const std::string& device, const std::string& instance, const std::vector<const char*>& names,
                int64_t start = T, uint32_t rows = 2000) {
    // One directory per device under rrddd, as the path layout requires.
    std::filesystem::create_directories(rrddd_ + device);
    std::vector<rrd_source_def> sources;
    for (const char* name : names) {
      rrd_source_def def = {};
      snprintf(def.name, sizeof def.name, "%s", name);
      def.type = dst_gauge;
      def.max_gap = 3600;
      def.min_rate = NAN;
      def.max_rate = NAN;
      sources.push_back(def);
    }
    rrd_archive_def archive = {cf_average, 1, rows, 0.5};
    // The file's last update is start, T by default, so the first row a conversion can add is
    // T+300.
    ASSERT_EQ(0, create_rrd(rrd(device, instance).c_str(), step, start, sources.data(), uint32_t(sources.size()),
                            &archive, 1))
        << error_text_get();
  }

  void device_file(const std::string& device, const std::string& entries) {
    // The device's address on the first line, then the entry lines the test passes in.
    ASSERT_TRUE(write_file(devcfgdir_ + device + ".mst", std::string(device_address) + "\n" + entries));
  }

  void records(const std::string& name, const std::vector<test_record>& list, bool append = false) {
    // With append the new records go after the bytes already in the file, as newly collected
    // samples would.
    std::string bytes = append ? read_file(data(name)) : std::string();
    ASSERT_TRUE(write_file(data(name), bytes + record_bytes(list)));
  }

  // Samples of the device (value first_value + k * increment at the k-th time) interleaved
  // with samples of another node, every step from first_end to last_end.
  void series(const std::string& name, int32_t first_end, int32_t last_end, double first_value, double increment,
              bool append = false) {
    collected_series s;
    s.first_end = first_end;
    s.last_end = last_end;
    s.step = step;
    uint32_t mine = 0, other = 0;
    collected_address_from_text(device_address, &mine);
    collected_address_from_text(other_address, &other);
    // Samples of another node go between the device's. Its values start at 5000, far from the
    // device's, so any leak into a row would show.
    s.nodes = {{other, 5000, 1}, {mine, first_value, increment}};
    collected_write_options options;
    options.append = append;
    options.companion = false;
    ASSERT_EQ(0, write_collected_series(data(name).c_str(), s, options));
  }

  struct outcome {
    int result;
    std::string out;
  };
  outcome convert(const std::string& request) {
    outcome o = {0, ""};
    // capture_stdout gathers everything the conversion prints, so messages and debug lines can be
    // compared exactly.
    o.out = capture_stdout([&] {
      int mask = 0;
      // No device, no address and type 0: with a "device|key|sub" request these all come from the
      // device file.
      o.result = convert_variable(nullptr, nullptr, request.c_str(), 0, 0, &mask);
    });
    return o;
  }

  outcome capture(const std::function<int()>& body) {
    outcome o = {0, ""};
    o.out = capture_stdout([&] { o.result = body(); });
    return o;
  }

  // Rows of the file's archive from `from` to `to`: time -> values.
  std::map<long, std::vector<double>> stored_rows(const std::string& path, long from, long to) {
    std::map<long, std::vector<double>> rows;
    // fetch_rrd_range may widen start and end to step boundaries, so the loop below drops rows
    // outside from..to.
    long start = from, end = to;
    unsigned long fetch_step = step, ds_count = 0;
    char** names = nullptr;
    double* values = nullptr;
    if (fetch_rrd_range(path.c_str(), cf_average, &start, &end, &fetch_step, &ds_count, &names, &values) != 0) {
      ADD_FAILURE() << error_text_get();
      error_text_clear();
      return rows;
    }
    for (long t = start, k = 0; t <= end; t += long(fetch_step), ++k) {
      if (t < from || t > to) continue;
      // Values come row by row, ds_count per row; row k starts at k * ds_count.
      rows[t] = std::vector<double>(values + k * ds_count, values + (k + 1) * ds_count);
    }
    free_fetch_results(ds_count, names, values);
    return rows;
  }

  // last_update, then the avalue, bvalue, cvalue and dvalue lists of the file.
  std::vector<int32_t> stored_state(const std::string& path) {
    // query_last is called with its option words as if from a command line, so it returns
    // last_update followed by the four resume lists.
    std::vector<std::string> words = {"last", "--avalue", "--bvalue", "--cvalue", "--dvalue", path};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Room for 34 values. n is the count query_last filled, 1 + 4 * sources: 9 for a two-source
    // file, laid out as last, avalue, bvalue, cvalue, dvalue.
    std::vector<int32_t> values(2 + 4 * 8);
    uint32_t ds_count = 0, rows = 0;
    int mask = 0;
    // Resets getopt's globals: optind 0 restarts option scanning for this new argument vector, and
    // opterr 0 keeps getopt from printing its own messages.
    opterr = 0;
    optind = 0;
    int n = query_last(int(words.size()), argv.data(), values.data(), &ds_count, &mask, &rows);
    EXPECT_GT(n, 0);
    values.resize(n > 0 ? size_t(n) : 0);
    return values;
  }

  temp_dir dir_;
  std::string rrddd_, ov_dbs_, devcfgdir_, dnsfile_;
  settings_record saved_;
  const char* saved_prefix_;
  const char* saved_suffix_;
};

// ---- Values of one row ---------------------------------------------------------------------

TEST_F(ConvertTest, RowValuesPerGroup) {
  // One collected-data file and the records written to it before the conversion.
  struct file_records {
    const char* name;
    std::vector<test_record> list;
  };
  // Two records consumed in one pass: 300 s and 100 s ending at T+200 and T+300.
  const std::vector<test_record> octets = {{T - 100, T + 200, device_address, 0, 100},
                                           {T + 200, T + 300, device_address, 0, 200}};
  const std::vector<test_record> errors = {{T - 100, T + 200, device_address, 0, 0.5},
                                           {T + 200, T + 300, device_address, 0, 0.25}};
  const std::vector<test_record> cpu = {{T + 100, T + 200, device_address, 0, 10},
                                        {T + 200, T + 300, device_address, 0, 30}};
  const std::vector<test_record> single = {{T + 100, T + 200, device_address, 0, 7.25}};
  const std::vector<test_record> generic = {{T + 100, T + 200, device_address, 0, 1.5},
                                            {T + 200, T + 300, device_address, 0, 2.5}};
  // Octets give the time-weighted rate times 8: for 100 over 300 s and 200 over 100 s, (30000 +
  // 20000) / 400 = 125, and 125 * 8 = 1000.00.
  struct Case {
    const char* what;
    const char* entries;
    const char* request;
    const char* instance;
    std::vector<const char*> sources;
    std::vector<file_records> files;
    const char* values;  // the row after its time
  } cases[] = {
      {"octets as bits per second", "3 1\n", "r1|3|", "3", {"in", "out"},
       {{"ifInOctets.3", octets}, {"ifOutOctets.3", octets}}, ":1000.00:1000.00"},
      {"errors as a count per step", "3 0\n", "r1|3|", "3", {"in", "out", "inerr", "outerr"},
       {{"ifInOctets.3", errors}, {"ifOutOctets.3", errors}, {"ifInErrors.3", errors}, {"ifOutErrors.3", errors}},
       ":3.50:3.50:175.00:175.00"},
      {"CPU samples averaged", "1 2\n", "r1|1|", "1", {"in"}, {{"avgBusy5.1", cpu}}, ":20.00"},
      {"a single CPU sample unchanged", "1 2\n", "r1|1|", "1", {"in"}, {{"avgBusy5.1", single}}, ":7.25"},
      {"generic samples averaged", "temp -1\nb\na extra\n\n", "r1|temp|a", "temp.a", {"x"},
       {{"temp.a", generic}}, ":2.00"},
      {"an unnamed type as the interface", "3 9\n", "r1|3|", "3", {"in", "out", "inerr", "outerr"},
       {{"ifInOctets.3", octets}, {"ifOutOctets.3", octets}, {"ifInErrors.3", octets}, {"ifOutErrors.3", octets}},
       ":1000.00:1000.00:50000.00:50000.00"},
  };
  // Errors are summed as value times duration: 0.5 * 300 + 0.25 * 100 = 175.00, while the same
  // records as octets give 0.4375 * 8 = 3.50. CPU and generic values are plain averages: (10 + 30)
  // / 2 = 20.00 and (1.5 + 2.5) / 2 = 2.00.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_afresh();
    device_file("r1", c.entries);
    make_rrd("r1", c.instance, c.sources);
    for (const file_records& f : c.files) records(f.name, f.list);
    // No record ends after T+300, so none lies in the future and all of them fall into the single
    // row T+200.
    test_now = T + 400;

    outcome o = convert(c.request);
    EXPECT_EQ(o.result, 0) << o.out;
    EXPECT_EQ(o.out, "");
    // Exactly one call for one row; the resume lists travel in the same call.
    ASSERT_EQ(update_calls.size(), 1u);
    const update_call& call = update_calls[0];
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.args[0], "update");
    EXPECT_EQ(call.args[1], rrd("r1", c.instance));
    // The row's time is the earliest record end after the last update.
    EXPECT_EQ(rows_of(call), std::vector<std::string>{std::to_string(T + 200) + c.values});
    // Resume points: the last record consumed, per variable.
    const size_t n = c.sources.size();
    // Each case's files hold either two records or one; the resume point is then the second record
    // or the first.
    const bool two = c.files[0].list.size() == 2;
    std::string offsets, ends, addresses, missing;
    for (size_t i = 0; i < n; ++i) {
      const char* sep = i == 0 ? "" : ":";
      // Byte offset of the last record consumed: 24 for the second record of a file, 0 for the
      // first.
      offsets += sep + std::string(two ? "24" : "0");
      ends += sep + std::to_string(two ? T + 300 : T + 200);
      addresses += sep + std::to_string(int32_t(192u | 2u << 16 | 7u << 24));
      // dvalue 0: each variable had data for the row.
      missing += sep + std::string("0");
    }
    EXPECT_EQ(list_of(call, "--avalue"), offsets);
    EXPECT_EQ(list_of(call, "--bvalue"), ends);
    EXPECT_EQ(list_of(call, "--cvalue"), addresses);
    EXPECT_EQ(list_of(call, "--dvalue"), missing);
    // The process-wide state now holds the time of the last row stored, and the file agrees.
    EXPECT_EQ(conversion_state.last_update, T + 200);
    EXPECT_EQ(stored_state(rrd("r1", c.instance))[0], T + 200);
  }
}

TEST(ConvertValueListTest, JoinsValuesAndRefusesWhatDoesNotFit) {
  char area[32];
  const int32_t values[] = {1, -2, 0, 2147483647};
  // Seventeen characters plus the terminator fit in 32 bytes; the returned pointer is one past the
  // terminator.
  char* end = value_list_text(area, sizeof area, 4, values);
  EXPECT_STREQ(area, "1:-2:0:2147483647");
  EXPECT_EQ(end, area + strlen(area) + 1);
  end = value_list_text(area, sizeof area, 1, values + 1);
  EXPECT_STREQ(area, "-2");
  EXPECT_EQ(end, area + 3);
  // Ten bytes cannot hold the list; the area is left as an empty string and nullptr is returned.
  EXPECT_EQ(value_list_text(area, 10, 4, values), nullptr);
  EXPECT_STREQ(area, "");
  // With no room at all, even a single value is refused.
  EXPECT_EQ(value_list_text(area, 0, 1, values), nullptr);
}

// ---- Records passed over and left for later --------------------------------------------------

TEST_F(ConvertTest, OtherNodesAndFutureRecordsAreNotCounted) {
  device_file("r1", "1 2\n");
  make_rrd("r1", "1", {"in"});
  // Other nodes' records lie around and between the device's; the last record of the
  // device ends after now (T+500) but within the step.
  records("avgBusy5.1", {{T, T + 300, other_address, 0, 900},
                         {T, T + 300, device_address, 0, 10},
                         {T + 300, T + 450, other_address, 0, 900},
                         {T + 300, T + 600, device_address, 0, 20}});
  // The device's second record ends at T+600, after now, so only the row T+300 can be stored in
  // this run.
  test_now = T + 500;
  outcome o = convert("r1|1|");
  ASSERT_EQ(o.result, 0) << o.out;
  ASSERT_EQ(update_calls.size(), 1u);
  EXPECT_EQ(rows_of(update_calls[0]), std::vector<std::string>{std::to_string(T + 300) + ":10.00"});
  // The pass that met the future record added no row: the resume point stays at the
  // device's record of the row.
  EXPECT_EQ(list_of(update_calls[0], "--avalue"), "24");
  EXPECT_EQ(list_of(update_calls[0], "--bvalue"), std::to_string(T + 300));

  // Later the record is no longer in the future: it is read once, from where it was left.
  update_calls.clear();
  test_now = T + 700;
  // The counter is process-wide, so the test compares its growth across one conversion.
  long reads = conversion_records_read;
  o = convert("r1|1|");
  ASSERT_EQ(o.result, 0) << o.out;
  ASSERT_EQ(update_calls.size(), 1u);
  EXPECT_EQ(rows_of(update_calls[0]), std::vector<std::string>{std::to_string(T + 600) + ":20.00"});
  EXPECT_EQ(conversion_records_read - reads, 3);  // from the resume record on
  auto rows = stored_rows(rrd("r1", "1"), T + 300, T + 600);
  EXPECT_EQ(rows[T + 300][0], 10.0);
  EXPECT_EQ(rows[T + 600][0], 20.0);
}

TEST_F(ConvertTest, ResumesAtTheRememberedRecordAndSkipsWhatWasConsumedAfterACull) {
  device_file("r1", "3 1\n");
  make_rrd("r1", "3", {"in", "out"});
  // Ten samples per node from T+300 to T+3000; the device's ifInOctets values run 10..19 and its
  // ifOutOctets values 20..29.
  series("ifInOctets.3", T + 300, T + 3000, 10, 1);
  series("ifOutOctets.3", T + 300, T + 3000, 20, 1);
  test_now = T + 3100;
  outcome o = convert("r1|3|");
  ASSERT_EQ(o.result, 0) << o.out;
  std::vector<int32_t> state = stored_state(rrd("r1", "3"));
  // Last update and one value per list for each of the two sources.
  ASSERT_EQ(state.size(), 9u);
  EXPECT_EQ(state[0], T + 3000);
  for (int i = 0; i < 2; ++i) {
    // avalue names the record whose end time and address are bvalue and cvalue.
    std::string bytes = read_file(data(i == 0 ? "ifInOctets.3" : "ifOutOctets.3"));
    ASSERT_GE(state[1 + i], 0);
    // The remembered offset must lie inside the file with a whole record after it, or the decode
    // below would read past the data.
    ASSERT_LE(size_t(state[1 + i]) + collected_record_size, bytes.size());
    CollectedRecord r;
    decode_collected_record(reinterpret_cast<const unsigned char*>(bytes.data()) + state[1 + i], &r);
    EXPECT_EQ(r.end_time, state[3 + i]);
    EXPECT_EQ(int32_t(r.address), state[5 + i]);
    EXPECT_EQ(r.end_time, T + 3000);
  }

  // New samples: the next run starts at the remembered record, reading nothing twice.
  series("ifInOctets.3", T + 3300, T + 3600, 20, 1, true);
  series("ifOutOctets.3", T + 3300, T + 3600, 30, 1, true);
  test_now = T + 3700;
  long reads = conversion_records_read;
  o = convert("r1|3|");
  ASSERT_EQ(o.result, 0) << o.out;
  // Per file: the resume record, then two new samples of two nodes each.
  EXPECT_EQ(conversion_records_read - reads, 2 * (1 + 4));

  // A cull drops the older half: the remembered offset no longer holds the record, so the
  // files are read from the start and the records already consumed are passed over.
  for (const char* name : {"ifInOctets.3", "ifOutOctets.3"}) {
    std::string bytes = read_file(data(name));
    // Keeping only the second half shifts every record, so the stored offset no longer points at
    // the remembered record.
    ASSERT_TRUE(write_file(data(name), bytes.substr(bytes.size() / 2)));
  }
  series("ifInOctets.3", T + 3900, T + 3900, 30, 1, true);
  series("ifOutOctets.3", T + 3900, T + 3900, 40, 1, true);
  update_calls.clear();
  test_now = T + 4000;
  o = convert("r1|3|");
  ASSERT_EQ(o.result, 0) << o.out;
  ASSERT_EQ(update_calls.size(), 1u);
  // 30 * 8 and 40 * 8: the one sample appended after the cull, and no earlier row is repeated.
  EXPECT_EQ(rows_of(update_calls[0]), std::vector<std::string>{std::to_string(T + 3900) + ":240.00:320.00"});

  auto rows = stored_rows(rrd("r1", "3"), T + 300, T + 3900);
  ASSERT_EQ(rows.size(), 13u);
  for (int k = 1; k <= 13; ++k) {
    // Expected device values for row k: 10..19 from the first series, 20 and 21 from the second,
    // 30 from the last. Out is ten higher each time, and both are multiplied by 8.
    double in = k <= 10 ? 10 + (k - 1) : k <= 12 ? 20 + (k - 11) : 30;
    EXPECT_DOUBLE_EQ(rows[T + 300 * k][0], in * 8) << "row " << k;
    EXPECT_DOUBLE_EQ(rows[T + 300 * k][1], (in + 10) * 8) << "row " << k;
  }
}

// ---- Missing data and its warning ------------------------------------------------------------

TEST_F(ConvertTest, StepWithoutDataWritesUnknownAndRemembersSince) {
  device_file("r1", "3 1\n");
  make_rrd("r1", "3", {"in", "out"});
  // ifInOctets has samples up to T+600 but ifOutOctets only up to T+300, so the row T+600 has no
  // out value.
  records("ifInOctets.3", {{T, T + 300, device_address, 0, 1}, {T + 300, T + 600, device_address, 0, 2}});
  records("ifOutOctets.3", {{T, T + 300, device_address, 0, 3}});
  // No record ends at T+900, so the run stores rows T+300 and T+600 only: 1 * 8 and 3 * 8, then 2
  // * 8 and U.
  test_now = T + 1060;
  outcome o = convert("r1|3|");
  ASSERT_EQ(o.result, 0) << o.out;
  ASSERT_EQ(update_calls.size(), 1u);
  EXPECT_EQ(rows_of(update_calls[0]),
            (std::vector<std::string>{std::to_string(T + 300) + ":8.00:24.00", std::to_string(T + 600) + ":16.00:U"}));
  std::vector<int32_t> state = stored_state(rrd("r1", "3"));
  // Entries 7 and 8 are the dvalue list: in still has data, and out has had none since T+600, its
  // first row without data.
  EXPECT_EQ(state[7], 0);
  EXPECT_EQ(state[8], T + 600);

  records("ifInOctets.3", {{T + 600, T + 900, device_address, 0, 4}}, true);
  records("ifOutOctets.3", {{T + 600, T + 900, device_address, 0, 5}}, true);
  test_now = T + 1100;
  o = convert("r1|3|");
  ASSERT_EQ(o.result, 0) << o.out;
  state = stored_state(rrd("r1", "3"));
  EXPECT_EQ(state[0], T + 900);
  // Once out has data again its missing-since time returns to 0.
  EXPECT_EQ(state[8], 0);
  auto rows = stored_rows(rrd("r1", "3"), T + 300, T + 900);
  EXPECT_EQ(rows[T + 600][0], 16.0);
  // The U written for out is read back as NaN.
  EXPECT_TRUE(std::isnan(rows[T + 600][1]));
  EXPECT_EQ(rows[T + 900][1], 40.0);
}

// The warning shows now minus the missing-since time: T+2260 - (T+600) = 1660 s, which is 27
// minutes 40 seconds.
TEST_F(ConvertTest, WarnsAfterMoreThanThreeStepsWithoutData) {
  struct Case {
    const char* what;
    int32_t last_in;  // end of the last sample of ifInOctets
    time_t now;
    bool plain;
    const char* expected;
  } cases[] = {
      // Missing since T+600; the file reaches T+1800, more than three steps later.
      {"page decoration", T + 1800, T + 2260, false,
       "<FONT COLOR=\"#FF0000\"> Traffic for interface r1.3.ifOutOctets not collected for 0 Hrs 27 Mins 40 Secs "
       "!!!</FONT><BR>\n"},
      {"plain lines", T + 1800, T + 2260, true,
       " Traffic for interface r1.3.ifOutOctets not collected for 0 Hrs 27 Mins 40 Secs !!!\n\n"},
      // At T+1500 it is exactly three steps: no warning yet.
      {"three steps only", T + 1500, T + 1960, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_afresh();
    // Switches the warning decoration to plain lines; TearDown puts the saved prefix and suffix
    // back.
    if (c.plain) plain_warnings();
    device_file("r1", "3 1\n");
    make_rrd("r1", "3", {"in", "out"});
    // ifInOctets carries the file up to last_in while ifOutOctets stops at T+300. At T+1800 the
    // file is four steps past T+600 and a warning is printed; at T+1500 it is only three.
    series("ifInOctets.3", T + 300, c.last_in, 1, 1);
    series("ifOutOctets.3", T + 300, T + 300, 1, 1);
    test_now = c.now;
    outcome o = convert("r1|3|");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, c.expected);
    // Entry 8 is out's missing-since time, set whether or not a warning was printed.
    EXPECT_EQ(stored_state(rrd("r1", "3"))[8], T + 600);
  }
}

// ---- Batches ----------------------------------------------------------------------------------

TEST_F(ConvertTest, LongBacklogGoesInBatchesThatKeepTheirResumePoints) {
  struct Case {
    const char* what;
    const char* entries;
    const char* instance;
    std::vector<const char*> sources;
    std::vector<const char*> files;
    double first_value;
    double increment;
  } cases[] = {
      {"short rows: the vector fills first", "1 2\n", "1", {"in"}, {"avgBusy5.1"}, 1, 0.01},
      {"long rows: the text fills first", "3 0\n", "3", {"in", "out", "inerr", "outerr"},
       {"ifInOctets.3", "ifOutOctets.3", "ifInErrors.3", "ifOutErrors.3"}, 1e9, 1},
  };
  // 700 rows exceed one batch in both cases: short CPU rows fill the argument vector first, and
  // four-value interface rows fill the text area first.
  constexpr int steps = 700;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_afresh();
    device_file("r1", c.entries);
    make_rrd("r1", c.instance, c.sources);
    for (const char* f : c.files) series(f, T + 300, T + 300 * steps, c.first_value, c.increment);
    // Now is 100 s past the last record's end, so every record is usable and none lies in the
    // future.
    test_now = T + 300 * steps + 100;
    outcome o = convert(std::string("r1|") + c.instance + "|");
    ASSERT_EQ(o.result, 0) << o.out;
    ASSERT_GE(update_calls.size(), 2u);
    size_t total = 0;
    for (size_t k = 0; k < update_calls.size(); ++k) {
      const update_call& call = update_calls[k];
      EXPECT_EQ(call.result, 0);
      // No call may exceed the vector's entries or the bytes of the text area, terminators
      // included.
      EXPECT_LE(call.args.size(), size_t(conversion_vector_size));
      size_t text = 0;
      for (const std::string& a : call.args) text += a.size() + 1;
      EXPECT_LE(text, conversion_area_size);
      if (k + 1 < update_calls.size()) {
        // A batch is sent as soon as it is full, not before.
        EXPECT_TRUE(text > conversion_batch_text || call.args.size() > size_t(conversion_batch_args));
        // Its resume points are those of its last row.
        int32_t last_row = int32_t(atol(rows_of(call).back().c_str()));
        // The bvalue list begins with the first source's resume time, whose ten digits must equal
        // the time of the batch's last row.
        EXPECT_EQ(list_of(call, "--bvalue").substr(0, 10), std::to_string(last_row));
      }
      total += rows_of(call).size();
    }
    EXPECT_EQ(total, size_t(steps));
    auto rows = stored_rows(rrd("r1", c.instance), T + 300, T + 300 * steps);
    ASSERT_EQ(rows.size(), size_t(steps));
    for (int k = 1; k <= steps; ++k) {
      double v = c.first_value + (k - 1) * c.increment;
      // A single CPU sample is stored as printed with two decimals; an interface octets value is
      // multiplied by 8.
      EXPECT_NEAR(rows[T + 300 * k][0], c.sources.size() == 1 ? std::round(v * 100) / 100 : v * 8, 1e-6) << k;
      if (c.sources.size() == 4) {
        // outerr is the value times the 300 s of its record, rounded to two decimals.
        EXPECT_DOUBLE_EQ(rows[T + 300 * k][3], std::round(v * 300 * 100) / 100) << k;
      }
    }
  }
}

TEST_F(ConvertTest, NothingNewSendsNoUpdateAndLeavesTheFileAlone) {
  device_file("r1", "1 2\n");
  make_rrd("r1", "1", {"in"});
  // The only record ends at T, the file's last update, so there is nothing new to convert.
  records("avgBusy5.1", {{T - 300, T, device_address, 0, 10}});
  const std::string before = read_file(rrd("r1", "1"));
  struct Case {
    const char* what;
    time_t now;
  } cases[] = {{"a step has passed", T + 400}, {"up to date", T + 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_now = c.now;
    outcome o = convert("r1|1|");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(update_calls.empty());
    // The file's bytes are unchanged, not merely its rows.
    EXPECT_EQ(read_file(rrd("r1", "1")), before);
  }
  // Up to date, no data file is even opened.
  unlink(data("avgBusy5.1").c_str());
  test_now = T + 200;
  // At T+200 no step has passed since T and the result is 0 even without the data file. At T+400
  // the file is opened, and its absence gives 1.
  EXPECT_EQ(convert("r1|1|").result, 0);
  test_now = T + 400;
  outcome o = convert("r1|1|");
  EXPECT_EQ(o.result, 1);
  EXPECT_NE(o.out.find("Problem opening " + ov_dbs_ + "avgBusy5.1\n"), std::string::npos) << o.out;
}

// ---- Faults mended ---------------------------------------------------------------------------

TEST_F(ConvertTest, RecordsOfAPassWithoutRowAreReadAgainNextRun) {
  device_file("r1", "3 1\n");
  make_rrd("r1", "3", {"in", "out"});
  records("ifInOctets.3", {{T, T + 300, device_address, 0, 1},
                           {T + 300, T + 600, device_address, 0, 2},
                           {T + 600, T + 900, device_address, 0, 3}});
  records("ifOutOctets.3", {{T, T + 300, device_address, 0, 4}, {T + 300, T + 600, device_address, 0, 5}});
  // The row T+900 lacks ifOutOctets, so the first run stops at T+600 even though ifInOctets' T+900
  // record was read.
  test_now = T + 1000;
  outcome o = convert("r1|3|");
  ASSERT_EQ(o.result, 0) << o.out;
  ASSERT_EQ(stored_state(rrd("r1", "3"))[0], T + 600);

  // ifOutOctets' sample for T+900 arrives; ifInOctets' was read in the last pass of the
  // first run, which added no row.
  records("ifOutOctets.3", {{T + 600, T + 900, device_address, 0, 6}}, true);
  update_calls.clear();
  test_now = T + 1100;
  o = convert("r1|3|");
  ASSERT_EQ(o.result, 0) << o.out;
  ASSERT_EQ(update_calls.size(), 1u);
  // 3 * 8 from the re-read ifInOctets record and 6 * 8 from the new ifOutOctets one.
  EXPECT_EQ(rows_of(update_calls[0]), std::vector<std::string>{std::to_string(T + 900) + ":24.00:48.00"});
  auto rows = stored_rows(rrd("r1", "3"), T + 900, T + 900);
  EXPECT_EQ(rows[T + 900], (std::vector<double>{24, 48}));
}

TEST_F(ConvertTest, FailedBatchStopsTheConversionAndTheNextRunCatchesUp) {
  device_file("r1", "1 2\n");
  make_rrd("r1", "1", {"in"});
  constexpr int steps = 1500;  // three batches
  series("avgBusy5.1", T + 300, T + 300 * steps, 1, 1);
  test_now = T + 300 * steps + 100;
  // The second update call fails; the first batch reaches the file.
  fail_call = 1;
  outcome o = convert("r1|1|");
  EXPECT_LT(o.result, 0);
  // The failed update prints its own line and then the engine's text.
  EXPECT_EQ(o.out, "update file failed\nERROR: could not lock RRD\n");
  ASSERT_EQ(update_calls.size(), 2u);  // nothing is sent after the failed batch
  const int32_t first_batch_end = int32_t(atol(rows_of(update_calls[0]).back().c_str()));
  EXPECT_EQ(stored_state(rrd("r1", "1"))[0], first_batch_end);
  // Both the file and the process-wide state stop at the end of the first batch.
  EXPECT_EQ(conversion_state.last_update, first_batch_end);

  fail_call = -1;
  o = convert("r1|1|");
  ASSERT_EQ(o.result, 0) << o.out;
  auto rows = stored_rows(rrd("r1", "1"), T + 300, T + 300 * steps);
  ASSERT_EQ(rows.size(), size_t(steps));
  // The CPU series has value k at row k, so each row is checked for a gap or a duplicate.
  for (int k = 1; k <= steps; ++k) ASSERT_EQ(rows[T + 300 * k][0], double(k)) << k;
}

TEST_F(ConvertTest, FileLockedByAnotherProcessFailsTheRun) {
  device_file("r1", "1 2\n");
  make_rrd("r1", "1", {"in"});
  series("avgBusy5.1", T + 300, T + 900, 1, 1);
  test_now = T + 1000;
  // The real update is needed here so the lock held by the child process takes effect.
  conversion_update = update_rrd;

  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  // Flushed before fork, so output still buffered is not written by both processes.
  fflush(stdout);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ends the child after 30 seconds should the parent never release it.
    alarm(30);
    int fd = open(rrd("r1", "1").c_str(), O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // The child reports 'y' only when it holds a write lock on the whole file; the parent refuses
    // to go on otherwise.
    char c = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  // Converted while the lock is held; the last-update query still succeeds and only the update
  // fails.
  outcome o = convert("r1|1|");
  (void)!write(release[1], &c, 1);
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);

  EXPECT_LT(o.result, 0);
  EXPECT_EQ(o.out, "update file failed\nERROR: could not lock RRD\n");
  // The file's last update is still T: nothing was written.
  EXPECT_EQ(stored_state(rrd("r1", "1"))[0], T);

  // The child has exited, so its lock is gone and this run converts every row.
  o = convert("r1|1|");
  ASSERT_EQ(o.result, 0) << o.out;
  auto rows = stored_rows(rrd("r1", "1"), T + 300, T + 900);
  EXPECT_EQ(rows[T + 300][0], 1.0);
  EXPECT_EQ(rows[T + 900][0], 3.0);
}

TEST_F(ConvertTest, RunKilledBetweenBatchesLosesAndRepeatsNothing) {
  device_file("r1", "1 2\n");
  make_rrd("r1", "1", {"in"});
  constexpr int steps = 1000;
  series("avgBusy5.1", T + 300, T + 300 * steps, 1, 1);
  test_now = T + 300 * steps + 100;

  fflush(stdout);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(30);
    // The process ends right after the first batch reached the file.
    conversion_update = [](int argc, char** argv) {
      int result = update_rrd(argc, argv);
      _exit(result == 0 ? 7 : 8);
      return result;
    };
    int mask = 0;
    convert_variable(nullptr, nullptr, "r1|1|", 0, 0, &mask);
    _exit(9);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 7);
  // The file shows where the killed run stopped, somewhere between the start and the last row.
  const int32_t interrupted_at = stored_state(rrd("r1", "1"))[0];
  EXPECT_GT(interrupted_at, T);
  EXPECT_LT(interrupted_at, T + 300 * steps);

  outcome o = convert("r1|1|");
  ASSERT_EQ(o.result, 0) << o.out;
  // The next run's first row directly follows the interrupted one, so nothing is lost or written
  // twice.
  EXPECT_EQ(atol(rows_of(update_calls.at(0)).front().c_str()), interrupted_at + 300);
  auto rows = stored_rows(rrd("r1", "1"), T + 300, T + 300 * steps);
  ASSERT_EQ(rows.size(), size_t(steps));
  for (int k = 1; k <= steps; ++k) ASSERT_EQ(rows[T + 300 * k][0], double(k)) << k;
}

TEST_F(ConvertTest, NewFileStartsWithItsOwnStepNotTheWholeHistory) {
  device_file("r1", "3 0\n");
  make_rrd("r1", "3", {"in", "out", "inerr", "outerr"});
  // A month of older samples, then one for the file's first step.
  for (const char* f : {"ifInOctets.3", "ifOutOctets.3", "ifInErrors.3", "ifOutErrors.3"})
    series(f, T - 30 * 86400, T + 300, 1, 0.001);
  test_now = T + 400;
  outcome o = convert("r1|3|");
  ASSERT_EQ(o.result, 0) << o.out;
  // 1 + 8641 * 0.001 = 9.641, giving 9.641 * 8 = 77.128 as 77.13 and 9.641 * 300 = 2892.30. Only
  // the sample of the file's first step is used.
  ASSERT_EQ(update_calls.size(), 1u);
  // The sample ending at T+300 is the 8642nd, of value 1 + 8641 * 0.001.
  EXPECT_EQ(rows_of(update_calls[0]),
            std::vector<std::string>{std::to_string(T + 300) + ":77.13:77.13:2892.30:2892.30"});
}

// ---- Requests ---------------------------------------------------------------------------------

TEST_F(ConvertTest, PairOfChannelsConvertsBothAndReportsEitherFailure) {
  // Entry key 7 of type 3, a pair of channels.
  device_file("r1", "7 3 pair\n");
  make_rrd("r1", "5", {"in", "out", "inerr", "outerr"});
  make_rrd("r1", "6", {"in", "out", "inerr", "outerr"});
  for (const char* base : {"ifInOctets", "ifOutOctets", "ifInErrors", "ifOutErrors"}) {
    series(std::string(base) + ".5", T + 300, T + 300, 1, 0);
    series(std::string(base) + ".6", T + 300, T + 300, 2, 0);
  }
  test_now = T + 400;
  // n = 4: channel 5 is converted inside the request resolution and channel 6 by the conversion
  // after it.
  outcome o = convert("r1|7|4");
  ASSERT_EQ(o.result, 0) << o.out;
  ASSERT_EQ(update_calls.size(), 2u);
  EXPECT_EQ(update_calls[0].args[1], rrd("r1", "5"));
  EXPECT_EQ(update_calls[1].args[1], rrd("r1", "6"));
  // Channel 6's value 2 gives 2 * 8 = 16.00 and 2 * 300 = 600.00.
  EXPECT_EQ(rows_of(update_calls[1]), std::vector<std::string>{std::to_string(T + 300) + ":16.00:16.00:600.00:600.00"});

  // Either channel's failure is the request's result.
  for (const char* missing : {"5", "6"}) {
    SCOPED_TRACE(missing);
    // Each channel's file is moved away in turn, so its last-update query fails.
    std::filesystem::rename(rrd("r1", missing), rrd("r1", missing) + ".away");
    o = convert("r1|7|4");
    EXPECT_LT(o.result, 0);
    EXPECT_NE(o.out.find("Problem getting last info from " + rrd("r1", missing)), std::string::npos);
    std::filesystem::rename(rrd("r1", missing) + ".away", rrd("r1", missing));
  }
}

TEST_F(ConvertTest, RequestFailures) {
  // Keys 8 and 9 have the refused types -3 and -4. Key 3 has no round-robin file, and key 4 has
  // one but no collected data.
  device_file("r1", "3 0\n8 -3\n9 -4\n4 0\n");
  make_rrd("r1", "4", {"in", "out", "inerr", "outerr"});
  test_now = T + 400;
  const std::string path3 = rrd("r1", "3");
  struct Case {
    std::string request;
    int result;  // 1, or any negative value as -1
    std::string out;
  } cases[] = {
      {"r1|8|", 1, ""},
      {"r1|9|", 1, ""},
      {"r1|missing|", 1, ""},
      {"nodevice|3|", 1, "<HTML>\nConfig file is not available\n\n</HTML>\n"},
      {"r1|3|", -1, "Problem getting last info from " + path3 + "\nERROR: rrdopen can't open '" + path3 + "'\n"},
      // The collected-data file is missing: the reader's message, then the conversion's.
      {"r1|4|", 1,
       "Problem obtaining file stats on " + ov_dbs_ + "ifInOctets.4\nProblem opening " + ov_dbs_ + "ifInOctets.4\n"},
      {"r1|" + std::string(300, 'k') + "|", 1,
       "Conversion request too long (more than 255 characters): r1|" + std::string(37, 'k') + "...\n"},
  };
  // The too-long case echoes the first 40 characters of the request, then "...".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // A sentinel value: a failed query must leave conversion_state untouched.
    conversion_state.last_update = 42;
    outcome o = convert(c.request);
    if (c.result < 0) {
      EXPECT_LT(o.result, 0);
      EXPECT_EQ(conversion_state.last_update, 42);
    } else {
      EXPECT_EQ(o.result, c.result);
    }
    EXPECT_EQ(o.out, c.out);
    // None of these cases reaches an update.
    EXPECT_TRUE(update_calls.empty());
  }
  // Explicit arguments: a generic file named by the whole text, and a bad address.
  make_rrd("r1", "temp.a", {"x"});
  outcome o = capture([&] {
    int mask = 0;
    // Device, address and type are given explicitly, and the whole text is the instance and the
    // data file's name.
    return convert_variable("r1", device_address, "temp.a", device_generic, 0, &mask);
  });
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.out, "Problem obtaining file stats on " + ov_dbs_ + "temp.a\nProblem opening " + ov_dbs_ + "temp.a\n");
  o = capture([&] {
    int mask = 0;
    // An octet of 300 makes the address unusable; the result is 1 before any file is read.
    return convert_variable("r1", "192.0.2.300", "temp.a", device_generic, 0, &mask);
  });
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.out, "Address '192.0.2.300' of r1 is not a dotted IPv4 address\n");
}

TEST_F(ConvertTest, ResolveChecksTheNodeNameList) {
  device_file("r1", "3 0\n");
  device_file("r2", "3 0\n");
  // The list entries must match whole lines: "r1 " ends with a blank.
  ASSERT_TRUE(write_file(dnsfile_, "r0\nr1 \nr2\n"));
  struct Case {
    std::string request;
    int result;
    std::string out;
  } cases[] = {
      {"r2|3|", -1, ""},
      {"r1|3|", 0, ""},  // listed only with a trailing blank
      {"r3|3|", 1, "<HTML>\nConfig file is not available\n\n</HTML>\n"},
      {"r2|3", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    std::string request = c.request;
    const char* device = "unset";
    int32_t type = 77;
    // Mode 0 sets no output, so address, instance and mask may be null.
    outcome o = capture([&] { return resolve_conversion_request(&device, nullptr, nullptr, request.data(), &type, 0, nullptr); });
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.out, c.out);
    // The sentinels prove mode 0 leaves device and type as they were.
    EXPECT_STREQ(device, "unset");
    EXPECT_EQ(type, 77);
  }
  // Without the list the check gives 1 and names the file it could not open.
  unlink(dnsfile_.c_str());
  std::string request = "r2|3|";
  const char* device = nullptr;
  int32_t type = 0;
  outcome o = capture([&] { return resolve_conversion_request(&device, nullptr, nullptr, request.data(), &type, 0, nullptr); });
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.out, "Could not open '" + dnsfile_ + "'\n");
  // A failing device lookup comes first: the missing list is not even opened.
  request = "r3|3|";
  o = capture([&] { return resolve_conversion_request(&device, nullptr, nullptr, request.data(), &type, 0, nullptr); });
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.out.find("Could not open"), std::string::npos);
}

TEST_F(ConvertTest, ResolveHandsBackTheArgumentsOfTheConversion) {
  // Key 3 of type 0, a pair at 7, a refused type at 8, and a generic key temp with a sub entry a.
  device_file("r1", "3 0\n7 3\n8 -3\ntemp -1\na\n\n");
  make_rrd("r1", "5", {"in", "out", "inerr", "outerr"});
  for (const char* base : {"ifInOctets", "ifOutOctets", "ifInErrors", "ifOutErrors"})
    series(std::string(base) + ".5", T + 300, T + 300, 1, 0);
  test_now = T + 400;
  struct Case {
    std::string request;
    int32_t type;
    const char* instance;
    size_t converted;  // update calls made on the way
  } cases[] = {
      {"r1|3|x", 0, "3", 0},
      {"r1|temp|a", -1, "temp.a", 0},
      {"r1|8|", -3, "8", 0},
      {"r1|7|4", 0, "6", 1},  // channel 5 converted at once, 6 handed back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    update_calls.clear();
    std::string request = c.request;
    const char* device = nullptr;
    char address[device_address_size] = "";
    char instance[device_instance_size] = "";
    int32_t type = 99;
    int mask = 0;
    // Mode 1 fills device, address, instance and type for a later convert_variable.
    outcome o = capture([&] { return resolve_conversion_request(&device, address, instance, request.data(), &type, 1, &mask); });
    EXPECT_EQ(o.result, 0) << o.out;
    EXPECT_STREQ(device, "r1");
    EXPECT_STREQ(address, device_address);
    EXPECT_STREQ(instance, c.instance);
    EXPECT_EQ(type, c.type);
    ASSERT_EQ(update_calls.size(), c.converted);
    if (c.converted > 0) {
      EXPECT_EQ(update_calls[0].args[1], rrd("r1", "5"));
    }
  }
  // The first channel's failure is reported, with the second channel still handed back.
  std::string request = "r1|7|9";
  const char* device = nullptr;
  char address[device_address_size] = "";
  char instance[device_instance_size] = "";
  int32_t type = 99;
  outcome o = capture([&] { return resolve_conversion_request(&device, address, instance, request.data(), &type, 1, nullptr); });
  // n = 9: channel 10 has no round-robin file, so its conversion fails with a negative result.
  // Channel 11 and type 0 are handed back anyway.
  EXPECT_LT(o.result, 0);
  EXPECT_STREQ(instance, "11");
  EXPECT_EQ(type, 0);
}

TEST_F(ConvertTest, LastInfoFillsTheConversionState) {
  std::filesystem::create_directories(rrddd_ + "r1");
  rrd_source_def sources[2] = {};
  for (int i = 0; i < 2; ++i) {
    snprintf(sources[i].name, sizeof sources[i].name, "%s", i == 0 ? "in" : "out");
    sources[i].type = dst_gauge;
    sources[i].max_gap = 600;
    sources[i].min_rate = sources[i].max_rate = NAN;
  }
  // An AVERAGE archive of 500 rows and a MAX archive of 12 steps a row.
  rrd_archive_def archives[2] = {{cf_average, 1, 500, 0.5}, {cf_max, 12, 100, 0.5}};
  // Step 60 and last update T+17 differ from the settings below, so the test shows which values
  // come from the file.
  ASSERT_EQ(0, create_rrd(rrd("r1", "2").c_str(), 60, T + 17, sources, 2, archives, 2));
  // Overwritten by last_info with the file's step and the row count of its first archive.
  settings.sample_interval = 300;
  settings.PrimaryDataPts = 360;
  int mask = 0;
  outcome o = capture([&] { return last_info("r1", "2", &mask); });
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.out, "");
  // AVERAGE is bit 0 and MAX bit 2: 1 + 4 = 5.
  EXPECT_EQ(mask, 5);
  EXPECT_EQ(conversion_state.last_update, T + 17);
  EXPECT_EQ(conversion_step(), 60);
  EXPECT_EQ(conversion_rows(), 500);

  o = capture([&] { return last_info("r1", "9", &mask); });
  const std::string missing = rrd("r1", "9");
  EXPECT_LT(o.result, 0);
  EXPECT_EQ(o.out, "Problem getting last info from " + missing + "\nERROR: rrdopen can't open '" + missing + "'\n");
  // The engine's error text is printed and then cleared.
  EXPECT_FALSE(error_text_present());
  // The failed query left every value from the earlier file in place.
  EXPECT_EQ(conversion_state.last_update, T + 17);
  EXPECT_EQ(conversion_step(), 60);
  EXPECT_EQ(conversion_rows(), 500);
}

TEST_F(ConvertTest, DebugLinesTraceTheConversion) {
  // Switches on the debug lines, which the test compares word for word.
  settings.debugprt = "1";
  device_file("r1", "1 2\n");
  make_rrd("r1", "1", {"in"});
  // The second record lies beyond the first step (a gap) and, in the next pass, after now.
  records("avgBusy5.1", {{T, T + 300, device_address, 0, 10}, {T + 420, T + 720, device_address, 0, 20}});
  // Now is T+700: the second record ends at T+720, after now.
  test_now = T + 700;
  outcome o = convert("r1|1|");
  ASSERT_EQ(o.result, 0);
  const std::string path = rrd("r1", "1");
  const std::string ip = std::to_string(int32_t(192u | 2u << 16 | 7u << 24));
  auto t = [](int32_t offset) { return std::to_string(T + offset); };
  // The second record is printed twice: once when its end lies beyond the allowed gap, and again
  // when it is found past now.
  const std::string record2 = "Record start " + t(420) + " end " + t(720) + " ip " + ip + " val      20.00\n";
  const std::string expected =
      "file " + path + "\n" +
      "cnt 6 step 300\n" +
      t(0) + " 0 0 0 0 300 Open df:" + ov_dbs_ + "avgBusy5.1\n" +
      "seeked 0 rec data mis match 0 tm " + t(300) + " : 0 ip " + ip + "\n" +
      "update file:" + path + "\n" +
      "entime (" + t(720) + ") > (" + t(0) + ") allowable gap since lastupdtm at rec 48\n" + record2 +
      "now entime is " + t(300) + " at rec 24\n" +
      "indx:0 entime " + t(720) + ", end period srch time " + t(300) + ", rec ip " + ip + ", srch ip " + ip +
      ", Tot 10.00 Cnt 1\n" +
      "entime (" + t(720) + ") is past now " + t(700) + "\n" + record2 +
      "indx:0 entime " + t(720) + ", end period srch time " + t(750) + ", rec ip " + ip + ", srch ip " + ip +
      ", Tot 0.00 Cnt 0\n" +
      "agc 1_" + path + "\n" +
      "agc 2_" + t(300) + ":10.00\n" +
      "agc 3_--avalue\nagc 4_0\nagc 5_--bvalue\nagc 6_" + t(300) + "\nagc 7_--cvalue\nagc 8_" + ip +
      "\nagc 9_--dvalue\nagc 10_0\n" +
      "uk 0 last " + t(300) + " " + t(-200) + "\n";
  // The whole trace must match exactly, including the column widths of the printed values.
  EXPECT_EQ(o.out, expected);
}

}  // namespace
