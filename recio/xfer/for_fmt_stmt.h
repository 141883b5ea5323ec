// What the formatted sequential READ and WRITE share: the unit's checks, the
// opening of the statement once it holds its unit, the failure that lets go
// of the unit, and the entry for further items.
#pragma once

#include "diag/diag.h"
#include "recio/xfer/for_intrp_fmt.h"
#include "recio/recio.h"

namespace for_fmt_stmt {

// The statement lets go of its unit and the condition is reported.
__attribute__((noinline)) inline int fail(for_stmt *stmt, LUB *lub, int32_t cond) {
    stmt->lub = nullptr;
    return for__io_return(kCleanRelease, cond, cond, lub);
}

// The unit is connected for formatted sequential transfer and has its
// formatted context.
__attribute__((noinline)) inline int check_unit(const LUB *lub) {
    if (lub->flags.unformatted || !lub->flags.formatted) return kFormattedToUnformatted;
    if (lub->flags.direct) return kSequentialToDirect;
    if (lub->fmt_ctx == nullptr) return kNoMemory;
    return 0;
}

// The unit's default editing modes (this layer keeps them), and the
// statement's minus-zero option.
inline void set_modes(for_fmt_state &st, uint64_t cw) {
    st.sign_mode = 0;
    st.round_mode = 0;
    st.decimal_comma = 0;
    st.minus_zero = (cw & kCwMinusZero) != 0;
}

// The opening once the statement holds its unit: the unit's checks, the
// format from its start and the editing modes. Returns 0 or the condition.
inline int start(LUB *lub, uint64_t cw, const uint32_t *fmt) {
    if (const int c = check_unit(lub)) return c;
    for_fmt_state &st = lub->fmt_ctx->st;
    for_fmt::reset(&st, fmt);
    set_modes(st, cw);
    return 0;
}

// Further items of a statement begun earlier, on the unit it holds.
template <int (*transfer)(for_stmt *, LUB *, const for_desc *)>
int xmit(for_stmt *stmt, const for_desc *item) {
    LUB *lub = stmt->lub;
    if (lub == nullptr || lub->fmt_ctx == nullptr)
        return for__io_return(kCleanNone, kInternalCheck, kInternalCheck, lub);
    return transfer(stmt, lub, item);
}

} // namespace for_fmt_stmt
