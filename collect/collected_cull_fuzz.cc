// Culls arbitrary bytes as a data file and checks what is left: the file unchanged, gone,
// or exactly the whole records from the first one at or after the cutoff.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "collect/collected.h"
#include "collect/collected_cull.h"

namespace {

std::string slurp(const std::string& path, bool* exists) {
  std::string bytes;
  FILE* f = fopen(path.c_str(), "rb");
  *exists = f != nullptr;
  if (f == nullptr) return bytes;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
  fclose(f);
  return bytes;
}

bool put(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int32_t cutoff = decode_be32(data);
  data += 4;
  size -= 4;
  // A directory of its own per input, removed before returning: the fuzzer may end the
  // process at any moment without running exit handlers.
  char pattern[] = "/tmp/vantrell_cull_fuzz.XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  const std::string dir = std::string(pattern) + "/";
  const std::string path = dir + "data.1";
  if (!put(path, data, size) || !put(path + "!", nullptr, 0)) abort();

  FILE* out = fopen("/dev/null", "w");
  long removed = 0;
  cull_outcome outcome = cull_collected_file(dir.c_str(), "data.1", cutoff, true, out, &removed);
  fclose(out);

  const std::string original(reinterpret_cast<const char*>(data), size);
  const size_t whole = size / collected_record_size * collected_record_size;
  auto time_at = [&](size_t offset) { return decode_be32(data + offset + collected_end_time_offset); };
  bool exists = false;
  const std::string after = slurp(path, &exists);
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
  unlink(path.c_str());
  unlink((path + "!").c_str());
  unlink((path + "~").c_str());
  rmdir(pattern);
  return 0;
}
