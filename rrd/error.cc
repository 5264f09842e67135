// The process-wide error text through which the engine reports failures.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "rrd/rrd.h"
#include "rrd/internal.h"

namespace {
char* error_text = nullptr;
// Counts every error_text_set, so an operation can tell whether it failed during its own
// run even when the caller left an older text in place.
unsigned long error_generation = 0;
}  // namespace

void error_text_set(const char* format, ...) {
  error_generation++;
  // Format before discarding the old text: an argument may be that very text.
  char* buffer = static_cast<char*>(malloc(error_text_size));
  if (buffer != nullptr) {
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, error_text_size, format, args);
    va_end(args);
  }
  error_text_clear();
  error_text = buffer;
}

int error_text_present() { return error_text != nullptr ? 1 : 0; }

const char* error_text_get() { return error_text; }

void error_text_clear() {
  free(error_text);
  error_text = nullptr;
}

void error_text_report(FILE* stream) {
  if (error_text != nullptr) fprintf(stream, "ERROR: %s\n", error_text);
  error_text_clear();
}

unsigned long error_text_generation() { return error_generation; }
