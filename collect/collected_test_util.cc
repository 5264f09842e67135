/*
 * Implements the shared test helpers on top of testkit. Fixture records go through
 * encode_collected_record, so they have the same stored layout as the collector's files. Standard
 * output capture and program runs are thin wrappers that pass their options through to testkit.
 */
#include "collect/collected_test_util.h"

#include <sys/stat.h>

#include "collect/collected.h"

temp_dir::temp_dir() : path(testkit::make_temp_dir("vantrell_collect")) {}

temp_dir::~temp_dir() { testkit::remove_tree(path); }

mode_t file_mode(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return 0;
  // The mask keeps the setuid, setgid and sticky bits along with rwx, and drops the file-type
  // bits.
  return info.st_mode & 07777;
}

std::string record_bytes(const std::vector<test_record>& records) {
  std::string bytes;
  for (const test_record& r : records) {
    CollectedRecord record;
    record.start_time = r.start_time;
    record.end_time = r.end_time;
    // The address is zeroed before parsing; its text is not checked here.
    record.address = 0;
    collected_address_from_text(r.address, &record.address);
    // The word goes big-endian into the record's unused bytes, which encoding copies unchanged.
    encode_be32(record.unused, static_cast<int32_t>(r.unused));
    set_collected_value(&record, r.value);
    unsigned char stored[collected_record_size];
    encode_collected_record(record, stored);
    bytes.append(reinterpret_cast<const char*>(stored), sizeof stored);
  }
  return bytes;
}

std::string records_at(const std::vector<int32_t>& end_times) {
  std::vector<test_record> records;
  uint32_t n = 0;
  for (int32_t t : end_times) {
    ++n;
    // For {1000, 1300} this gives 700..1000 with unused word 0xA5000001 and value 1001.5, then
    // 1000..1300 with 0xA5000002 and 1002.5.
    records.push_back({t - 300, t, "10.0.0.1", 0xA5000000u + n, 1000.5 + n});
  }
  return record_bytes(records);
}

std::string capture_stdout(const std::function<void()>& body) {
  testkit::capture printed(false);
  body();
  return printed.out();
}

run_result run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       long file_size_limit, int timeout_seconds) {
  testkit::run_options options;
  options.env = env;
  options.file_size_limit = file_size_limit;
  // testkit takes milliseconds: the default 20 seconds becomes 20000.
  options.timeout_ms = timeout_seconds * 1000;
  return testkit::run_program(argv, options);
}
