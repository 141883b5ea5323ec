// What the fuzzers of files share: a private scratch directory, on tmpfs
// where there is one, and whole-file reads and writes. Each fuzzer removes
// its own files and says what went wrong in its own words.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/file_io.h"

namespace fuzz {

// A new private directory whose name starts with `prefix`, in /dev/shm when
// it can be written there (the files are made afresh for every input), else
// in /tmp. Empty, with errno set, when it cannot be made.
inline std::string make_scratch_dir(const char *prefix) {
    struct stat st;
    const bool shm =
        stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0;
    std::string tmpl = std::string(shm ? "/dev/shm/" : "/tmp/") + prefix + "-XXXXXX";
    return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// Whole-file reads and writes come from the shared test support.
using testsupport::read_file;
using testsupport::write_file;

} // namespace fuzz
