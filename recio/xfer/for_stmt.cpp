// The common start of a transfer statement on a unit: take hold of the unit,
// copy the statement's handling options, connect a unit used for the first
// time. The usual case is inline (for_stmt.h); this is the rest.
#include "recio/xfer/for_stmt.h"

#include "diag/diag.h"
#include "recio/recio.h"

int for__begin_transfer(for_stmt *stmt, int32_t lun, uint64_t cw, uint8_t kind, LUB **out) {
    const bool read = for__is_read_kind(kind);
    *out = nullptr;
    LUB *lub = nullptr;
    const int c = for__acquire_lun(lun, &lub, stmt, kind);
    if (c != 0) return for__report_unacquired(lun, cw, read, c);
    return for__begin_held_transfer(stmt, lub, cw, kind, out);
}

int for__begin_held_transfer(for_stmt *stmt, LUB *lub, uint64_t cw, uint8_t kind, LUB **out) {
    const bool read = for__is_read_kind(kind);
    *out = nullptr;
    for__set_handling(lub, cw, read);
    if (!lub->flags.connected) {
        // The connection takes its pad mode from the unit.
        lub->flags.pad = (cw & kCwPad) != 0;
        const int c =
            read ? for__open_default(lub, kAccessSequential, kStatusOld, kFormFormatted)
                 : for__open_default(lub, kAccessSequential, kStatusUnknown, kFormFormatted);
        if (c != 0) {
            stmt->lub = nullptr;
            return for__io_return(kCleanUndoOpen, c, c, lub);
        }
    }
    *out = lub;
    return 0;
}
