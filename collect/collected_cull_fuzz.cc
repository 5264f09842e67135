// Culls arbitrary bytes as a data file and checks what is left: the file unchanged, gone,
// or exactly the whole records from the first one at or after the cutoff.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "collect/collected.h"
#include "collect/collected_cull.h"
#include "common/testkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int32_t cutoff = decode_be32(data);
  data += 4;
  size -= 4;
  // A directory of its own per input, removed before returning: the fuzzer may end the
  // process at any moment without running exit handlers.
  const std::string work = testkit::make_temp_dir("vantrell_cull_fuzz");
  if (work.empty()) abort();
  const std::string dir = work + "/";
  const std::string path = dir + "data.1";
  if (!testkit::write_file(path, std::string(reinterpret_cast<const char*>(data), size)) ||
      !testkit::write_file(path + "!", "")) {
    abort();
  }

  FILE* out = fopen("/dev/null", "w");
  long removed = 0;
  cull_outcome outcome = cull_collected_file(dir.c_str(), "data.1", cutoff, true, out, &removed);
  fclose(out);

  const std::string original(reinterpret_cast<const char*>(data), size);
  const size_t whole = size / collected_record_size * collected_record_size;
  auto time_at = [&](size_t offset) { return decode_be32(data + offset + collected_end_time_offset); };
  const bool exists = testkit::file_exists(path);
  const std::string after = testkit::read_file(path);
  switch (outcome) {
    case cull_deleted:
      // Only when the last whole record is old.
      if (exists || whole == 0 || time_at(whole - collected_record_size) >= cutoff) abort();
      if (removed != static_cast<long>(size / collected_record_size)) abort();
      break;
    case cull_trimmed: {
      size_t keep = static_cast<size_t>(removed) * collected_record_size;
      if (keep == 0 || keep >= whole) abort();
      for (size_t at = 0; at < keep; at += collected_record_size) {
        if (time_at(at) >= cutoff) abort();
      }
      if (time_at(keep) < cutoff) abort();
      if (after != original.substr(keep, whole - keep)) abort();
      break;
    }
    case cull_empty:
    case cull_nothing_old:
      if (after != original || removed != 0) abort();
      break;
    default:
      abort();
  }
  testkit::remove_tree(work);
  return 0;
}
