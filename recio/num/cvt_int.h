// Decimal text to a 32-bit integer (cvt_int.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// Integer form of free-form input: optional sign and decimal digits, value in
// the 32-bit range. False for a bad character or an overflow (the value is
// then unchanged).
bool cvt_text_to_integer(const char *text, size_t len, int32_t *value);
