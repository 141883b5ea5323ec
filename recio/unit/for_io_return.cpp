// The end of a failing statement on a unit: the unit let go of as far as the
// statement's stage says, then the decision between a status value for the
// statement and a report (diag/for_io_decide.h, diag/for_diag.cpp).
#include <cstdio>
#include <cstring>

#include "diag/diag.h"
#include "diag/for_io_decide.h"
#include "recio/recio.h"

namespace {

__attribute__((noinline)) void cleanup(int stage, LUB *lub) {
    switch (stage) {
    case kCleanNone:
        break;
    case kCleanRelease:
        if (lub) for__release_lun(static_cast<int32_t>(lub->lun));
        break;
    case kCleanUndoOpen:
        if (lub) {
            for__undo_connection(lub);
            for__release_lun(static_cast<int32_t>(lub->lun));
        }
        break;
    case kCleanClose:
        // A close that fails leaves the unit held and connected; the failing
        // statement's own condition is the one reported, so just let go of it.
        if (lub && for__close_default(lub, 1) != 0) {
            for__undo_connection(lub);
            for__release_lun(static_cast<int32_t>(lub->lun));
        }
        break;
    default:
        for__issue_diagnostic(kInternalCheck, 2, "for_io_return.cpp", __LINE__);
        // Not a tail position: the first listed frame must be this function.
        asm volatile("" ::: "memory");
        break;
    }
}

} // namespace

__attribute__((noinline)) int32_t for__io_return(int stage, int32_t cond, int32_t status_value,
                                                 LUB *lub) {
    // The clean-up may free the name, so the report works from a copy.
    char name[kMaxNameCopy + 1];
    int32_t unit = 0;
    const char *src = lub ? lub->name : nullptr;
    if (src && src[0]) {
        const size_t n = strnlen(src, kMaxNameCopy);
        memcpy(name, src, n);
        name[n] = '\0';
    } else {
        const char *unknown = for__get_msg(kUnknownText, 0);
        snprintf(name, sizeof(name), "\"%s\"", unknown);
    }
    if (lub) unit = static_cast<int32_t>(lub->lun);

    if (lub && lub->file_info && cond != kOutputConversion) lub->file_info->read_marks = 0;

    const for_io_decision d = for_diag::decide(cond, status_value, lub ? &lub->flags : nullptr,
                                               lub && for__is_read_kind(lub->stmt_kind));
    if (d.handled) {
        lub->saved_errno = 0;
        lub->saved_detail = nullptr;
        cleanup(stage, lub);
        return d.status;
    }

    if (lub) for__write_unit_lines(lub, name);
    cleanup(stage, lub);
    if ((cond & 0xffff) == kSpecifierValue103 || (cond & 0xffff) == kSpecifierValue104)
        for__issue_diagnostic(cond, 3, for__l_specifier_name, unit, name);
    else if ((cond & 0xffff) == kInternalCheck)
        // Its text takes a module name and a line, not a unit and a file.
        for__issue_diagnostic(cond, 2, "for_io_return.cpp", __LINE__);
    else
        for__issue_diagnostic(cond, 2, unit, name);
    // Not a tail position: the first listed frame must be this function.
    asm volatile("" ::: "memory");
    return cond;
}
