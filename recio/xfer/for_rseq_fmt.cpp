// Formatted sequential READ: reads one record at the statement's start and
// takes each item's field from it under the item's data edit item.
#include <cerrno>
#include <cstring>

#include "diag/diag.h"
#include "recio/xfer/for_fmt_stmt.h"
#include "recio/stream/for_get.h"
#include "recio/xfer/for_intrp_fmt.h"
#include "recio/xfer/for_stmt.h"
#include "recio/recio.h"

namespace {

using for_fmt_stmt::fail;

[[gnu::always_inline]] inline int next_record(LUB *lub) {
    int c;
    if (!for_get::next_held(lub, &c)) c = for__get_s(lub, nullptr, 0);
    if (c != 0) return c;
    ++lub->record_number;
    return 0;
}

// A text of w characters at dst takes the next w characters of the record, as
// they are; a short rest of the record is padded with blanks under the pad mode.
[[gnu::always_inline]] inline int take_text(for_stmt *stmt, LUB *lub, bool pad, char *dst,
                                            int64_t len) {
    const int64_t w = len > 0 ? len : 0;
    const int64_t left = lub->record_end > lub->current ? lub->record_end - lub->current : 0;
    const int64_t n = w < left ? w : left;
    if (n) std::memcpy(dst, lub->current, static_cast<size_t>(n));
    if (n < w) {
        if (!pad) return kEndOfRecordDuringRead;
        std::memset(dst + n, ' ', static_cast<size_t>(w - n));
    }
    lub->current += n;
    stmt->record_chars = n;
    return 0;
}

// A character item under A takes its field from the record.
[[gnu::always_inline]] inline int take_item(for_stmt *stmt, LUB *lub, const for_fmt_state &st,
                                            const for_desc *item) {
    if (st.op != kFmtA) return kFormatTypeMismatch; // numeric input editing is not provided
    if (item->code != kTypeChar) return kFormatTypeMismatch;
    return take_text(stmt, lub, st.pad, static_cast<char *>(item->v.addr), item->len);
}

// The format end met with an item left: input goes on with the next record
// from the reversion point, up to the next data edit item.
__attribute__((noinline)) int next_edit_after_end(LUB *lub, for_fmt_state &st) {
    for (;;) {
        if (!st.data_seen) return kNoDataEdit;
        st.data_seen = 0;
        if (const int c = next_record(lub)) return c;
        int at_end = 0;
        if (const int c = for_fmt::next(&st, &at_end)) return c;
        if (!at_end) {
            st.data_seen = 1;
            return 0;
        }
    }
}

// Runs the interpreter to the next data edit item.
[[gnu::always_inline]] inline int next_edit(LUB *lub, for_fmt_state &st) {
    int at_end = 0;
    if (const int c = for_fmt::next(&st, &at_end)) return c;
    if (at_end) return next_edit_after_end(lub, st);
    st.data_seen = 1;
    return 0;
}

[[gnu::always_inline]] inline int complete(for_stmt *stmt, LUB *lub) {
    // The rest of the record is not looked at; the next READ takes the next record.
    const int c = for_fmt::finish(&lub->fmt_ctx->st);
    if (c != 0) return fail(stmt, lub, c);
    stmt->lub = nullptr;
    for_lub::release(lub);
    return 0;
}

[[gnu::always_inline]] inline int transfer(for_stmt *stmt, LUB *lub, const for_desc *item) {
    if (item->code == kDescEnd) return complete(stmt, lub);
    for_fmt_state &st = lub->fmt_ctx->st;
    int c = next_edit(lub, st);
    if (c == 0) c = take_item(stmt, lub, st, item);
    if (c != 0) return fail(stmt, lub, c);
    ++stmt->items_done;
    if (item->flags & kDescLast) return complete(stmt, lub);
    return 0;
}

// The usual unit, checked in one test of its flags word: connected for
// formatted sequential transfer, and no output held to go out before it is read.
inline bool usual_unit(const LUB *lub) {
    for_lub_flags mask{}, want{};
    mask.connected = 1;
    want.connected = 1;
    mask.unformatted = 1;
    mask.formatted = 1;
    mask.direct = 1;
    mask.output_held = 1;
    want.formatted = 1;
    using for_lub::flag_word;
    return (flag_word(lub->flags) & flag_word(mask)) == flag_word(want) && lub->fmt_ctx != nullptr;
}

// A text format, one A item between the format start and the format end,
// read into one character item that ends the statement: the interpreter's
// whole walk is known beforehand. The state is what the walk leaves, with
// the unit's default editing modes; it stays so until another statement on
// the unit starts (and clears `walked`), so that a READ under the same
// format finds it already there.
inline bool text_format_item(const uint32_t *fmt, const for_desc *item) {
    return item->code == kTypeChar && (item->flags & kDescLast) != 0 && fmt[0] == kFmtStart &&
           (fmt[1] & 0xff) == kFmtA && (fmt[2] & 0xff) == kFmtEnd;
}
inline void walk_text_format(for_fmt_state &st, const uint32_t *fmt) {
    const int64_t r = (fmt[1] >> 16) & 0xffff;
    st.sign_mode = 0;
    st.round_mode = 0;
    st.decimal_comma = 0;
    st.walked = fmt;
    st.base = fmt;
    st.reversion = fmt;
    st.pos = fmt + 2;
    st.op = kFmtA;
    st.repeat = (r > 0 ? r : 1) - 1;
    st.w = 0;
    st.d = 0;
    st.data_seen = 1;
}

// The statement from its unit on, under the general rules.
__attribute__((noinline)) int read_general(for_stmt *stmt, LUB *lub, uint64_t cw,
                                           const for_desc *item, const uint32_t *fmt) {
    int c = for_fmt_stmt::start(lub, cw, fmt);
    if (c != 0) return fail(stmt, lub, c);
    lub->fmt_ctx->st.pad = lub->flags.pad || (cw & kCwPad) != 0;

    // Output held from an earlier WRITE goes out before the unit is read.
    if (lub->flags.output_held && for__write_output(lub, nullptr, 0) < 0) {
        lub->saved_errno = errno;
        return fail(stmt, lub, kErrorDuringWrite);
    }
    c = next_record(lub);
    if (c != 0) return fail(stmt, lub, c);
    return transfer(stmt, lub, item);
}

// The statement when the inline lookup did not give a connected unit.
__attribute__((noinline)) int read_begun_slowly(for_stmt *stmt, int32_t lun, LUB *held, uint64_t cw,
                                                const for_desc *item, const uint32_t *fmt) {
    LUB *lub = nullptr;
    const int c = held ? for__begin_held_transfer(stmt, held, cw, kStmtReadSeqFmt, &lub)
                       : for__begin_transfer(stmt, lun, cw, kStmtReadSeqFmt, &lub);
    if (c != 0) return c;
    return read_general(stmt, lub, cw, item, fmt);
}

} // namespace

// Flattened: the usual statement is one function, its record taken from the
// held input in line.
__attribute__((flatten)) int for_read_seq_fmt(for_stmt *stmt, int32_t lun, uint64_t cw,
                                              const for_desc *item, const uint32_t *fmt) {
    // The statement works in its record throughout: it is never null.
    if (stmt == nullptr) __builtin_unreachable();
    LUB *lub = for_lub::acquire_fast(lun, stmt, kStmtReadSeqFmt, for_lub::handling_bits(cw, true));
    if (lub == nullptr || !usual_unit(lub) || !text_format_item(fmt, item)) {
        if (lub == nullptr || !lub->flags.connected)
            return read_begun_slowly(stmt, lun, lub, cw, item, fmt);
        return read_general(stmt, lub, cw, item, fmt);
    }

    // The usual statement: one line into one text (its item checked above).
    char *const dst = static_cast<char *>(item->v.addr);
    const int64_t len = item->len;
    for_fmt_state &st = lub->fmt_ctx->st;
    st.minus_zero = (cw & kCwMinusZero) != 0;
    st.pad = lub->flags.pad || (cw & kCwPad) != 0;
    if (st.walked != fmt) walk_text_format(st, fmt);
    const int c = next_record(lub);
    if (c != 0) return fail(stmt, lub, c);
    if (const int t = take_text(stmt, lub, st.pad, dst, len)) return fail(stmt, lub, t);
    ++stmt->items_done;
    stmt->lub = nullptr;
    for_lub::release_fast(lub);
    return 0;
}

int for_read_seq_fmt_xmit(for_stmt *stmt, const for_desc *item) {
    return for_fmt_stmt::xmit<transfer>(stmt, item);
}
