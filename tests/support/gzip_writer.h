// A small gzip writer for the tests' fixtures: members made of stored
// (uncompressed) blocks, so that the tests need no compression library.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

uint32_t crc32_of(const std::string &data);

// One gzip member holding `text` in stored blocks of at most `block` bytes
// (1 to 65535).
std::string gzip_stored(const std::string &text, size_t block = 65535);

// `text` compressed by the system's gzip command at `level`, or "" when
// there is no such command.
std::string gzip_by_tool(const std::string &text, int level);

} // namespace testsupport
