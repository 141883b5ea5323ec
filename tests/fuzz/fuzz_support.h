// What the fuzzers of files share: a private scratch directory, on tmpfs
// where there is one, and whole-file reads and writes. Each fuzzer removes
// its own files and says what went wrong in its own words.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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

// The whole file, empty when it cannot be opened; *exists tells which.
inline std::string read_file(const std::string &path, bool *exists = nullptr) {
    std::string s;
    const int fd = open(path.c_str(), O_RDONLY);
    if (exists) *exists = fd >= 0;
    if (fd < 0) return s;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

// Writes the file anew with these bytes; false, with errno set, when it
// cannot be created or written.
inline bool write_file(const std::string &path, const void *data, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const char *p = static_cast<const char *>(data);
    for (size_t off = 0; off < size;) {
        const ssize_t w = write(fd, p + off, size - off);
        if (w <= 0) {
            close(fd);
            return false;
        }
        off += static_cast<size_t>(w);
    }
    close(fd);
    return true;
}

} // namespace fuzz
