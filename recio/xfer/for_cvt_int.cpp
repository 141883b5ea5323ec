// Integer form of free-form input: an optional sign and decimal digits in the
// 32-bit range. Shared by free-form input and the size variables of start-up.
#include <cstring>

#include "diag/diag.h"
#include "recio/recio.h"

int cvt_text_to_integer(const char *text, size_t len, int32_t *value) {
    size_t i = 0;
    bool neg = false;
    if (i < len && (text[i] == '+' || text[i] == '-')) {
        neg = text[i] == '-';
        ++i;
    }
    if (i == len) return kInputConversion;
    // Accumulate the magnitude; 2147483648 is allowed only with a minus sign.
    uint64_t mag = 0;
    for (; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < '0' || c > '9') return kInputConversion;
        mag = mag * 10 + (c - '0');
        if (mag > 2147483648ull) return kInputConversion;
    }
    if (!neg && mag > 2147483647ull) return kInputConversion;
    *value = neg ? static_cast<int32_t>(-static_cast<int64_t>(mag)) : static_cast<int32_t>(mag);
    return 0;
}

bool for__env_integer(const char *value, int32_t *out) {
    const size_t len = strlen(value);
    if (len >= kMaxEnvValue) return false; // no room for it and its NUL
    char buf[kMaxEnvValue];
    memcpy(buf, value, len);
    buf[len] = '\0';
    return cvt_text_to_integer(buf, len, out) == 0;
}
