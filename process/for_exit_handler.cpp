// The unit-closing routine: every end of the process passes through it so
// that the files keep everything written before the end.
#include "diag/diag.h"
#include "process/process.h"
#include "recio/recio.h"

int32_t for__exit_handler(int32_t a, int32_t b) {
    const int32_t result = a ? b : 0;

    for__free_exception_record();

    // Clearing the flag first turns a nested call (a severe condition raised
    // while a unit is being closed) into a no-op.
    if (!for__l_exit_hand_decl) return result;
    for__l_exit_hand_decl = 0;

    int64_t cursor = -1;
    for (;;) {
        LUB *lub = nullptr;
        const int err = for__get_next_lub(&lub, &cursor, kStmtClose);
        if (err == kRecursiveIo) continue; // held by the interrupted statement
        if (err) {
            for__issue_diagnostic(kInternalCheck, 2, "for_exit_handler.cpp", __LINE__);
            if (cursor == -1) break;
            continue;
        }
        if (!lub) break;
        const int32_t lun = static_cast<int32_t>(lub->lun);
        if (!lub->flags.connected) {
            for__release_lun(lun);
            continue;
        }
        // A successful close forgets the unit, which releases it.
        const int cerr = for__close_default(lub, 1);
        if (cerr) {
            lub->flags.connected = 0;
            for__issue_diagnostic(cerr, 2, lun, lub->name ? lub->name : for__default_name_str);
            for__undo_connection(lub);
            for__release_lun(lun);
        }
    }
    return result;
}
