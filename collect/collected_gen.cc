/*
 * Builds synthetic collector data files and parses the command-line forms used to describe them. A
 * series runs from first_end to last_end in steps of step, with one record per node at each sample
 * time. The records are packed into a chunk buffer and written in large pieces. Optionally the
 * writer adds the start of one more record, as a collector cut off mid-write would leave, and an
 * empty companion file. The parsers turn "now±N[smhd]" or a plain number into a 32-bit time, and
 * "address=value±increment" into a node.
 */
#include "collect/collected_gen.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "collect/collected.h"

// The span is computed in long long, so a subtraction across the int32 range cannot overflow. For
// example, first_end = T−3000, last_end = T+2700, step = 300 gives 20 sample times; with 3 nodes
// that is 60 records.
long collected_series_records(const collected_series& series) {
  if (series.step <= 0 || series.last_end < series.first_end) return 0;
  long long times = (static_cast<long long>(series.last_end) - series.first_end) / series.step + 1;
  return static_cast<long>(times * static_cast<long long>(series.nodes.size()));
}

namespace {

// Loops over short writes and retries after EINTR. A write that returns 0 is reported as ENOSPC,
// so the caller always gets a meaningful errno.
bool write_all(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return false;
    }
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

void fill_record(const collected_series& series, const collected_node& node, int32_t end_time, long sample,
                 unsigned char* bytes) {
  CollectedRecord record;
  // start_time is one step before end_time, worked out in 64 bits and then narrowed. The value
  // grows linearly with sample: value + increment × sample.
  record.start_time = static_cast<int32_t>(static_cast<int64_t>(end_time) - series.step);
  record.end_time = end_time;
  record.address = node.address;
  std::memcpy(record.unused, series.unused, sizeof record.unused);
  set_collected_value(&record, node.value + node.increment * static_cast<double>(sample));
  encode_collected_record(record, bytes);
}

}  // namespace

int write_collected_series(const char* path, const collected_series& series, const collected_write_options& options) {
  // Returns 2 for an invalid series or invalid options, 1 for an I/O failure with errno set, and 0
  // on success. partial_bytes must be shorter than one record.
  if (series.nodes.empty() || series.step < 1 || options.partial_bytes < 0 ||
      options.partial_bytes >= collected_record_size)
    return 2;
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (options.append ? O_APPEND : O_TRUNC);
  int fd = open(path, flags, 0644);
  if (fd < 0) return 1;

  constexpr size_t chunk_records = 4096;
  std::vector<unsigned char> chunk(chunk_records * collected_record_size);
  size_t used = 0;
  bool ok = true;
  long sample = 0;
  int64_t end_time = series.first_end;
  // end_time is 64-bit so that stepping past a last_end near INT32_MAX ends the loop instead of
  // wrapping. The loop stops at the first failed write.
  for (; ok && end_time <= series.last_end; end_time += series.step, ++sample) {
    for (const collected_node& node : series.nodes) {
      fill_record(series, node, static_cast<int32_t>(end_time), sample, chunk.data() + used);
      used += collected_record_size;
      if (used == chunk.size()) {
        ok = write_all(fd, chunk.data(), used);
        used = 0;
      }
    }
  }
  // After the loop, end_time and sample already point at the next sample time. The chunk is
  // flushed whenever it fills, so at least one record's worth of space is free here.
  if (ok && options.partial_bytes > 0) {
    // The first bytes of the record that would come next, as a collector cut off mid-write
    // leaves them.
    unsigned char next[collected_record_size];
    fill_record(series, series.nodes.front(), static_cast<int32_t>(end_time), sample, next);
    std::memcpy(chunk.data() + used, next, static_cast<size_t>(options.partial_bytes));
    used += static_cast<size_t>(options.partial_bytes);
  }
  if (ok && used > 0) ok = write_all(fd, chunk.data(), used);
  // Keeps the write's errno, because close could overwrite it. A close failure is reported only
  // when every write succeeded.
  int saved_errno = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved_errno = errno;
  }
  if (!ok) {
    errno = saved_errno;
    return 1;
  }
  if (options.companion) {
    std::string companion = std::string(path) + collected_companion_suffix;
    // No O_TRUNC, so an existing companion keeps its contents.
    int cfd = open(companion.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (cfd < 0) return 1;
    close(cfd);
  }
  return 0;
}

namespace {

// Parses a decimal integer that must take the whole text; false on anything else.
bool parse_whole_number(const char* text, long long* value) {
  if (*text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  long long parsed = strtoll(text, &end, 10);
  // Rejects a value out of range (ERANGE), text with no digits, and trailing characters. strtoll
  // itself accepts leading blanks and a sign.
  if (errno != 0 || end == text || *end != '\0') return false;
  *value = parsed;
  return true;
}

bool parse_double(const char* begin, const char* end, double* value) {
  if (begin == end) return false;
  std::string text(begin, end);
  char* stop = nullptr;
  errno = 0;
  double parsed = strtod(text.c_str(), &stop);
  if (errno != 0 || stop != text.c_str() + text.size() || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

}  // namespace

int parse_collected_time(const char* text, time_t now, int32_t* time) {
  long long result = 0;
  if (std::strncmp(text, "now", 3) == 0) {
    const char* rest = text + 3;
    result = static_cast<long long>(now);
    if (*rest != '\0') {
      if (*rest != '-' && *rest != '+') return 1;
      const bool minus = *rest == '-';
      std::string amount(rest + 1);
      if (amount.empty()) return 1;
      long long unit = 1;
      switch (amount.back()) {
        case 's': unit = 1; amount.pop_back(); break;
        case 'm': unit = 60; amount.pop_back(); break;
        case 'h': unit = 3600; amount.pop_back(); break;
        case 'd': unit = 86400; amount.pop_back(); break;
        default: break;
      }
      long long count = 0;
      // The first character must be a digit, which rules out the sign and blanks that strtoll
      // would accept. For example, with now = 1800000000, "now-2h" gives count 2 × unit 3600 and a
      // result of 1799992800. "now5" fails because a sign must follow "now".
      if (amount.empty() || amount[0] < '0' || amount[0] > '9' || !parse_whole_number(amount.c_str(), &count) ||
          count > 100000LL * 86400)
        return 1;
      result += (minus ? -1 : 1) * count * unit;
    }
  } else if (!parse_whole_number(text, &result)) {
    return 1;
  }
  // Absolute times and offsets alike must fit in int32_t, otherwise the function returns 1.
  if (result < INT32_MIN || result > INT32_MAX) return 1;
  *time = static_cast<int32_t>(result);
  return 0;
}

int parse_collected_node(const char* text, collected_node* node) {
  const char* equals = std::strchr(text, '=');
  std::string address_text = equals != nullptr ? std::string(text, equals) : std::string(text);
  collected_node parsed{0, 0.0, 0.0};
  if (collected_address_from_text(address_text.c_str(), &parsed.address) != 0) return 1;
  if (equals != nullptr) {
    const char* value_begin = equals + 1;
    const char* value_end = value_begin + std::strlen(value_begin);
    // The increment starts at a '+' or '-' that is neither the value's own sign nor part of
    // an exponent.
    const char* split = nullptr;
    // The scan starts after the first character, so a leading sign stays with the value. For
    // example, "-1e-3-2" gives value -1e-3 and increment -2, the increment keeping its sign.
    // Without '=', the value and increment stay 0.
    for (const char* p = value_begin + 1; p < value_end; ++p) {
      if ((*p == '+' || *p == '-') && p[-1] != 'e' && p[-1] != 'E') {
        split = p;
        break;
      }
    }
    if (!parse_double(value_begin, split != nullptr ? split : value_end, &parsed.value)) return 1;
    if (split != nullptr && !parse_double(split, value_end, &parsed.increment)) return 1;
  }
  *node = parsed;
  return 0;
}
