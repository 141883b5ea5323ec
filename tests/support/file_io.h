// Whole-file reads and writes on plain descriptors, for every test program
// (tests, fuzzers, benchmarks) and for a forked child. Header-only, so that
// each copy of the library a program links needs nothing built for it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace testsupport {

// The whole file, "" when it cannot be opened; *exists tells which.
inline std::string read_file(const std::string &path, bool *exists = nullptr) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (exists) *exists = fd >= 0;
    if (fd < 0) return text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// Creates or empties the file (mode 0644 before the umask) and writes these
// bytes; false, with errno set, when it cannot be created or written.
inline bool write_file(const std::string &path, const void *data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const char *p = static_cast<const char *>(data);
    for (size_t off = 0; off < size;) {
        const ssize_t w = ::write(fd, p + off, size - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            const int saved = errno;
            ::close(fd);
            errno = w == 0 ? EIO : saved;
            return false;
        }
        off += static_cast<size_t>(w);
    }
    return ::close(fd) == 0;
}

} // namespace testsupport
