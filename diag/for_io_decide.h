// The status-or-report decision as a function of the condition and the
// statement's handling flags, inline: the end of every failing statement
// takes it (for__io_return), and for__io_decide is the same for its tests.
#pragma once

#include "diag/diag.h"
#include "recio/recio.h"

namespace for_diag {

inline bool in_end_class(int32_t cond, bool read) {
    return cond == kCondEndOfFile || cond == kEndOfFileDuringRead ||
           cond == kEndOfFileEncountered || (cond == kTooManyRecords && read);
}

inline bool in_eor_class(int32_t cond) {
    return cond == kCondEndOfRecord || cond == kEndOfRecordDuringRead ||
           cond == kEndOfRecordEncountered;
}

inline for_io_decision decide(int32_t cond, int32_t status_value, const for_lub_flags *flags,
                              bool read) {
    if (!flags) return {false, cond};
    const bool end_class = in_end_class(cond, read);
    const bool eor_class = in_eor_class(cond);
    if (flags->err_handling && !end_class && !eor_class) return {true, status_value};
    if (flags->cvt_tolerance && cond == kOutputConversion) return {true, status_value};
    if (flags->end_handling && end_class) return {true, kCondEndOfFile};
    if (flags->eor_handling && eor_class) return {true, kCondEndOfRecord};
    return {false, cond};
}

} // namespace for_diag
