// Whole-file helpers for the tests' fixtures.
#pragma once

#include <string>

namespace testsupport {

// Creates or empties the file and writes `text`; a failure is a test failure.
void write_file(const std::string &path, const std::string &text);

// The whole file, or "" when it cannot be read.
std::string read_file(const std::string &path);

} // namespace testsupport
