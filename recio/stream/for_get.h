// Record stream, input side, inline part: the next record when it lies whole
// in the bytes already held in the unit's buffer, which is the case for all
// but one record per buffer refill. for__get_s (for_get.cpp) starts with it
// and reads the descriptor for the rest.
#pragma once

#include <cstring>

#include "diag/for_msg.h"
#include "recio/recio.h"

// The current record is a line holding only Ctrl-Z. On a console unit it is
// an end of file. On a file it is one only when nothing but line ends follows
// it (the bytes after it are read ahead, into the unit's buffer, to know);
// otherwise it is an ordinary line. Returns 0 (an ordinary line),
// kEndOfFileDuringRead, or the condition of a failing read.
int for__ctrl_z_line(LUB *lub);

namespace for_get {

constexpr size_t kScanThreshold = 10; // above this many bytes, search with memchr

// The byte that ends a record of the unit.
inline char line_terminator(const LUB *lub) {
    return lub->record_type == kRecStreamCR ? '\r' : '\n';
}

inline char *find_terminator(char *from, char *to, char term) {
    const size_t n = static_cast<size_t>(to - from);
    if (n > kScanThreshold) return static_cast<char *>(std::memchr(from, term, n));
    for (char *p = from; p < to; ++p)
        if (*p == term) return p;
    return nullptr;
}

// Held input is used only when the pointers agree with each other and lie
// inside the buffer; otherwise the buffer is read afresh.
// As offsets from the buffer start, unsigned: a null or misplaced pointer
// wraps to a huge offset and fails the same comparisons.
inline bool held_input_valid(const LUB *lub) {
    if (!lub->flags.input_in_buffer || !lub->buffer_start) return false;
    const uintptr_t start = reinterpret_cast<uintptr_t>(lub->buffer_start);
    const uintptr_t next = reinterpret_cast<uintptr_t>(lub->next_record) - start;
    const uintptr_t end = reinterpret_cast<uintptr_t>(lub->data_end) - start;
    return next <= end && end <= lub->buffer_size && end - next == lub->read_ahead;
}

// Makes [rec, end) the current record (next_record already past its
// terminator): 0, or kEndOfFileDuringRead for a line that is only Ctrl-Z.
inline int take_record(LUB *lub, char *rec, char *end) {
    lub->current = rec;
    lub->record_end = end;
    lub->read_ahead = static_cast<uint64_t>(lub->data_end - lub->next_record);
    lub->flags.input_in_buffer = 1;

    // A line longer than the cap reads as its first bytes up to the cap. Its
    // line end lies beyond them, so a carriage return at the cap stays.
    if (static_cast<size_t>(end - rec) > for__l_held_record_max) {
        lub->record_end = rec + for__l_held_record_max;
        return 0;
    }

    // One carriage return before the line feed is part of the line end.
    if (lub->record_type != kRecStreamCR && end > rec && end[-1] == '\r') lub->record_end = end - 1;

    // A line holding only Ctrl-Z may be an end of file (for__ctrl_z_line).
    if (lub->record_end - rec == 1 && *rec == 26) return for__ctrl_z_line(lub);
    return 0;
}

// The next record from the held input: true with *rc the result for__get_s
// would give, false (nothing changed) when the held input has no whole line.
inline bool next_held(LUB *lub, int *rc) {
    if (!held_input_valid(lub)) return false;
    char *t = find_terminator(lub->next_record, lub->data_end, line_terminator(lub));
    if (!t) return false;
    char *rec = lub->next_record;
    lub->next_record = t + 1;
    *rc = take_record(lub, rec, t);
    return true;
}

} // namespace for_get
