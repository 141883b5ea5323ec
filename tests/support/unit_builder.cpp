// Hand-built units for the record-layer tests.
#include "support/unit_builder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "diag/diag.h"

namespace testsupport {

// Only the pointer to `name` is kept, so the text must outlive the returned unit.
LUB bare_lub(int64_t lun, const char *name) {
    LUB lub;
    std::memset(static_cast<void *>(&lub), 0, sizeof lub);
    lub.lun = lun;
    lub.name = const_cast<char *>(name);
    lub.name_len = name ? static_cast<int16_t>(std::strlen(name)) : 0;
    return lub;
}

StreamUnit::StreamUnit(int fd, size_t buffer_size, uint8_t type) {
    std::memset(static_cast<void *>(&lub), 0, sizeof lub);
    lub.fd = fd;
    lub.record_type = type;
    lub.record_capacity = 134;
    lub.recl = kDefaultRecl;
    lub.block_size = kDefaultBlockSize;
    lub.record_number = 1;
    lub.kind = kKindFormattedSeq;
    lub.flags.formatted = 1;
    lub.flags.recl_defaulted = 1;
    lub.flags.connected = 1;
    struct stat st;
    // Pipes, sockets and terminals have no position to seek to; if fstat fails, the flag keeps the
    // 0 from the memset.
    if (fstat(fd, &st) == 0)
        lub.flags.seekable = !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || isatty(fd));
    void *mem = nullptr;
    // The extra kBufferGuard bytes lie past buffer_size. The guard is written once buffer_start
    // and buffer_size are set, because for__write_guard gets nothing but the unit.
    for__get_vm(buffer_size + kBufferGuard, &mem);
    lub.buffer_start = static_cast<char *>(mem);
    lub.buffer_size = buffer_size;
    for__write_guard(&lub);
    // Equal pointers mean no data has been read ahead yet. With a 64-byte buffer the record below
    // ends at 64, not at 134.
    lub.current = lub.data_end = lub.buffer_start;
    // A buffer smaller than a record (which a connection never has) ends the
    // record too, as the record stream keeps it.
    lub.record_end = lub.buffer_start + std::min<size_t>(lub.record_capacity, buffer_size);
}

StreamUnit::~StreamUnit() {
    for__free_vm(lub.buffer_start);
    if (lub.fd > 2) close(lub.fd);
}

std::string StreamUnit::get() {
    const int r = for__get_s(&lub, nullptr, 0);
    if (r != 0) return "<" + std::to_string(r) + ">";
    return std::string(lub.current, static_cast<size_t>(lub.record_end - lub.current));
}

int StreamUnit::put(const std::string &text) {
    if (int r = for__flush_readahead(&lub, 0)) return r;
    for__begin_record(&lub);
    const int64_t room = lub.record_end - lub.current;
    if (static_cast<int64_t>(text.size()) > room) {
        // With room 134, a text of 200 bytes is 66 short and the buffer grows by 512; one of 700
        // is 566 short and grows by just that.
        size_t grow = text.size() - static_cast<size_t>(room);
        if (grow < 512) grow = 512;
        if (int r = for__adjust_buffer(&lub, grow)) return r;
    }
    std::memcpy(lub.current, text.data(), text.size());
    lub.current += text.size();
    return for__put_sf(&lub);
}

bool StreamUnit::guard_intact() const {
    const char *g = lub.buffer_start + lub.buffer_size;
    // Both strings have a fixed length, so a NUL written over a '#' counts as damage instead of
    // ending the comparison.
    return std::string(g, kBufferGuard - 1) == std::string(kBufferGuard - 1, '#') &&
           g[kBufferGuard - 1] == '\0';
}

int open_unit(int32_t lun, const std::string &path, const char *status, uint64_t cw) {
    // The keywords only point at the caller's text, with explicit lengths; `status` must not be
    // null, as strlen reads it.
    const for_keyword kws[2] = {{kKwFile, path.c_str(), static_cast<int64_t>(path.size())},
                                {kKwStatus, status, static_cast<int64_t>(std::strlen(status))}};
    for_stmt st{};
    return for_open(&st, lun, cw, kws, 2);
}

int close_unit(int32_t lun, uint64_t cw) {
    for_stmt st{};
    return for_close(&st, lun, cw, nullptr, 0);
}

} // namespace testsupport
