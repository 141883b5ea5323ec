// Free-form READ on a unit: every statement starts at a new record of the
// unit and reads further records while its items still need values.
#include <cerrno>

#include "diag/diag.h"
#include "recio/xfer/for_lis_scan.h"
#include "recio/xfer/for_stmt.h"
#include "recio/recio.h"

namespace {

int fail(LUB *lub, int stage, int32_t cond) {
    for__lis_free_value_buf(lub);
    return for__io_return(stage, cond, cond, lub);
}

int transfer(LUB *lub, const for_desc *items) {
    bool done = false;
    int32_t status_value = 0;
    const int c = for_lis::read_items(lub, items, &done, &status_value);
    if (c != 0) {
        for__lis_free_value_buf(lub);
        return for__io_return(kCleanRelease, c, status_value, lub);
    }
    if (done) {
        // What is left of the record is not looked at again: the next READ on
        // the unit starts with the following record.
        for__lis_free_value_buf(lub);
        for_lub::release(lub);
    }
    return 0;
}

} // namespace

int for_read_seq_lis(for_stmt *stmt, int32_t lun, uint64_t cw, const for_desc *items) {
    LUB *lub = nullptr;
    int c = for_xfer::begin(stmt, lun, cw, kStmtReadSeqLis, &lub);
    if (c != 0) return c;
    if (lub->flags.unformatted || !lub->flags.formatted)
        return fail(lub, kCleanRelease, kFormattedToUnformatted);
    if (lub->flags.keyed) return fail(lub, kCleanRelease, kDirectToKeyed);
    if (lub->flags.direct) return fail(lub, kCleanRelease, kSequentialToDirect);

    for__lis_reset(lub);
    stmt->value_class = kLisNone;
    for_lis_state &st = lub->lis;
    st.allow_undelim = (cw & kCwUndelimChar) != 0;

    // Output held from an earlier WRITE goes out before the unit is read.
    if (lub->flags.output_held && for__write_output(lub, nullptr, 0) < 0) {
        lub->saved_errno = errno;
        return fail(lub, kCleanRelease, kErrorDuringWrite);
    }
    c = for__get_s(lub, nullptr, 0);
    if (c != 0) return fail(lub, kCleanRelease, c);
    ++lub->record_number;
    st.record_begin = lub->current;
    st.record_started = 1;
    st.value_found = 0;
    return transfer(lub, items);
}

int for_read_seq_lis_xmit(for_stmt *stmt, const for_desc *items) {
    LUB *lub = stmt->lub;
    if (lub == nullptr || lub->stmt != stmt || lub->stmt_kind != kStmtReadSeqLis)
        return for__io_return(kCleanNone, kInternalCheck, kInternalCheck, lub);
    return transfer(lub, items);
}
