// Format interpreter: walks a compiled format program (32-bit little-endian
// words) and hands formatted statements one data edit item at a time. The
// work is done by the inline functions of for_intrp_fmt.h.
#include "recio/for_intrp_fmt.h"

void for__fmt_reset(for_fmt_state *st, const uint32_t *fmt) {
    for_fmt::reset(st, fmt);
}

int for__fmt_next(for_fmt_state *st, int *at_end) {
    return for_fmt::next(st, at_end);
}

int for__fmt_finish(for_fmt_state *st) {
    return for_fmt::finish(st);
}
