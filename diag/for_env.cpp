// Environment values: the one rule by which a variable turns an option on,
// and the one conversion of a variable that holds a number.
#include <cstdlib>
#include <cstring>

#include "diag/diag.h"
#include "recio/num/cvt_int.h"

// Looks up environment variables, with an empty value or one longer than kMaxEnvValue counting as
// unset, and derives on/off switches from what remains.
const char *for__env_value(const char *name, size_t *len) {
    const char *v = getenv(name);
    if (!v) return nullptr;
    const size_t n = strnlen(v, kMaxEnvValue + 1);
    if (n == 0 || n > kMaxEnvValue) return nullptr;
    if (len) *len = n;
    return v;
}

bool for_check_env_name(const char *name) {
    size_t len = 0;
    const char *v = for__env_value(name, &len);
    if (!v) return false;
    if (v[0] == 'T' || v[0] == 't' || v[0] == 'Y' || v[0] == 'y') return true;
    bool nonzero = false;
    // Without such a letter the value must be digits throughout: "010" is on, "00" and "1x" are
    // off.
    for (size_t i = 0; i < len; ++i) {
        if (v[i] < '0' || v[i] > '9') return false;
        if (v[i] != '0') nonzero = true;
    }
    return nonzero;
}

bool for__env_integer(const char *value, int32_t *out) {
    const size_t len = strlen(value);
    if (len >= kMaxEnvValue) return false; // no room for it and its NUL
    char buf[kMaxEnvValue];
    memcpy(buf, value, len);
    buf[len] = '\0';
    return cvt_text_to_integer(buf, len, out);
}
