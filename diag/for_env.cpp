// Environment switches: the one rule by which a variable turns an option on.
#include <cstdlib>
#include <cstring>

#include "diag/diag.h"

bool for_check_env_name(const char *name) {
    const char *v = getenv(name);
    if (!v) return false;
    const size_t len = strnlen(v, 261);
    if (len == 0 || len > 260) return false;
    if (v[0] == 'T' || v[0] == 't' || v[0] == 'Y' || v[0] == 'y') return true;
    bool nonzero = false;
    for (size_t i = 0; i < len; ++i) {
        if (v[i] < '0' || v[i] > '9') return false;
        if (v[i] != '0') nonzero = true;
    }
    return nonzero;
}
