// Units built by hand for tests that drive the record layer without OPEN,
// and the OPEN and CLOSE statements of the tests that do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "recio/recio.h"

namespace testsupport {

// A zeroed unit with only its number and name set (name may be null), as the
// reports read them.
LUB bare_lub(int64_t lun, const char *name);

// A formatted STREAM_LF unit on a descriptor, set up the way a connection
// leaves it: record capacity 134, a buffer of `buffer_size` bytes with its
// guard. Owns the descriptor (when above 2) and the buffer.
struct StreamUnit {
    LUB lub;
    explicit StreamUnit(int fd, size_t buffer_size = kDefaultBufferUnit,
                        uint8_t type = kRecStreamLF);
    ~StreamUnit();
    StreamUnit(const StreamUnit &) = delete;
    StreamUnit &operator=(const StreamUnit &) = delete;

    // The next record as text, or "<24>" / "<39>" for an error.
    std::string get();
    // Writes one record through the output side, as a formatted WRITE does.
    int put(const std::string &text);
    // The 15 '#' and the NUL after the usable buffer are still there.
    bool guard_intact() const;
};

// OPEN of `path` on unit `lun` with STATUS `status`; with kCwErr in `cw` a
// failure is the returned status, not a report.
int open_unit(int32_t lun, const std::string &path, const char *status,
              uint64_t cw = kCwErr | kCwPad);
// CLOSE of unit `lun`.
int close_unit(int32_t lun, uint64_t cw = kCwErr);

} // namespace testsupport
