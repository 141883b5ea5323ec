// The common start of a transfer statement on a unit, inline: take hold of a
// connected unit and give it the statement's handling options, in the
// statement entry itself. A unit that is not yet connected, and every unit
// the inline lookup does not serve, take the out-of-line road of for_stmt.cpp.
#pragma once

#include "recio/unit/for_lub_mgt.h"
#include "recio/recio.h"

namespace for_xfer {

// Reads take bits 0, 1 and 21 of the control word, writes bits 0, 1 and 25.
// Where the unit's flags word holds them in the same order or at the same
// place (which the compiler sees from the constants), they move together.
inline for_lub::flag_word_t handling_bits(uint64_t cw, bool read) {
    using for_lub::flag_word;
    using word = for_lub::flag_word_t;
    for_lub_flags err{}, end{}, eor{}, tol{};
    err.err_handling = 1;
    end.end_handling = 1;
    eor.eor_handling = 1;
    tol.cvt_tolerance = 1;
    auto all_if = [](uint64_t bit) { return word{0} - static_cast<word>(bit != 0); };
    word w;
    if (kCwErr == 1 && kCwEnd == 2 && flag_word(end) == flag_word(err) << 1)
        w = static_cast<word>(cw & 3) * flag_word(err);
    else
        w = (all_if(cw & kCwErr) & flag_word(err)) | (all_if(cw & kCwEnd) & flag_word(end));
    if (read)
        w |= flag_word(eor) == kCwEor ? static_cast<word>(cw & kCwEor)
                                      : all_if(cw & kCwEor) & flag_word(eor);
    else
        w |= all_if(cw & kCwCvtTol) & flag_word(tol);
    return w;
}

// Replaces the unit's handling flags by those of the statement, in one store.
inline void set_handling(LUB *lub, uint64_t cw, bool read) {
    for_lub::set_handling_word(lub, handling_bits(cw, read));
}

// for__begin_transfer, with the usual case inline.
[[gnu::always_inline]] inline int begin(for_stmt *stmt, int32_t lun, uint64_t cw, uint8_t kind,
                                        LUB **out) {
    LUB *lub = for_lub::acquire_fast(lun, stmt, kind, handling_bits(cw, for__is_read_kind(kind)));
    if (lub == nullptr || !lub->flags.connected) {
        // Not held yet, or held but still to be connected.
        if (lub == nullptr) return for__begin_transfer(stmt, lun, cw, kind, out);
        return for__begin_held_transfer(stmt, lub, cw, kind, out);
    }
    *out = lub;
    return 0;
}

} // namespace for_xfer
