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
#include "recio/check.h"
#include "recio/stream/for_compressed.h"
#include "recio/stream/for_get.h"
#include "platform/for_sys.h"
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

// Room behind a line that fills the buffer. The buffer doubles until it can
// hold twice the cap; from then on only the line's first bytes up to the cap
// and one more stay (so that the record still reads as longer than the cap),
// and the rest of the line is read over what follows them, until its end.
int make_room(LUB *lub) {
    const size_t cap = for__l_held_record_max;
    if (lub->buffer_size < 2 * cap) return grow_buffer(lub);
    lub->data_end = lub->buffer_start + cap + 1;
    return 0;
}

// The partial line held after the last record (if any) goes to the front of
// the buffer; what is read next goes behind it.
void keep_partial_line(LUB *lub) {
    const size_t held =
        held_input_valid(lub) ? static_cast<size_t>(lub->data_end - lub->next_record) : 0;
    if (held && lub->next_record != lub->buffer_start)
        std::memmove(lub->buffer_start, lub->next_record, held);
    lub->next_record = lub->buffer_start;
    lub->data_end = lub->buffer_start + held;
    lub->read_ahead = 0;
    lub->flags.input_in_buffer = 0;
}

// How the descriptor is read. Standard input that is a terminal or a pipe is
// read one byte at a time, and a file as standard input in requests of about
// a record, so that little is read past the line; anything else fills the
// free part of the buffer.
struct read_plan {
    bool byte_mode;
    bool stdin_file;
    bool append_on_short; // a short read ends the line
    size_t request;
};

read_plan plan_reads(const LUB *lub) {
    const bool is_stdin = lub->fd == STDIN_FILENO;
    return read_plan{
        is_stdin && !lub->flags.seekable,
        is_stdin && lub->flags.seekable,
        lub->flags.seekable && (lub->flags.formatted || lub->kind == kKindStdStream),
        lub->record_capacity ? lub->record_capacity : 1,
    };
}

// Gives an unterminated last line a terminator of its own; returns where it is.
char *end_last_line(LUB *lub, char term) {
    char *t = lub->data_end;
    *lub->data_end++ = term;
    return t;
}

// The unit's bytes: from its descriptor, or decoded from its compressed input.
int read_source(LUB *lub, char *dst, size_t want, size_t *got) {
    if (lub->gz) return for__read_compressed(lub, dst, want, got);
    if (!for__read_input(lub->fd, dst, want, got, lub)) {
        lub->saved_errno = errno;
        return kErrorDuringRead;
    }
    return 0;
}

// The end of the unit's file, with the program's line for it (or the one for
// UTF-16 text) saved for its report.
int end_of_file(LUB *lub) {
    if (lub->end_detail) {
        const char *utf16 = for__utf16_text(lub);
        lub->saved_detail = utf16 ? utf16 : lub->end_detail;
    }
    return kEndOfFileDuringRead;
}

// Reads behind the held bytes until the buffer holds a line end, which
// *line_end then gets.
int read_to_line_end(LUB *lub, char term, char **line_end) {
    read_plan plan = plan_reads(lub);
    for (;;) {
        size_t space = lub->buffer_size - static_cast<size_t>(lub->data_end - lub->buffer_start);
        if (space == 0) {
            const int r = make_room(lub);
            if (r) return r;
            space = lub->buffer_size - static_cast<size_t>(lub->data_end - lub->buffer_start);
        }
        const size_t want =
            plan.byte_mode
                ? 1
                : (plan.stdin_file ? (plan.request < space ? plan.request : space) : space);
        size_t got = 0;
        if (int err = read_source(lub, lub->data_end, want, &got)) return err;
        char *fresh = lub->data_end;
        lub->data_end += got;
        if (got == 0) {
            // End of file: a partial line is the last record.
            if (lub->data_end == lub->buffer_start) return end_of_file(lub);
            *line_end = end_last_line(lub, term);
            return 0;
        }
        *line_end = find_terminator(fresh, lub->data_end, term);
        if (*line_end) return 0;
        // A short read of a positionable file is its end: the unterminated
        // last line becomes a record. Pipes and terminals deliver lines in
        // pieces, so there only the end of file ends the line.
        if (got < want && plan.append_on_short) {
            *line_end = end_last_line(lub, term);
            return 0;
        }
        if (plan.stdin_file && got == want && plan.request < lub->buffer_size) plan.request *= 2;
    }
}

// A file read as standard input gets the bytes after the line back, so that
// it stands right after the line for whatever reads it next.
int give_back_after_line(LUB *lub) {
    if (lub->fd != STDIN_FILENO || !lub->flags.seekable || lub->data_end <= lub->next_record)
        return 0;
    const off_t back = static_cast<off_t>(lub->data_end - lub->next_record);
    if (for__sys_lseek(lub->fd, -back, SEEK_CUR) < 0) {
        lub->saved_errno = errno;
        return kErrorDuringRead;
    }
    lub->data_end = lub->next_record;
    return 0;
}

// Line ends: the unit's terminator, and a carriage return before a line feed.
bool only_line_ends(const char *from, const char *to, char term) {
    for (const char *p = from; p < to; ++p)
        if (*p != term && *p != '\r') return false;
    return true;
}

// The current record, its line end and the bytes held after it go to the
// front of the buffer, so that what follows can be read behind them.
void move_record_to_front(LUB *lub) {
    const ptrdiff_t shift = lub->current - lub->buffer_start;
    if (shift == 0) return;
    std::memmove(lub->buffer_start, lub->current,
                 static_cast<size_t>(lub->data_end - lub->current));
    lub->current -= shift;
    lub->record_end -= shift;
    lub->next_record -= shift;
    lub->data_end -= shift;
}

} // namespace

size_t for__l_held_record_max = kMaxHeldRecord;

int for__read_input(int fd, char *dst, size_t count, size_t *got, LUB *lub) {
    *got = 0;
    const size_t block = (lub && lub->block_size) ? lub->block_size : kDefaultBlockSize;
    const bool seekable = lub && lub->flags.seekable;
    while (*got < count) {
        size_t want = count - *got;
        if (want > block) want = block;
        const ssize_t r = for__sys_read(fd, dst + *got, want);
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
    TARVEX_ASSERT(for__record_in_buffer(lub));
    int rc = 0;
    if (for_get::next_held(lub, &rc)) return rc;
    keep_partial_line(lub);
    char *end = nullptr;
    if (int err = read_to_line_end(lub, for_get::line_terminator(lub), &end)) return err;
    lub->next_record = end + 1;
    if (int err = give_back_after_line(lub)) return err;
    rc = for_get::take_record(lub, lub->buffer_start, end);
    TARVEX_ASSERT(for__record_in_order(lub));
    return rc;
}

// The look-ahead holds at most the cap of a record in line ends: a Ctrl-Z
// line followed by more of them than that is taken as an ordinary line, so
// that memory stays bounded and nothing after them can be lost.
int for__ctrl_z_line(LUB *lub) {
    if (for__is_console_lun(lub->lun)) {
        ++lub->record_number;
        return kEndOfFileDuringRead;
    }
    const char term = for_get::line_terminator(lub);
    if (!only_line_ends(lub->next_record, lub->data_end, term)) return 0;
    move_record_to_front(lub);
    for (;;) {
        if (static_cast<size_t>(lub->data_end - lub->next_record) > for__l_held_record_max)
            return 0;
        size_t space = lub->buffer_size - static_cast<size_t>(lub->data_end - lub->buffer_start);
        if (space == 0) {
            if (for__resize_buffer(lub, lub->buffer_size * 2) != 0) return kNoFileBuffer;
            space = lub->buffer_size - static_cast<size_t>(lub->data_end - lub->buffer_start);
        }
        size_t got = 0;
        if (int err = read_source(lub, lub->data_end, space, &got)) return err;
        char *fresh = lub->data_end;
        lub->data_end += got;
        lub->read_ahead = static_cast<uint64_t>(lub->data_end - lub->next_record);
        if (got == 0) {
            // The line ends after it belong to the end: a further READ finds
            // the end of file again.
            lub->data_end = lub->next_record;
            lub->read_ahead = 0;
            ++lub->record_number;
            return end_of_file(lub);
        }
        if (!only_line_ends(fresh, lub->data_end, term)) return 0;
    }
}

int for__flush_readahead(LUB *lub, int zero) {
    (void)zero;
    TARVEX_ASSERT(for__record_in_buffer(lub));
    if (!lub->flags.input_in_buffer) return 0;
    if (lub->flags.seekable && lub->read_ahead > 0) {
        if (for__sys_lseek(lub->fd, -static_cast<off_t>(lub->read_ahead), SEEK_CUR) < 0) {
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
