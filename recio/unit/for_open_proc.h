// Internals of the connection procedures shared by the connection and
// disconnection modules and their tests.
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

// Gives back the unit's own name: the default name stands in.
void for__drop_name(LUB *lub);
// Frees what a connection owns (its share of the file-information table, the
// compressed input's block, the record buffer, the format context and the
// name) and forgets the file it recorded. The descriptor is the caller's.
void for__release_connection(LUB *lub);
// Returns a unit to its unconnected state, keeping what belongs to the unit
// rather than to a connection: lock, chain link, unit number, statement
// binding and kind, preconnection state and the statement's handling flags.
void for__reset_unconnected(LUB *lub);

// Matches an OPEN/CLOSE keyword value against its table: upper-cased, trailing
// blanks dropped, exact match. Returns the 1-based code or 0.
int for__match_keyword(const char *const *table, int n, const char *text, int64_t len);
// Reports a condition of a statement that could not take hold of its unit,
// on a stand-alone unit that carries the number and the statement's handling
// (for__set_handling of `cw` and `read`).
int for__report_unacquired(int32_t lun, uint64_t cw, bool read, int32_t err);
