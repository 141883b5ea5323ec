// Free-form WRITE on a unit: lays character items out in records that each
// begin with one blank, continuing a long value on further records.
//
//   record start                     record start + line width
//   | ' ' | value characters ......... |
//   ^ leading blank; `room` counts the characters still free before the limit
#include <cerrno>
#include <cstring>

#include "diag/diag.h"
#include "recio/xfer/for_stmt.h"
#include "recio/recio.h"

namespace {

enum : uint8_t { kLastNone = 0, kLastChar = 1, kLastOther = 2 };

// Begins a new output record. A record that would not fit behind output held
// in the buffer (possible in no-wrap mode, whose line width is the whole buffer)
// sends the held output out first.
int begin_record(LUB *lub) {
    if (lub->flags.output_held && lub->held_end != nullptr) {
        const uint64_t used = static_cast<uint64_t>(lub->held_end - lub->buffer_start);
        if (used + lub->record_capacity > lub->buffer_size &&
            for__write_output(lub, nullptr, 0) < 0) {
            lub->saved_errno = errno;
            return kErrorDuringWrite;
        }
    }
    for__begin_record(lub);
    for_lis_state &st = lub->lis;
    st.record_begin = lub->current;
    st.record_started = 1;
    st.last_item_kind = kLastNone;
    return 0;
}

int finish_record(LUB *lub) {
    const int c = for__put_sf(lub);
    if (c != 0) return c;
    ++lub->record_number;
    return 0;
}

// Characters still free in the current record, bounded by the buffer's end.
int64_t room_left(const LUB *lub) {
    const char *limit = lub->lis.record_begin + lub->list_width;
    const char *buf_end = lub->buffer_start + lub->buffer_size;
    if (limit > buf_end) limit = buf_end;
    return limit - lub->current;
}

// Places the record's leading blank if none is there yet.
void leading_blank(LUB *lub, int64_t *room) {
    for_lis_state &st = lub->lis;
    if (!st.record_started) return;
    if (*room > 1) {
        *lub->current++ = ' ';
        --*room;
        st.record_started = 0;
    } else {
        *room = 0;
    }
}

int next_record(LUB *lub, int64_t *room) {
    int c = finish_record(lub);
    if (c == 0) c = begin_record(lub);
    if (c != 0) return c;
    *room = room_left(lub);
    // A record that cannot hold a blank and one character would never end.
    if (*room < 2) return kOutputOverflowsRecord;
    return 0;
}

void copy(LUB *lub, const char *src, int64_t n) {
    if (n <= 0) return;
    std::memcpy(lub->current, src, static_cast<size_t>(n));
    lub->current += n;
}

int put_char_item(LUB *lub, const char *text, int64_t n) {
    for_lis_state &st = lub->lis;
    int64_t room = room_left(lub);
    const int64_t room_at_start = room;
    if (st.record_started && room >= n) leading_blank(lub, &room);
    if (st.last_item_kind != kLastNone && st.last_item_kind != kLastChar && room > 0) {
        *lub->current++ = ' ';
        --room;
    }
    int c;
    if (n > room_at_start && lub->current != st.record_begin) {
        // The value does not fit behind what the record already holds.
        c = next_record(lub, &room);
        if (c != 0) return c;
    }
    while (n > room) {
        leading_blank(lub, &room);
        copy(lub, text, room);
        text += room;
        n -= room;
        c = next_record(lub, &room);
        if (c != 0) return c;
    }
    leading_blank(lub, &room);
    if (n > room) {
        copy(lub, text, room);
        text += room;
        n -= room;
        c = next_record(lub, &room);
        if (c != 0) return c;
        leading_blank(lub, &room);
    }
    copy(lub, text, n);
    st.last_item_kind = kLastChar;
    return 0;
}

int finish_statement(LUB *lub) {
    for_lis_state &st = lub->lis;
    if (lub->current == st.record_begin && st.record_started) {
        if (lub->record_capacity < 2) return kOutputOverflowsRecord;
        *lub->current++ = ' ';
    }
    const int c = finish_record(lub);
    if (c != 0) return c;
    st.record_started = 1;
    st.last_item_kind = kLastNone;
    return 0;
}

int transfer(LUB *lub, const for_desc *items) {
    int c = 0;
    for (const for_desc *d = items;; ++d) {
        if (d->code == kDescMore) return 0;
        if (d->code == kDescEnd) {
            c = finish_statement(lub);
            if (c != 0) break;
            for_lub::release(lub);
            return 0;
        }
        if (d->code != kTypeChar) {
            // Only character items are written free-form by this system.
            c = kFormatTypeMismatch;
            break;
        }
        c = put_char_item(lub, static_cast<const char *>(d->v.addr), d->len < 0 ? 0 : d->len);
        if (c != 0) break;
    }
    return for__io_return(kCleanRelease, c, c, lub);
}

} // namespace

int for_write_seq_lis(for_stmt *stmt, int32_t lun, uint64_t cw, const for_desc *items) {
    LUB *lub = nullptr;
    int c = for_xfer::begin(stmt, lun, cw, kStmtWriteSeqLis, &lub);
    if (c != 0) return c;
    if (lub->flags.read_only)
        c = kWriteToReadOnly;
    else if (lub->flags.keyed)
        c = kMixedAccessModes;
    else if (lub->flags.unformatted || !lub->flags.formatted)
        c = kFormattedToUnformatted;
    else if (lub->flags.direct)
        c = kSequentialToDirect;
    if (c != 0) return for__io_return(kCleanRelease, c, c, lub);

    if (lub->flags.no_wrap_margin) {
        lub->list_width = static_cast<int64_t>(lub->buffer_size);
        lub->record_capacity = lub->buffer_size;
    }
    c = for__flush_readahead(lub, 0);
    if (c != 0) return for__io_return(kCleanRelease, c, c, lub);
    for__lis_reset(lub);
    c = begin_record(lub);
    if (c != 0) return for__io_return(kCleanRelease, c, c, lub);
    return transfer(lub, items);
}

int for_write_seq_lis_xmit(for_stmt *stmt, const for_desc *items) {
    LUB *lub = stmt->lub;
    if (lub == nullptr) return for__io_return(kCleanNone, kInternalCheck, kInternalCheck, lub);
    return transfer(lub, items);
}
