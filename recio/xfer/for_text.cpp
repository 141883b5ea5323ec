// Text functions of the tool: search, trimmed length and trimmed copy of
// fixed-length texts (blank is the character 32 only; positions are 1-based).
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "recio/recio.h"

namespace {

// First start in [0, starts) where the pattern occurs, or -1; plain search.
int64_t find_from(const char *s, int64_t from, int64_t starts, const char *sub, int64_t sublen) {
    const char first = sub[0];
    for (int64_t i = from; i < starts; ++i)
        if (s[i] == first && memcmp(s + i + 1, sub + 1, static_cast<size_t>(sublen - 1)) == 0)
            return i;
    return -1;
}

// The pattern at s: compared in line, so that the search loop around it
// makes no call and keeps its vectors in registers.
inline bool matches_at(const char *s, const char *sub, int64_t sublen) {
    for (int64_t k = 0; k < sublen; ++k)
        if (s[k] != sub[k]) return false;
    return true;
}

#if defined(__SSE2__)
// Groups of sixteen starts, tested on two characters of the pattern at its
// offsets p1 and p2. The loads stay inside the text: the last one ends at
// start i + 15 plus at most sublen - 1, which is below slen while
// i + 16 <= starts. The last group is taken back to end at the last start,
// with its starts already tested masked off, so no start is tested twice and
// none is left to a scalar tail.
int64_t find_sse2(const char *s, int64_t starts, const char *sub, int64_t sublen, int64_t p1,
                  int64_t p2) {
    const __m128i v1 = _mm_set1_epi8(sub[p1]);
    const __m128i v2 = _mm_set1_epi8(sub[p2]);
    // The candidates among the sixteen starts from i on.
    auto candidates = [&](int64_t i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + p1));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + p2));
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, v1), _mm_cmpeq_epi8(b, v2))));
    };
    const int64_t last = starts - 16; // the last group's first start
    for (int64_t i = 0;; i += 16) {
        unsigned m;
        if (i < last) {
            m = candidates(i);
        } else {
            // Its starts below i were tested with the group before.
            m = candidates(last) & (0xffffu << (i - last));
            i = last;
        }
        while (m != 0) {
            const int64_t at = i + __builtin_ctz(m);
            if (matches_at(s + at, sub, sublen)) return at;
            m &= m - 1;
        }
        if (i == last) return -1;
    }
}
#endif

} // namespace

int64_t for_index(const char *s, int64_t slen, const char *sub, int64_t sublen) {
    if (sublen <= 0) return slen >= 0 ? 1 : 0;
    if (sublen > slen) return 0;
    const int64_t starts = slen - sublen + 1;
    if (sublen == 1) {
        const void *p = memchr(s, sub[0], static_cast<size_t>(slen));
        return p ? static_cast<const char *>(p) - s + 1 : 0;
    }
    int64_t i = 0;
#if defined(__SSE2__)
    // The tool's lines are mostly blanks and its patterns start with one, so a
    // search on the first character alone stops almost everywhere. Sixteen
    // starts at a time are tested on two characters of the pattern together,
    // its first and its last non-blank ones where it has them; only starts
    // where both match are compared in full.
    if (starts >= 16) {
        int64_t p1 = 0;
        while (p1 < sublen - 1 && sub[p1] == ' ')
            ++p1;
        int64_t p2 = sublen - 1;
        while (p2 > p1 + 1 && sub[p2] == ' ')
            --p2;
        if (p2 == p1) p1 = 0;
        const int64_t at = find_sse2(s, starts, sub, sublen, p1, p2);
        return at < 0 ? 0 : at + 1;
    }
#endif
    const int64_t at = find_from(s, i, starts, sub, sublen);
    return at < 0 ? 0 : at + 1;
}
int64_t for_len_trim(const char *s, int64_t len) {
    // The tool's texts are mostly trailing blanks: pass them 16 (or 8) at a time.
#if defined(__SSE2__)
    const __m128i blank = _mm_set1_epi8(' ');
    while (len >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + len - 16));
        const unsigned other =
            ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blank))) & 0xffffu;
        if (other != 0) return len - 16 + (32 - __builtin_clz(other)); // past the last non-blank
        len -= 16;
    }
#endif
    while (len >= 8) {
        uint64_t w;
        memcpy(&w, s + len - 8, 8);
        w ^= 0x2020202020202020ull;
        if (w != 0) return len - (__builtin_clzll(w) >> 3); // last non-blank is the highest byte
        len -= 8;
    }
    while (len > 0 && s[len - 1] == ' ')
        --len;
    return len < 0 ? 0 : len;
}

int64_t for_trim(char *dst, const char *s, int64_t len) {
    const int64_t n = for_len_trim(s, len);
    if (n > 0) memmove(dst, s, static_cast<size_t>(n));
    return n;
}
