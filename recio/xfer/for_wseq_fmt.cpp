// Formatted sequential WRITE: edits each item under its data edit item straight
// into the unit's record buffer and emits the record at the statement's end.
#include <cstring>

#include "diag/diag.h"
#include "recio/num/cvt_to_text.h"
#include "recio/xfer/for_fmt_stmt.h"
#include "recio/xfer/for_intrp_fmt.h"
#include "recio/xfer/for_stmt.h"
#include "recio/recio.h"

namespace {

constexpr size_t kMinGrowth = 512; // the record area grows by at least this much

using for_fmt_stmt::fail;

// Makes room for a field of w characters at `current`, growing the record area
// by the largest of the missing characters, 512 and one eighth of the capacity.
int make_room(LUB *lub, int64_t w) {
    const int64_t left = lub->record_end - lub->current;
    if (w <= left) return 0;
    size_t grow = static_cast<size_t>(w - left);
    if (grow < kMinGrowth) grow = kMinGrowth;
    if (grow < lub->record_capacity / 8) grow = lub->record_capacity / 8;
    return for__adjust_buffer(lub, grow) == 0 ? 0 : kOutputOverflowsRecord;
}

// A field of asterisks is an output conversion error: passed over under the
// statement's tolerance, ending the statement when it takes a status, and
// otherwise reported while the statement goes on.
int conversion_error(LUB *lub) {
    if (lub->flags.cvt_tolerance) return 0;
    if (lub->flags.err_handling) return kOutputConversion;
    for__io_return(kCleanNone, kOutputConversion, kOutputConversion, lub);
    return 0;
}

uint32_t real_options(const for_fmt_state &st) {
    uint32_t o = kCvtFixed | (static_cast<uint32_t>(st.round_mode) << kCvtRoundShift);
    if (st.sign_mode) o |= kCvtPlusSign;
    if (st.decimal_comma) o |= kCvtDecimalComma;
    if (st.minus_zero) o |= kCvtMinusZero;
    return o;
}

int edit_item(LUB *lub, const for_fmt_state &st, const for_desc *item) {
    switch (st.op) {
    case kFmtA: {
        if (item->code != kTypeChar) return kFormatTypeMismatch;
        const int64_t w = item->len > 0 ? item->len : 0;
        if (const int c = make_room(lub, w)) return c;
        if (w) std::memcpy(lub->current, item->v.addr, static_cast<size_t>(w));
        lub->current += w;
        return 0;
    }
    case kFmtIw: {
        if (item->code != kTypeInt4) return kFormatTypeMismatch;
        const int32_t v =
            (item->flags & kDescByValue) ? item->v.i4 : *static_cast<const int32_t *>(item->v.addr);
        if (const int c = make_room(lub, st.w)) return c;
        const int r = cvt_integer_to_text(v, st.w, 1, st.sign_mode ? uint32_t{kCvtPlusSign} : 0u,
                                          lub->current);
        lub->current += st.w;
        return r == kCvtAsterisks ? conversion_error(lub) : 0;
    }
    case kFmtFwd: {
        if (item->code != kTypeReal8) return kFormatTypeMismatch;
        const double v =
            (item->flags & kDescByValue) ? item->v.r8 : *static_cast<const double *>(item->v.addr);
        if (const int c = make_room(lub, st.w)) return c;
        const int r = cvt_ieee_t_to_text_ex(&v, st.w, st.d, real_options(st), lub->current);
        lub->current += st.w;
        return r == kCvtAsterisks ? conversion_error(lub) : 0;
    }
    default:
        return kFormatSyntax;
    }
}

int finish_record(LUB *lub) {
    const int c = for__put_sf(lub);
    if (c != 0) return c;
    ++lub->record_number;
    return 0;
}

// Runs the interpreter to the next data edit item. At the format end with an
// item left the record is written and a new one begun at the reversion point.
int next_edit(LUB *lub, for_fmt_state &st) {
    for (;;) {
        int at_end = 0;
        if (const int c = for_fmt::next(&st, &at_end)) return c;
        if (!at_end) {
            st.data_seen = 1;
            return 0;
        }
        if (!st.data_seen) return kNoDataEdit;
        st.data_seen = 0;
        if (const int c = finish_record(lub)) return c;
        for__begin_record(lub);
    }
}

int complete(for_stmt *stmt, LUB *lub) {
    int c = for_fmt::finish(&lub->fmt_ctx->st);
    if (c == 0) c = finish_record(lub);
    if (c != 0) return fail(stmt, lub, c);
    stmt->lub = nullptr;
    for_lub::release(lub);
    return 0;
}

int transfer(for_stmt *stmt, LUB *lub, const for_desc *item) {
    if (item->code == kDescEnd) return complete(stmt, lub);
    for_fmt_state &st = lub->fmt_ctx->st;
    int c = next_edit(lub, st);
    if (c == 0) c = edit_item(lub, st, item);
    if (c != 0) return fail(stmt, lub, c);
    ++stmt->items_done;
    if (item->flags & kDescLast) return complete(stmt, lub);
    return 0;
}

} // namespace

int for_write_seq_fmt(for_stmt *stmt, int32_t lun, uint64_t cw, const for_desc *item,
                      const uint32_t *fmt) {
    LUB *lub = nullptr;
    int c = for_xfer::begin(stmt, lun, cw, kStmtWriteSeqFmt, &lub);
    if (c != 0) return c;
    // A unit connected read-only is not refused here: its record fails at the
    // write call, and the report carries the system's reason.
    c = for_fmt_stmt::start(lub, cw, fmt);
    if (c != 0) return fail(stmt, lub, c);
    stmt->items_done = 0;
    c = for__flush_readahead(lub, 0);
    if (c != 0) return fail(stmt, lub, c);
    for__begin_record(lub);
    return transfer(stmt, lub, item);
}

int for_write_seq_fmt_xmit(for_stmt *stmt, const for_desc *item) {
    return for_fmt_stmt::xmit<transfer>(stmt, item);
}
