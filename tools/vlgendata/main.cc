// vlgendata: writes a collected-data file (and its companion) from a description, the way
// the collector would have written it. For tests, demonstrations and benchmarks.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "collect/collected_gen.h"

namespace {

// Prints the synopsis to the standard error stream and returns 1, so that callers can return its
// result as the exit status.
int usage() {
  fprintf(stderr,
          "usage: vlgendata [--append] [--no-companion] [--partial N] [--word HEX] FILE FROM TO STEP NODE...\n"
          "  FROM, TO  end time of the first and last sample: seconds since 1970, now,\n"
          "            now-N or now+N (N seconds, or N followed by s, m, h or d)\n"
          "  STEP      seconds between samples (at least 1)\n"
          "  NODE      a.b.c.d[=VALUE[+INCREMENT]]: one record per sample time, in the order given\n"
          "  --append        add to the end of FILE instead of replacing it\n"
          "  --no-companion  do not create FILE! beside it\n"
          "  --partial N     leave N (1 to 23) bytes of one more record at the end\n"
          "  --word HEX      the 4 unused bytes of every record, as 8 hex digits\n");
  return 1;
}

// Accepts only a whole base-10 number from low to high. It refuses empty text, trailing
// characters, values out of range and values that overflow long. For example, "24" with the range
// 1 to 23 gives false. On failure *value is left unchanged.
bool parse_int(const char* text, long low, long high, long* value) {
  char* end = nullptr;
  // strtol sets errno only on error, so it is cleared first to tell an overflow apart from a
  // leftover value.
  errno = 0;
  long parsed = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

// Needs exactly eight hex digits in either case and stores them as four bytes in text order:
// "0000002a" gives 00 00 00 2a. A bad digit returns false, but bytes before it are already
// written.
bool parse_word(const char* text, unsigned char* word) {
  if (std::strlen(text) != 8) return false;
  for (int i = 0; i < 4; ++i) {
    unsigned byte = 0;
    for (int j = 0; j < 2; ++j) {
      char c = text[2 * i + j];
      unsigned digit;
      if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
      else return false;
      // The first digit of a pair is the high nibble: "2a" gives 2*16+10 = 42.
      byte = byte * 16 + digit;
    }
    word[i] = static_cast<unsigned char>(byte);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  collected_series series;
  collected_write_options options;
  int arg = 1;
  // Options are read only until the first argument that does not start with "--"; a bare "--" ends
  // them. An option whose value is missing falls through to the unknown-option branch.
  for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
    const char* option = argv[arg];
    if (std::strcmp(option, "--") == 0) {
      ++arg;
      break;
    } else if (std::strcmp(option, "--append") == 0) {
      options.append = true;
    } else if (std::strcmp(option, "--no-companion") == 0) {
      options.companion = false;
    } else if (std::strcmp(option, "--partial") == 0 && arg + 1 < argc) {
      long bytes = 0;
      if (!parse_int(argv[++arg], 1, 23, &bytes)) {
        fprintf(stderr, "vlgendata: --partial takes 1 to 23 bytes, not '%s'\n", argv[arg]);
        return 1;
      }
      options.partial_bytes = static_cast<int>(bytes);
    } else if (std::strcmp(option, "--word") == 0 && arg + 1 < argc) {
      if (!parse_word(argv[++arg], series.unused)) {
        fprintf(stderr, "vlgendata: --word takes 8 hex digits, not '%s'\n", argv[arg]);
        return 1;
      }
    } else {
      fprintf(stderr, "vlgendata: unknown option '%s'\n", option);
      return usage();
    }
  }
  // FILE, FROM, TO and STEP plus at least one NODE make five operands.
  if (argc - arg < 5) return usage();
  const char* path = argv[arg];
  // FROM and TO are both resolved against this one instant.
  const time_t now = time(nullptr);
  if (parse_collected_time(argv[arg + 1], now, &series.first_end) != 0) {
    fprintf(stderr, "vlgendata: bad time '%s'\n", argv[arg + 1]);
    return 1;
  }
  if (parse_collected_time(argv[arg + 2], now, &series.last_end) != 0) {
    fprintf(stderr, "vlgendata: bad time '%s'\n", argv[arg + 2]);
    return 1;
  }
  long step = 0;
  // The upper bound is 86400*366 = 31,622,400 seconds, which still fits the int32_t step.
  if (!parse_int(argv[arg + 3], 1, 86400L * 366, &step)) {
    fprintf(stderr, "vlgendata: bad step '%s'\n", argv[arg + 3]);
    return 1;
  }
  series.step = static_cast<int32_t>(step);
  // Nodes are stored in command-line order, which sets their order within each sample time.
  for (int i = arg + 4; i < argc; ++i) {
    collected_node node;
    if (parse_collected_node(argv[i], &node) != 0) {
      fprintf(stderr, "vlgendata: bad node '%s'\n", argv[i]);
      return 1;
    }
    series.nodes.push_back(node);
  }
  if (write_collected_series(path, series, options) != 0) {
    fprintf(stderr, "vlgendata: cannot write %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  return 0;
}
