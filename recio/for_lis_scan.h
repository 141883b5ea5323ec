// Free-form input scanner: finds values in the records of a unit or in an
// internal text and converts them to items. Shared by unit and internal reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "recio/recio.h"

constexpr size_t kLisValueBufSize = 2050; // value buffer of one free-form READ
constexpr int64_t kLisMaxChars = 2049;    // longest character value

// Gives the statement's value buffer back (nothing happens when none is held). The
// scanner obtains the buffer from the layer's allocator at the first character value.
void for__lis_release_value_buf(LUB *lub);
inline void for__lis_free_value_buf(LUB *lub) {
    if (lub->lis.value_buf != nullptr) for__lis_release_value_buf(lub);
}

// Transfers the items of one call of a free-form READ whose scan state is set up
// (record in [current, record_end), record_begin, record_started).
// Returns 0 when the call's sequence ended, with *done set when it ended with the
// end-of-statement mark; otherwise the condition that fails the statement and, in
// *status_value, the status value that goes with it.
int for__lis_read_items(LUB *lub, const for_desc *items, bool *done, int32_t *status_value);
