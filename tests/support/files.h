// Whole-file helpers for the tests' fixtures: the reads and writes of
// support/file_io.h, and a write whose failure is a test failure.
#pragma once

#include <string>

#include "support/file_io.h"

namespace testsupport {

// Creates or empties the file and writes `text`; a failure is a test failure.
void write_file(const std::string &path, const std::string &text);

} // namespace testsupport
