// Small text and page helpers shared by the package's operations.
#pragma once

#include <cstddef>
#include <cstdint>

// Removes a trailing line feed; returns the original length minus 1 (-1 for "").
int strip_newline(char* text);

// Moves from start while text[i] != c and i < limit, writes a terminator where it stops
// and returns that index plus 1.
int cut_field(char* text, int start, int limit, char c);

// Non-zero when text is an optional '-' followed by one or more decimal digits.
int is_integer(const char* text);

// Prints "<HTML>\n%s\n</HTML>\n", preceded by the CGI header when QUERY_STRING exists.
void print_page(const char* message);

// Readable form of a duration ("0 Hrs 59 Mins 59 Secs", "2 days, 7:33:20"). The result
// lives in a process-wide buffer that the next formatting call overwrites.
const char* duration_text(uint32_t seconds);

// The process-wide buffer that duration_text and other short formatting operations of the
// library write their results into.
constexpr size_t format_buffer_size = 256;
extern char format_buffer[format_buffer_size];

// Copies field n (from 0) of text, split at delimiter[0], into dest (at most dest_size - 1
// characters, always terminated). Returns 1 when field n exists, else 0 with dest "".
int get_field(char* dest, size_t dest_size, const char* text, const char* delimiter, int n);

// The decoration put around the conversion's "not collected" warnings.
extern const char* warning_prefix;
extern const char* warning_suffix;
// Switches the warnings to plain text lines for the rest of the process.
void plain_warnings();

// Percent-encodes text for a URL; the result lives in a process-wide buffer. Input longer
// than url_encode_limit bytes is encoded up to that limit.
constexpr size_t url_encode_limit = 4096;
const char* url_encode(const char* text);

// Creates or empties the file named by the collectfile setting; 0, or 1 with a message.
int reset_collect_file();
