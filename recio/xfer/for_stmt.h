// The common start of a transfer statement on a unit, inline: take hold of a
// connected unit and give it the statement's handling options, in the
// statement entry itself. A unit that is not yet connected, and every unit
// the inline lookup does not serve, take the out-of-line road of for_stmt.cpp.
#pragma once

#include "recio/unit/for_lub_mgt.h"
#include "recio/recio.h"

namespace for_xfer {

// for__begin_transfer, with the usual case inline.
[[gnu::always_inline]] inline int begin(for_stmt *stmt, int32_t lun, uint64_t cw, uint8_t kind,
                                        LUB **out) {
    LUB *lub =
        for_lub::acquire_fast(lun, stmt, kind, for_lub::handling_bits(cw, for__is_read_kind(kind)));
    if (lub == nullptr || !lub->flags.connected) {
        // Not held yet, or held but still to be connected.
        if (lub == nullptr) return for__begin_transfer(stmt, lun, cw, kind, out);
        return for__begin_held_transfer(stmt, lub, cw, kind, out);
    }
    *out = lub;
    return 0;
}

} // namespace for_xfer
