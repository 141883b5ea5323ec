// Text functions of the tool: search, trimmed length and trimmed copy of
// fixed-length texts (blank is the character 32 only; positions are 1-based).
#include <cstring>

#include "recio/recio.h"

int64_t for_index(const char *s, int64_t slen, const char *sub, int64_t sublen) {
    if (sublen <= 0) return slen >= 0 ? 1 : 0;
    if (sublen > slen) return 0;
    const char first = sub[0];
    const char *p = s;
    const char *last = s + (slen - sublen); // last possible start
    while (p <= last) {
        p = static_cast<const char *>(memchr(p, first, static_cast<size_t>(last - p + 1)));
        if (!p) return 0;
        if (memcmp(p + 1, sub + 1, static_cast<size_t>(sublen - 1)) == 0) return p - s + 1;
        ++p;
    }
    return 0;
}

int64_t for_len_trim(const char *s, int64_t len) {
    // The tool's texts are mostly trailing blanks: pass them 8 at a time.
    while (len >= 8) {
        uint64_t w;
        memcpy(&w, s + len - 8, 8);
        w ^= 0x2020202020202020ull;
        if (w != 0) return len - (__builtin_clzll(w) >> 3); // last non-blank is the highest byte
        len -= 8;
    }
    while (len > 0 && s[len - 1] == ' ') --len;
    return len < 0 ? 0 : len;
}

int64_t for_trim(char *dst, const char *s, int64_t len) {
    const int64_t n = for_len_trim(s, len);
    if (n > 0) memmove(dst, s, static_cast<size_t>(n));
    return n;
}
