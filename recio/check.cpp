// The end of a failed check: one line on standard error, then abort, so that a
// fuzzer or a test sees the failure as a crash with its cause.
#include "recio/check.h"
#include "platform/for_sys.h"

#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

void put(const char *s) {
    size_t n = std::strlen(s);
    while (n > 0) {
        const ssize_t w = for__sys_write(2, s, n);
        if (w <= 0) return;
        s += w;
        n -= static_cast<size_t>(w);
    }
}

} // namespace

void for__check_failed(const char *cond, const char *file, int line) {
    char num[16];
    int i = sizeof num - 1;
    num[i] = '\0';
    unsigned v = line > 0 ? static_cast<unsigned>(line) : 0u;
    do {
        num[--i] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && i > 0);
    put("tarvex: check failed at ");
    put(file);
    put(":");
    put(num + i);
    put(": ");
    put(cond);
    put("\n");
    for__sys_abort();
}
