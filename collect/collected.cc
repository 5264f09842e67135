/*
 * Converts collector data records between their 24-byte stored form and CollectedRecord, builds
 * data file paths from the MIB object names in the settings, and opens a data file where an
 * incremental reader stopped. Times and the value are stored big-endian, while the address keeps
 * its stored octet order as a little-endian word. open_collected_file builds the path with
 * collected_file_path, then uses read_collected_record to check that the remembered record is
 * still at the remembered offset before choosing where to position the file.
 */
#include "collect/collected.h"

#include <sys/stat.h>

#include <cstring>

#include "common/settings.h"

// Assembles the word most significant byte first, then reinterprets it as signed: bytes ff ff ff
// fe give 0xfffffffe, which is -2.
int32_t decode_be32(const unsigned char* bytes) {
  uint32_t word = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  return static_cast<int32_t>(word);
}

void encode_be32(unsigned char* bytes, int32_t value) {
  uint32_t word = static_cast<uint32_t>(value);
  bytes[0] = static_cast<unsigned char>(word >> 24);
  bytes[1] = static_cast<unsigned char>(word >> 16);
  bytes[2] = static_cast<unsigned char>(word >> 8);
  bytes[3] = static_cast<unsigned char>(word);
}

// Builds the 64-bit pattern from the first byte down, then copies it into a double with memcpy, so
// no pointer cast is needed.
double decode_be_double(const unsigned char* bytes) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | bytes[i];
  double value;
  static_assert(sizeof value == sizeof bits);
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Fills from the last byte backwards, taking the low byte each time, so byte 0 ends up holding the
// most significant byte.
void encode_be_double(unsigned char* bytes, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 7; i >= 0; --i) {
    bytes[i] = static_cast<unsigned char>(bits);
    bits >>= 8;
  }
}

void decode_collected_record(const unsigned char* bytes, CollectedRecord* record) {
  record->start_time = decode_be32(bytes + collected_start_time_offset);
  record->end_time = decode_be32(bytes + collected_end_time_offset);
  const unsigned char* a = bytes + collected_address_offset;
  record->address = uint32_t{a[0]} | (uint32_t{a[1]} << 8) | (uint32_t{a[2]} << 16) | (uint32_t{a[3]} << 24);
  std::memcpy(record->unused, bytes + collected_unused_offset, sizeof record->unused);
  std::memcpy(record->value, bytes + collected_value_offset, sizeof record->value);
}

void encode_collected_record(const CollectedRecord& record, unsigned char* bytes) {
  encode_be32(bytes + collected_start_time_offset, record.start_time);
  encode_be32(bytes + collected_end_time_offset, record.end_time);
  unsigned char* a = bytes + collected_address_offset;
  for (int i = 0; i < 4; ++i) a[i] = static_cast<unsigned char>(record.address >> (8 * i));
  std::memcpy(bytes + collected_unused_offset, record.unused, sizeof record.unused);
  std::memcpy(bytes + collected_value_offset, record.value, sizeof record.value);
}

double collected_value(const CollectedRecord& record) { return decode_be_double(record.value); }

void set_collected_value(CollectedRecord* record, double value) { encode_be_double(record->value, value); }

int collected_address_from_text(const char* text, uint32_t* address) {
  uint32_t word = 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (*p != '.') return 1;
      ++p;
    }
    int digits = 0;
    unsigned octet = 0;
    // The cap of four digits lets the check below reject "0001". Up to three digits are accepted,
    // so "010" reads as 10, and "256" fails the range check.
    while (*p >= '0' && *p <= '9' && digits < 4) {
      octet = octet * 10 + static_cast<unsigned>(*p - '0');
      ++p;
      ++digits;
    }
    if (digits == 0 || digits > 3 || octet > 255) return 1;
    word |= octet << (8 * part);
  }
  if (*p != '\0') return 1;
  *address = word;
  return 0;
}

void collected_address_text(uint32_t address, char* out, size_t out_size) {
  snprintf(out, out_size, "%u.%u.%u.%u", address & 0xff, (address >> 8) & 0xff, (address >> 16) & 0xff,
           (address >> 24) & 0xff);
}

int read_collected_record(FILE* file, CollectedRecord* record) {
  unsigned char bytes[collected_record_size];
  // A short read still consumes the bytes of a trailing partial record.
  if (fread(bytes, 1, sizeof bytes, file) != sizeof bytes) return 0;
  decode_collected_record(bytes, record);
  return 1;
}

int collected_file_path(std::string* out, int group_base, int position, const char* instance) {
  out->clear();
  // When ov_dbs is unset the directory is empty, so the path is just the file name.
  const char* directory = settings.ov_dbs != nullptr ? settings.ov_dbs : "";
  // The generic group ignores position and takes the instance text as the file name.
  if (group_base == collected_group_generic) {
    *out = directory;
    *out += instance;
    return 0;
  }
  const bool known_group = group_base == collected_group_interface || group_base == collected_group_cpu;
  // For example, the interface group at position 1 reads mib[1]; the group plus the position must
  // stay below mib_object_count.
  if (!known_group || position < 0 || position > 3 || group_base + position >= mib_object_count) return 1;
  *out = directory;
  *out += settings.mib[group_base + position].name;
  *out += '.';
  *out += instance;
  return 0;
}

namespace {

// Signed value of the four address octets read as a little-endian 32-bit word, as the
// mismatch line prints addresses.
long address_number(uint32_t address) { return static_cast<long>(static_cast<int32_t>(address)); }

// Positions `file` at its start after a failed seek; closes it and returns false when that
// fails too.
bool rewind_or_close(FILE* file) {
  if (fseek(file, 0, SEEK_SET) == 0) return true;
  fclose(file);
  return false;
}

}  // namespace

FILE* open_collected_file(int group_base, int position, const char* instance, int32_t expected_end_time,
                          uint32_t expected_address, long* resume_offset) {
  const bool debug = debug_enabled();
  std::string path;
  if (collected_file_path(&path, group_base, position, instance) != 0) {
    printf("Could not open '%s'\n", instance);
    return nullptr;
  }
  if (debug) printf("Open df:%s\n", path.c_str());

  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    printf("Problem obtaining file stats on %s\n", path.c_str());
    return nullptr;
  }
  const long size = static_cast<long>(info.st_size);
  // An offset equal to the size also resets, since no record can start there.
  if (*resume_offset < 0 || *resume_offset >= size) {
    if (debug) printf("last rec %ld out of range 0-%ld\n", *resume_offset, size);
    *resume_offset = 0;
  }

  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) {
    printf("Could not open '%s'\n", path.c_str());
    return nullptr;
  }
  // An empty file is returned at its start with no record check.
  if (size == 0) return file;
  // A misaligned offset, such as 50, cannot be a record start and falls back to 0.
  if (*resume_offset % collected_record_size != 0) *resume_offset = 0;

  if (fseek(file, *resume_offset, SEEK_SET) != 0) {
    printf("Could not seek old rec %ld - moved to beginning of file\n", *resume_offset);
    *resume_offset = 0;
    if (!rewind_or_close(file)) return nullptr;
  }
  if (debug) printf("seeked %ld ", *resume_offset);

  CollectedRecord record;
  // No whole record at the offset (for instance a partial record at the end) makes the file
  // unusable, and it is closed.
  if (read_collected_record(file, &record) == 0) {
    fclose(file);
    return nullptr;
  }
  if (record.address == expected_address && record.end_time == expected_end_time) {
    if (debug) printf("Found previous record OK\n");
    // The read moved past the matched record, so the seek puts it back for the caller to read
    // again.
    if (fseek(file, *resume_offset, SEEK_SET) != 0) {
      printf("Could not reseek old rec %ld - moved to beginning of file\n", *resume_offset);
      *resume_offset = 0;
      if (!rewind_or_close(file)) return nullptr;
    }
    return file;
  }
  if (debug)
    printf("rec data mis match %ld tm %ld : %ld ip %ld\n", static_cast<long>(expected_end_time),
           static_cast<long>(record.end_time), address_number(expected_address), address_number(record.address));
  *resume_offset = 0;
  if (!rewind_or_close(file)) return nullptr;
  return file;
}
