// Record stream, input side: the next record of a STREAM_LF/CR/CRLF unit from
// the bytes held in its buffer or from its descriptor, and giving back unread input.
//
//   buffer_start          current      record_end  next_record          data_end
//   |                     |            |           |                    |
//   [ earlier records ... | record ... |term]      [ held bytes ...     ]   guard
//
#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "diag/diag.h"
#include "recio/for_get.h"
#include "recio/recio.h"

namespace {

using for_get::find_terminator;
using for_get::held_input_valid;

// Doubles the buffer (and the record capacity) for a record that does not fit.
int grow_buffer(LUB *lub) {
    if (for__resize_buffer(lub, lub->buffer_size * 2) != 0) return kNoFileBuffer;
    lub->record_capacity = lub->buffer_size;
    return 0;
}

} // namespace

int for__read_input(int fd, char *dst, size_t count, size_t *got, LUB *lub) {
    *got = 0;
    const size_t block = (lub && lub->block_size) ? lub->block_size : kDefaultBlockSize;
    const bool seekable = lub && lub->flags.seekable;
    while (*got < count) {
        size_t want = count - *got;
        if (want > block) want = block;
        const ssize_t r = read(fd, dst + *got, want);
        if (r < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (r == 0) return 1;
        *got += static_cast<size_t>(r);
        // Terminals and pipes deliver what they have; asking again would block.
        if (!seekable) return 1;
    }
    return 1;
}

int for__get_s(LUB *lub, void *unused, int zero) {
    (void)unused;
    (void)zero;
    const char term = lub->record_type == kRecStreamCR ? '\r' : '\n';
    char *rec = nullptr;
    char *end = nullptr;

    // Held input first.
    size_t held = 0;
    if (held_input_valid(lub)) {
        held = static_cast<size_t>(lub->data_end - lub->next_record);
        char *t = find_terminator(lub->next_record, lub->data_end, term);
        if (t) {
            rec = lub->next_record;
            end = t;
            lub->next_record = t + 1;
        }
    }

    if (!rec) {
        // The partial line (if any) goes to the front; the rest is read behind it.
        if (held && lub->next_record != lub->buffer_start)
            std::memmove(lub->buffer_start, lub->next_record, held);
        lub->next_record = lub->buffer_start;
        lub->data_end = lub->buffer_start + held;
        lub->read_ahead = 0;
        lub->flags.input_in_buffer = 0;

        const bool is_stdin = lub->fd == STDIN_FILENO;
        const bool byte_mode = is_stdin && !lub->flags.seekable;
        const bool stdin_file = is_stdin && lub->flags.seekable;
        const bool append_on_short =
            lub->flags.seekable && (lub->flags.formatted || lub->kind == kKindStdStream);
        size_t request = lub->record_capacity ? lub->record_capacity : 1;
        char *t = nullptr;
        for (;;) {
            size_t space =
                lub->buffer_size - static_cast<size_t>(lub->data_end - lub->buffer_start);
            if (space == 0) {
                const int r = grow_buffer(lub);
                if (r) return r;
                space = lub->buffer_size - static_cast<size_t>(lub->data_end - lub->buffer_start);
            }
            size_t want =
                byte_mode ? 1 : (stdin_file ? (request < space ? request : space) : space);
            size_t got = 0;
            if (!for__read_input(lub->fd, lub->data_end, want, &got, lub)) {
                lub->saved_errno = errno;
                return kErrorDuringRead;
            }
            char *fresh = lub->data_end;
            lub->data_end += got;
            if (got == 0) {
                // End of file: a partial line is the last record.
                if (lub->data_end == lub->buffer_start) return kEndOfFileDuringRead;
                t = lub->data_end;
                *lub->data_end++ = term;
                break;
            }
            t = find_terminator(fresh, lub->data_end, term);
            if (t) break;
            // A short read of a positionable file is its end: the unterminated
            // last line becomes a record. Pipes and terminals deliver lines in
            // pieces, so there only the end of file ends the line.
            if (got < want && append_on_short) {
                t = lub->data_end;
                *lub->data_end++ = term;
                break;
            }
            if (stdin_file && got == want && request < lub->buffer_size) request *= 2;
        }
        rec = lub->buffer_start;
        end = t;
        lub->next_record = t + 1;
        if (stdin_file && lub->data_end > lub->next_record) {
            // Give the bytes after the line back, so that standard input stands
            // right after it for whatever reads it next.
            const off_t back = static_cast<off_t>(lub->data_end - lub->next_record);
            if (lseek(lub->fd, -back, SEEK_CUR) < 0) {
                lub->saved_errno = errno;
                return kErrorDuringRead;
            }
            lub->data_end = lub->next_record;
        }
    }

    return for_get::take_record(lub, rec, end);
}

int for__flush_readahead(LUB *lub, int zero) {
    (void)zero;
    if (!lub->flags.input_in_buffer) return 0;
    if (lub->flags.seekable && lub->read_ahead > 0) {
        if (lseek(lub->fd, -static_cast<off_t>(lub->read_ahead), SEEK_CUR) < 0) {
            lub->saved_errno = errno;
            return kErrorDuringWrite;
        }
    }
    // The buffer now serves output; the unread bytes are no longer in it.
    lub->read_ahead = 0;
    lub->next_record = lub->buffer_start;
    lub->data_end = lub->buffer_start;
    lub->flags.input_in_buffer = 0;
    return 0;
}
