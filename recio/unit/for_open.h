// What the OPEN and CLOSE statements share (for_open.cpp).
#pragma once

#include <cstdint>

// Matches an OPEN/CLOSE keyword value against its table: upper-cased, trailing
// blanks dropped, exact match. Returns the 1-based code or 0.
int for__match_keyword(const char *const *table, int n, const char *text, int64_t len);
