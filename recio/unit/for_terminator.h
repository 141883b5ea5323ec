// The line-terminator option FOR_FMT_TERMINATOR (for_terminator.cpp).
#pragma once

#include <cstdint>

#include "recio/recio.h"

// A parsed FOR_FMT_TERMINATOR value: a record type for all formatted
// connections (0: none) and one for the units of the exception list.
struct for_terminator_range {
    int32_t lo, hi;
};
struct for_terminator_rule {
    uint8_t default_type;
    uint8_t except_type;
    int32_t nranges;
    for_terminator_range ranges[64];
};
// Returns false when the value is malformed (nothing is then selected).
bool for__parse_terminator(const char *value, for_terminator_rule *out);
// Record type the value selects for a unit, 0 when it selects none.
uint8_t for__terminator_type_for(const for_terminator_rule *rule, int64_t lun);
// Gives a formatted connection the terminator the option selects for its
// unit, if any; the variable is read (and a malformed value reported) once.
void for__set_terminator_option(LUB *lub);
#if TARVEX_IN_PROCESS_ENDS
void for__reset_terminator_option();
#endif
