// The collector's data files: one file per collected MIB variable and instance, a plain
// sequence of 24-byte records without a header, in ascending order of end time, each file
// with a companion whose name is the data file's name followed by '!'.
//
// Record layout (byte offsets within a record):
//    0  4  start_time  signed 32-bit, big-endian, seconds since 1970-01-01 00:00 UTC
//    4  4  end_time    signed 32-bit, big-endian (the record's time)
//    8  4  address     IPv4 address, first octet at offset 8
//   12  4  (unused)    never interpreted; kept when records are copied
//   16  8  value       IEEE 754 double, big-endian
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

constexpr int collected_record_size = 24;
constexpr int collected_start_time_offset = 0;
constexpr int collected_end_time_offset = 4;
constexpr int collected_address_offset = 8;
constexpr int collected_unused_offset = 12;
constexpr int collected_value_offset = 16;

// Suffix of the companion file's name.
constexpr char collected_companion_suffix = '!';

// Group bases of the variables whose data files open_collected_file names.
constexpr int collected_group_interface = 0;  // ifInOctets, ifOutOctets, ifInErrors, ifOutErrors
constexpr int collected_group_cpu = 4;        // avgBusy5, sysUpTime
constexpr int collected_group_generic = 6;    // the instance text is the whole file name

// One record in memory. start_time and end_time are in host order; address holds the four
// stored octets a.b.c.d as the word a + b*256 + c*65536 + d*16777216, whatever the host's
// byte order; `unused` and `value` keep their stored bytes.
struct CollectedRecord {
  int32_t start_time;
  int32_t end_time;
  uint32_t address;
  unsigned char unused[4];
  unsigned char value[8];
};

// Big-endian helpers for the record's fields.
int32_t decode_be32(const unsigned char* bytes);
void encode_be32(unsigned char* bytes, int32_t value);
double decode_be_double(const unsigned char* bytes);
void encode_be_double(unsigned char* bytes, double value);

// Decodes the 24 bytes at `bytes` into `record`.
void decode_collected_record(const unsigned char* bytes, CollectedRecord* record);
// Writes `record` as its 24 stored bytes.
void encode_collected_record(const CollectedRecord& record, unsigned char* bytes);

// The sample value of a record, converted from its stored big-endian bytes.
double collected_value(const CollectedRecord& record);
// Stores `value` big-endian in the record.
void set_collected_value(CollectedRecord* record, double value);

// The address word of dotted text "a.b.c.d" (each part 0 to 255, nothing else around it).
// Returns 0 and sets *address, or 1 when the text is not such an address.
int collected_address_from_text(const char* text, uint32_t* address);
// Writes the dotted text of an address word into out (at least 16 bytes for the whole text).
void collected_address_text(uint32_t address, char* out, size_t out_size);

// Reads one record from the current position of a file opened for binary reading.
// Returns 1 when a whole record was read, else 0 (end of file, or fewer than 24 bytes
// left, which a trailing partial record never yields).
int read_collected_record(FILE* file, CollectedRecord* record);

// Path of the data file of the variable at `position` (0 to 3) of the group starting at
// `group_base`, for `instance`: ov_dbs + instance for the generic group, otherwise
// ov_dbs + the MIB object name at group_base + position + "." + instance. Returns 0, or 1
// (with *out empty) when the group or position names no entry of the MIB object name table.
int collected_file_path(std::string* out, int group_base, int position, const char* instance);

// Opens the data file of a variable (named as by collected_file_path) for reading, at the
// record where an incremental reader left off. *resume_offset is the byte offset of the
// last record consumed, whose end time and address were `expected_end_time` and
// `expected_address`. When that record is still there the file is positioned at it (the
// caller reads it again first); otherwise at the start, with *resume_offset set to 0.
// Returns nullptr when the file cannot be used (with a message on standard output); the
// caller closes the file. Debug lines are printed when debugprt does not start with '0'.
FILE* open_collected_file(int group_base, int position, const char* instance, int32_t expected_end_time,
                          uint32_t expected_address, long* resume_offset);
