// Free-form READ from an internal text: the text is one record of the
// internal unit -5, whose LUB each thread holds for itself outside the unit
// table (for__internal_lub).
#include "diag/diag.h"
#include "recio/xfer/for_lis_scan.h"
#include "recio/xfer/for_stmt.h"
#include "recio/recio.h"

namespace {

char kInternalName[] = "Internal List-Directed Read";

int fail(LUB *lub, int32_t cond, int32_t status_value) {
    for__lis_free_value_buf(lub);
    const int32_t r = for__io_return(kCleanRelease, cond, status_value, lub);
    for__release_internal_lub();
    return r;
}

__attribute__((noinline)) int transfer_full(LUB *lub, const for_desc *items) {
    bool done = false;
    int32_t status_value = 0;
    const int c = for__lis_read_items_full(lub, items, &done, &status_value);
    if (c != 0) return fail(lub, c, status_value);
    if (done) for__release_internal_lub();
    return 0;
}

// The items of one call: the usual ones inline; a statement that ends with
// them is released here, anything else goes on under the full rules.
// `first`: the statement's first call, which gave back any value buffer at
// its start; with only plain reals read since, it holds none at its end.
[[gnu::always_inline]] inline int transfer(LUB *lub, for_stmt *stmt, const for_desc *items,
                                           bool first) {
    const for_desc *d = for_lis::read_plain_reals(lub, items, stmt);
    if (d->code == kDescEnd) {
        if (!first) {
            for__release_internal_lub();
            return 0;
        }
        stmt->lub = nullptr;
        lub->stmt = nullptr;
        lub->stmt_kind = kStmtNone;
        lub->lock.held = 0;
        return 0;
    }
    if (d->code == kDescMore) return 0;
    return transfer_full(lub, d);
}

// The statement once the unit holds no value buffer.
[[gnu::always_inline]] inline int read_int_lis(for_stmt *stmt, const for_desc *text, uint64_t cw,
                                               const for_desc *items) {
    LUB *lub = &for__internal_lub;
    lub->lun = kLunInternal;
    lub->name = kInternalName;
    lub->name_len = static_cast<int16_t>(sizeof kInternalName - 1);
    for_lub_flags flags{};
    flags.connected = 1;
    flags.formatted = 1;
    flags.sequential = 1;
    for_lub::set_flag_word(lub, for_lub::flag_word(flags) | for_lub::handling_bits(cw, true));
    lub->stmt = stmt;
    lub->stmt_kind = kStmtReadIntLis;
    lub->lock.held = 1;
    stmt->lub = lub;
    stmt->lun = kLunInternal;
    stmt->kind = kStmtReadIntLis;
    stmt->value_class = kLisNone;

    char *base = static_cast<char *>(text->v.addr);
    const int64_t len = text->len < 0 ? 0 : text->len;
    lub->buffer_start = base;
    lub->current = base;
    lub->record_end = base + len;
    lub->data_end = base + len;
    lub->next_record = base + len;
    lub->record_number = 1;

    for_lis::reset(lub);
    for_lis_state &st = lub->lis;
    st.internal = 1;
    st.allow_undelim = (cw & kCwUndelimChar) != 0;
    st.record_begin = base;
    st.record_started = 1;
    return transfer(lub, stmt, items, true);
}

// A statement left unfinished on this thread gives its buffer back first.
__attribute__((noinline)) int read_int_lis_after_release(for_stmt *stmt, const for_desc *text,
                                                         uint64_t cw, const for_desc *items) {
    for__lis_release_value_buf(&for__internal_lub);
    return read_int_lis(stmt, text, cw, items);
}

} // namespace

// The usual statement makes no call but the ones it ends with, so that it
// needs no saved registers.
int for_read_int_lis(for_stmt *stmt, const for_desc *text, uint64_t cw, const for_desc *items) {
    if (for__internal_lub.lis.value_buf != nullptr)
        return read_int_lis_after_release(stmt, text, cw, items);
    return read_int_lis(stmt, text, cw, items);
}

int for_read_int_lis_xmit(for_stmt *stmt, const for_desc *items) {
    LUB *lub = &for__internal_lub;
    if (stmt->lub != lub || lub->stmt != stmt)
        return for__io_return(kCleanNone, kInternalCheck, kInternalCheck, lub);
    return transfer(lub, stmt, items, false);
}
