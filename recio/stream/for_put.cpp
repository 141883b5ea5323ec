// Record stream, output side: starting, growing and emitting output records
// with their line terminators, one write call per record on unbuffered units.
//
//   buffer_start   held_end (buffered units)   current        record_end
//   |              |                           |              |
//   [ held records | record being written ...  | blanks ...   ]  ...  guard
//
#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "diag/diag.h"
#include "recio/check.h"
#include "platform/for_sys.h"
#include "recio/recio.h"

// Output records are built in place in the unit's buffer and sent to the descriptor from there.
// for__begin_record blanks an area behind output already held; for__put_sf ends the record,
// growing the buffer through for__adjust_buffer when room runs short, and passes it to
// for__write_output, which either holds it or writes it along with what is held. They share
// held_end and output_held, which mark where held bytes stop and the next record starts. Growth
// can move the buffer, so a pointer into it must be fetched again afterwards.
void for__write_guard(LUB *lub) {
    char *guard = lub->buffer_start + lub->buffer_size;
    memset(guard, '#', kBufferGuard - 1);
    guard[kBufferGuard - 1] = '\0';
}

namespace {

bool is_stream_type(uint8_t t) {
    return t == kRecStream || t == kRecStreamLF || t == kRecStreamCR || t == kRecStreamCRLF;
}

// Writes all bytes in calls of at most the block size. Returns 0, or -1 with
// errno set by the failing call.
int write_all(LUB *lub, const char *data, size_t len) {
    // A short write only moves data on by what was taken. With a block of 4096, 10000 bytes go out
    // as 4096, 4096 and 1808.
    const size_t block = lub->block_size ? lub->block_size : kDefaultBlockSize;
    while (len > 0) {
        const size_t n = len < block ? len : block;
        const ssize_t r = for__sys_write(lub->fd, data, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // A call that takes nothing would repeat forever, so it becomes a failure with its own
        // errno.
        if (r == 0) {
            errno = EIO;
            return -1;
        }
        data += r;
        len -= static_cast<size_t>(r);
    }
    return 0;
}

char *record_start(const LUB *lub) {
    return (lub->flags.output_held && lub->held_end) ? lub->held_end : lub->buffer_start;
}

} // namespace

// Reallocates the buffer to new_size usable bytes and moves every pointer
// into it to the same offset in the new block.
int for__resize_buffer(LUB *lub, size_t new_size) {
    TARVEX_ASSERT(new_size >= lub->buffer_size);
    // The guard lies beyond buffer_size, so it counts in the old span and is added to the new
    // allocation.
    const size_t old_span = lub->buffer_size + kBufferGuard;
    const uintptr_t old_addr = reinterpret_cast<uintptr_t>(lub->buffer_start);
    void *mem = lub->buffer_start;
    if (for__realloc_vm(new_size + kBufferGuard, &mem) != 0) return kNoMemory;
    // Offsets come from the old address value only; the old block is gone.
    char *nb = static_cast<char *>(mem);
    auto move = [&](char *&p) {
        if (!p) return;
        const uintptr_t a = reinterpret_cast<uintptr_t>(p);
        // The upper bound is inclusive because an end pointer may sit just past its data. A
        // pointer 40 bytes into the old block becomes nb + 40; one outside it is left alone.
        if (a >= old_addr && a <= old_addr + old_span) p = nb + (a - old_addr);
    };
    move(lub->current);
    move(lub->held_end);
    move(lub->record_end);
    move(lub->high_water);
    move(lub->next_record);
    move(lub->data_end);
    lub->buffer_start = nb;
    lub->buffer_size = new_size;
    for__write_guard(lub);
    TARVEX_ASSERT(for__record_in_buffer(lub));
    return 0;
}

void for__begin_record(LUB *lub) {
    TARVEX_ASSERT(for__record_in_buffer(lub));
    char *start = record_start(lub);
    size_t area = lub->record_capacity;
    // One byte of a stream record's capacity is kept for its terminator.
    if (is_stream_type(lub->record_type) && area > 0) --area;
    const size_t room = lub->buffer_size - static_cast<size_t>(start - lub->buffer_start);
    // For a stream record of capacity 133 behind 400 held bytes in a 512-byte buffer, the area is
    // 132, cut here to 112.
    if (area > room) area = room;
    lub->current = start;
    lub->record_end = start + area;
    lub->high_water = nullptr;
    std::memset(start, ' ', area);
    TARVEX_ASSERT(for__record_in_order(lub));
}

// Widens the current record by count bytes, which only a defaulted record length permits. A
// refusal and a failed allocation both come back nonzero, and for__put_sf turns either into
// kOutputOverflowsRecord.
int for__adjust_buffer(LUB *lub, size_t count) {
    TARVEX_ASSERT(for__record_in_buffer(lub));
    if (!lub->flags.recl_defaulted || lub->record_type == kRecFixed ||
        lub->record_type == kRecSegmented)
        return kNoMemory;
    const size_t used = static_cast<size_t>(lub->record_end - lub->buffer_start);
    // Growth comes before record_end advances, since for__resize_buffer carries that pointer into
    // the new block. With 510 of 512 bytes used, a count of 4 makes the buffer 516.
    if (used + count > lub->buffer_size) {
        const int r = for__resize_buffer(lub, lub->buffer_size + count);
        if (r) return r;
    }
    lub->record_end += count;
    lub->record_capacity += count;
    lub->recl += static_cast<int64_t>(count);
    if (lub->flags.formatted) {
        char *from = lub->current;
        // Blanking starts behind the furthest byte written, so text to the right of current
        // survives.
        if (lub->high_water && lub->high_water > from) from = lub->high_water;
        if (from < lub->record_end)
            std::memset(from, ' ', static_cast<size_t>(lub->record_end - from));
    }
    return 0;
}

// While this is null no step runs, even with a replacement pending. A nonzero result ends
// for__put_sf before the record is passed on for writing.
for_unit_step for__l_before_record = nullptr;
int for__l_console_held = 0;

int for__put_sf(LUB *lub) {
    auto record_len = [lub](const char *start) {
        const char *last = lub->current;
        if (lub->high_water && lub->high_water > last) last = lub->high_water;
        return static_cast<size_t>(last - start);
    };
    TARVEX_ASSERT(for__record_in_buffer(lub));
    char *start = record_start(lub);
    size_t len = record_len(start);
    // Room for the terminator (and a little more) behind the record.
    const size_t offset = static_cast<size_t>(start - lub->buffer_start);
    if (lub->buffer_size < offset + len + 4 && lub->record_type != kRecFixed) {
        // If 512 more bytes are refused, 4 still cover the longest terminator, the two bytes of CR
        // LF.
        if (for__adjust_buffer(lub, 512) != 0 && for__adjust_buffer(lub, 4) != 0)
            return kOutputOverflowsRecord;
        start = record_start(lub);
        len = record_len(start);
    }
    size_t total = len;
    if (lub->carriage_control != kCcFortran) {
        switch (lub->record_type) {
        case kRecStreamLF:
            start[total++] = '\n';
            break;
        case kRecStreamCR:
            start[total++] = '\r';
            break;
        case kRecStreamCRLF:
            start[total++] = '\r';
            start[total++] = '\n';
            break;
        // The remaining types, plain kRecStream among them, go out without a terminator.
        default:
            break;
        }
    }
    if ((__builtin_expect(for__l_console_held, 0) || lub->flags.replace_pending) &&
        for__l_before_record) {
        if (const int err = for__l_before_record(lub)) return err;
    }
    // A result of 1 means held, not failed, so a write error may surface only at a later record or
    // at the close.
    if (for__write_output(lub, start, total) < 0) {
        lub->saved_errno = errno;
        return kErrorDuringWrite;
    }
    if (lub->flags.truncate_on_first_write && !lub->flags.console_hold) {
        if (const int e = for__cut_after_first_write(lub)) {
            lub->saved_errno = e;
            return kErrorDuringWrite;
        }
    }
    return 0;
}

int for__cut_after_first_write(LUB *lub) {
    lub->flags.truncate_on_first_write = 0;
    // The cut falls behind a record just written, but in front of one only held, whose bytes reach
    // the file later.
    const off_t pos = for__sys_lseek(lub->fd, 0, SEEK_CUR);
    if ((pos < 0 || for__sys_ftruncate(lub->fd, pos) < 0) && errno != EINVAL) return errno;
    return 0;
}

// Returns 1 when the record is held, 0 when written, -1 with errno set on failure. A length of 0
// flushes what is held and never touches data, so the close passes null.
int for__write_output(LUB *lub, const char *data, size_t len) {
    TARVEX_ASSERT(for__record_in_buffer(lub));
    const bool held = lub->flags.output_held && lub->held_end && lub->held_end > lub->buffer_start;
    const size_t held_len = held ? static_cast<size_t>(lub->held_end - lub->buffer_start) : 0;
    if (len == 0) {
        const int r = held ? write_all(lub, lub->buffer_start, held_len) : 0;
        // Cleared even when the write failed, so a later flush does not send the same bytes again.
        lub->held_end = nullptr;
        lub->flags.output_held = 0;
        return r;
    }
    if (lub->flags.buffered) {
        const bool follows = data == lub->buffer_start || (held && data == lub->held_end);
        const char *limit = lub->buffer_start + lub->buffer_size;
        // Holding requires more than two further capacities of free space. With capacity 100, a
        // 512-byte buffer and 81-byte records, three are held (243 + 200 < 512); the fourth
        // reaches 524, so all 324 bytes go out in one run.
        if (follows && data + len + 2 * lub->record_capacity < limit) {
            lub->held_end = const_cast<char *>(data) + len;
            lub->flags.output_held = 1;
            return 1;
        }
    }
    int r = 0;
    if (held) {
        if (data == lub->held_end) {
            // Held output and this record are contiguous: one run from the start.
            data = lub->buffer_start;
            len += held_len;
        } else {
            // Held output is older and must reach the file first; if that fails, the new record is
            // not written.
            r = write_all(lub, lub->buffer_start, held_len);
        }
    }
    lub->held_end = nullptr;
    lub->flags.output_held = 0;
    if (r == 0) r = write_all(lub, data, len);
    lub->record_end = lub->buffer_start + lub->record_capacity;
    return r;
}
