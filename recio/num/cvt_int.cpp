// Integer form of free-form input: an optional sign and decimal digits in the
// 32-bit range. Shared by free-form input and the size variables of start-up.
#include "recio/num/cvt_int.h"

bool cvt_text_to_integer(const char *text, size_t len, int32_t *value) {
    size_t i = 0;
    bool neg = false;
    if (i < len && (text[i] == '+' || text[i] == '-')) {
        neg = text[i] == '-';
        ++i;
    }
    if (i == len) return false;
    // Accumulate the magnitude; 2147483648 is allowed only with a minus sign.
    uint64_t mag = 0;
    for (; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < '0' || c > '9') return false;
        mag = mag * 10 + (c - '0');
        if (mag > 2147483648ull) return false;
    }
    if (!neg && mag > 2147483647ull) return false;
    *value = neg ? static_cast<int32_t>(-static_cast<int64_t>(mag)) : static_cast<int32_t>(mag);
    return true;
}
