// The CLOSE statement.
#include "diag/diag.h"
#include "recio/unit/for_close_proc.h"
#include "recio/unit/for_lub_mgt.h"
#include "recio/unit/for_open.h"
#include "recio/unit/for_replace.h"
#include "recio/recio.h"

namespace {
// Closes a unit by reading the disposition keywords, acquiring the unit, and letting
// for__close_proc take the connection apart before the unit itself is deallocated. Failures found
// once the unit is held leave through for__io_return, whose stage decides whether the unit is
// merely released or its connection undone as well.
const char *const kDispositionTable[] = {"KEEP", "SAVE", "DELETE"};
}

int for_close(for_stmt *stmt, int32_t lun, uint64_t cw, const for_keyword *kws, int nkws) {
    int disposition = 0;
    int32_t kwerr = 0;
    for (int i = 0; i < nkws; ++i) {
        if (kws[i].key != kKwStatus && kws[i].key != kKwDispose) continue;
        // Codes count from 1 in table order, so DELETE is 3 and 0 means no match; reordering the
        // table changes which word deletes.
        const int code = for__match_keyword(kDispositionTable, 3, kws[i].text, kws[i].len);
        if (code == 0)
            kwerr = kInconsistentOpen;
        else
            disposition = code == 3 ? 1 : 0;
    }

    LUB *lub = nullptr;
    int32_t err = for__acquire_existing_lun(lun, &lub, stmt, kStmtClose);
    if (err) return for__report_unacquired(lun, cw & kCwOpenHandling, false, err);
    if (!lub) {
        // Closing a unit that does not exist is not an error.
        if (cw & kCwWarnClose) for__issue_diagnostic(kCloseNotOpen, 1, static_cast<int>(lun));
        return 0;
    }
    for__set_handling(lub, cw & kCwOpenHandling, false);

    if (lub->child_depth > 0)
        return for__io_return(kCleanRelease, kCloseInChildIo, kCloseInChildIo, lub);
    // Reported only now because the report needs the unit; a bad keyword on a nonexistent unit
    // passes unnoticed.
    if (kwerr) return for__io_return(kCleanRelease, kwerr, kwerr, lub);

    if (!lub->flags.connected) {
        if (cw & kCwWarnClose) for__issue_diagnostic(kCloseNotOpen, 1, static_cast<int>(lun));
        for__deallocate_lub(lun);
        return 0;
    }
    // A replaced file that got no record is emptied now; the shutdown's
    // close after a report leaves it as it was.
    if (lub->flags.replace_pending) {
        // Must precede for__close_proc, which clears replace_pending without emptying anything.
        err = for__empty_replaced_files(lub);
        if (err) return for__io_return(kCleanUndoOpen, err, err, lub);
    }
    // Makes for__close_proc just mark the unit disconnected instead of resetting it for reuse, as
    // it is deallocated next.
    lub->flags.closing = 1;
    err = for__close_proc(disposition, lub);
    if (err) return for__io_return(kCleanUndoOpen, err, err, lub);
    for__deallocate_lub(lun);
    return 0;
}
