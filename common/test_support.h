// Helpers for the tests: a private temporary directory, small files, capture of what the
// code under test prints on standard output and standard error, and a way to make the
// next file open fail.
#pragma once

#include <string>

#include "common/testkit.h"

namespace test_support {

// A directory of its own under $TMPDIR (or /tmp), removed with everything in it at the end.
using testkit::temp_dir;

// Writes the file, creating missing parent directories; reads a whole file.
using testkit::read_file;
using testkit::write_file;

// Sends standard output and standard error to files while it lives; out() and err() end
// the capture (once) and return what was printed.
using testkit::capture;

// While it lives, no new file descriptor can be opened, so the next open of the code
// under test fails.
using testkit::no_free_descriptors;

}  // namespace test_support
