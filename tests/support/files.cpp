// The GoogleTest side of the whole-file helpers.
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstring>

namespace testsupport {

void write_file(const std::string &path, const std::string &text) {
    if (!write_file(path, text.data(), text.size()))
        ADD_FAILURE() << "cannot write " << path << ": " << std::strerror(errno);
}

} // namespace testsupport
