// Free-form input scanner: finds values in the records of a unit or in an
// internal text and converts them to items. Shared by unit and internal reads.
// The usual item, a real from a plain number, is read inline (for_lis::read_items);
// everything else is the full rules of for_lis_scan.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "recio/num/cvtas_atof.h"
#include "recio/recio.h"
#include "platform/cpu.h" // the byte order of the word scans

constexpr size_t kLisValueBufSize = 2050; // value buffer of one free-form READ
constexpr int64_t kLisMaxChars = 2049;    // longest character value

// Gives the statement's value buffer back (nothing happens when none is held). The
// scanner obtains the buffer from the layer's allocator at the first character value.
inline void for__lis_free_value_buf(LUB *lub) {
    if (lub->lis.value_buf != nullptr) for__lis_release_value_buf(lub);
}

// Transfers the items of one call of a free-form READ whose scan state is set up
// (record in [current, record_end), record_begin, record_started).
// Returns 0 when the call's sequence ended, with *done set when it ended with the
// end-of-statement mark; otherwise the condition that fails the statement and, in
// *status_value, the status value that goes with it.
int for__lis_read_items(LUB *lub, const for_desc *items, bool *done, int32_t *status_value);
// The same under the full rules only (for_lis::read_items leaves them the rest).
int for__lis_read_items_full(LUB *lub, const for_desc *items, bool *done, int32_t *status_value);

namespace for_lis {

// for__lis_reset: the scan state zeroed, in 16-byte stores (a string store,
// what a plain memset of this size becomes, would stall the loads of the
// fields that follow at once), and owned by the unit.
[[gnu::always_inline]] inline void reset(LUB *lub) {
    char *b = reinterpret_cast<char *>(&lub->lis);
    constexpr size_t kWhole = sizeof(for_lis_state) / 16 * 16;
    const uint64_t zero[2] = {0, 0};
#pragma GCC unroll 16
    for (size_t i = 0; i < kWhole; i += 16)
        std::memcpy(b + i, zero, 16);
    std::memset(b + kWhole, 0, sizeof(for_lis_state) - kWhole);
    lub->lis.owner = lub;
}

// Blanks between values: a unit also skips carriage returns, an internal text
// keeps them as characters.
enum : uint8_t { kBlankBoth = 1, kBlankUnit = 2 };
inline constexpr auto kBlankClass = [] {
    struct Table {
        uint8_t c[256];
    } t{};
    for (char b : {' ', '\t', '\n'})
        t.c[static_cast<uint8_t>(b)] = kBlankBoth;
    t.c[static_cast<uint8_t>('\r')] = kBlankUnit;
    return t;
}();
inline uint8_t blank_mask(const for_lis_state &st) {
    return static_cast<uint8_t>(st.internal ? kBlankBoth : (kBlankBoth | kBlankUnit));
}

// Before a value is sought: no value, and no per-value flag.
inline void clear_value(for_lis_state &st) {
    st.value_class = kLisNone;
    st.int_form = 0;
    st.complex_open = 0;
    st.comma_consumed = 0;
    st.value_after_repeat = 0;
    st.double_quoted = 0;
    st.decimal_point_seen = 0;
    st.undelimited = 0;
    st.boundary_crossed = 0;
    st.repeat_prefix_seen = 0;
    st.repeat_read = 0;
    st.value_pos = nullptr;
    st.value_len = 0;
}

// Character classes of a numeric value.
namespace num_classes {
enum : uint8_t {
    kNumDigit = 0,
    kNumSign = 1,
    kNumPoint = 2,
    kNumExponent = 3,
    kNumEnd = 4,  // blank, tab, ")", "/", ",": the value ends before it
    kNumStar = 5, // ends a repeat count
    kNumWord = 6, // I, N: an infinity or NaN word when it comes first
    kNumBad = 7,
};
} // namespace num_classes
using namespace num_classes;

inline constexpr auto kNumClass = [] {
    struct Table {
        uint8_t c[256];
    } t{};
    for (int i = 0; i < 256; ++i)
        t.c[i] = kNumBad;
    for (int i = '0'; i <= '9'; ++i)
        t.c[i] = kNumDigit;
    t.c[static_cast<uint8_t>('+')] = t.c[static_cast<uint8_t>('-')] = kNumSign;
    t.c[static_cast<uint8_t>('.')] = kNumPoint;
    for (char e : {'D', 'E', 'Q', 'd', 'e', 'q'})
        t.c[static_cast<uint8_t>(e)] = kNumExponent;
    for (char e : {' ', '\t', ')', '/', ','})
        t.c[static_cast<uint8_t>(e)] = kNumEnd;
    t.c[static_cast<uint8_t>('*')] = kNumStar;
    for (char e : {'I', 'i', 'N', 'n'})
        t.c[static_cast<uint8_t>(e)] = kNumWord;
    return t;
}();
inline uint8_t num_class(char c) {
    return kNumClass.c[static_cast<uint8_t>(c)];
}

// Records the numeric value [p, q) and moves the scan position after it. The
// vector, the scalar and the character-wise rules below all end here.
[[gnu::always_inline]] inline void found_number(LUB *lub, const char *p, const char *q, bool point,
                                                bool int_form) {
    for_lis_state &st = lub->lis;
    st.value_class = kLisNumeric;
    st.value_pos = p;
    st.value_len = q - p;
    st.decimal_point_seen = point;
    st.int_form = int_form;
    lub->current = const_cast<char *>(q);
}

// Passes the blanks at `current`; runs of spaces (coefficient texts start with
// several) sixteen or eight bytes at a time. Returns the new `current`.
[[gnu::always_inline]] inline const char *skip_blanks(LUB *lub) {
    const for_lis_state &st = lub->lis;
    const char *p = lub->current;
    const char *end = lub->record_end;
    for (;;) {
#if defined(__SSE2__)
        if (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const unsigned spaces =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
            if (spaces != 0xFFFF) {
                p += __builtin_ctz(~spaces);
                break;
            }
            p += 16;
            continue;
        }
#endif
        if (end - p < 8) break;
        uint64_t w;
        std::memcpy(&w, p, 8);
        w ^= 0x2020202020202020ull;
        if (w != 0) {
            p += __builtin_ctzll(w) >> 3; // little-endian: first byte lowest
            break;
        }
        p += 8;
    }
    // Tabs, line feeds (and for a unit carriage returns) one at a time; a
    // character above the blank is none of them.
    if (p < end && static_cast<uint8_t>(*p) <= ' ') {
        const uint8_t blanks = blank_mask(st);
        while (p < end && (kBlankClass.c[static_cast<uint8_t>(*p)] & blanks))
            ++p;
    }
    lub->current = const_cast<char *>(p);
    return p;
}

#if defined(__SSE2__)
// The usual value of a real item: [sign] digits [. digits], at most 8
// characters after the sign, ending at a blank, tab, ")", "/" or "," with 16
// characters of the record in view. Its value is D x 10^-f, D the integer of
// the digits and f the count of those after the point: one exact binary64
// operation, which is what the short path of the decimal conversion makes of
// that text (and so the full rules). The value is recorded as the scanner
// records any number, after the per-value state is cleared as before any value
// is sought. Returns false for anything else, with nothing changed but the
// blanks passed, and the full rules take the value.
[[gnu::always_inline]] inline bool take_plain_real(LUB *lub, double *dst) {
    const char *p = skip_blanks(lub);
    if (lub->record_end - p < 16) return false;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    // '0'..'9' become -128..-119: a digit is what lies below -118.
    const __m128i biased = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - '0')));
    unsigned d = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmplt_epi8(biased, _mm_set1_epi8(static_cast<char>(-118)))));
    unsigned pt = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))));
    const unsigned sign = (p[0] == '-') | (p[0] == '+');
    const unsigned n = static_cast<unsigned>(__builtin_ctz(~(d | pt | sign)));
    const unsigned m = n - sign; // characters after the sign
    if (m > 8 || num_class(p[n]) != kNumEnd) return false;
    const unsigned in = (1u << n) - 1;
    d &= in;
    pt &= in;
    if (d == 0 || (pt & (pt - 1)) != 0) return false;
    uint64_t w;
    std::memcpy(&w, p + sign, 8); // within the 16 in view
    size_t count = m;
    int64_t frac = 0;
    if (pt != 0) {
        const unsigned i = static_cast<unsigned>(__builtin_ctz(pt)) - sign;
        const uint64_t below = (uint64_t{1} << (8 * i)) - 1;
        w = (w & below) | ((w >> 8) & ~below); // the point taken out
        count = m - 1;
        frac = static_cast<int64_t>(m - 1 - i);
    }
    const uint64_t digits = cvtas_short::eight_digits(w, count);
    double value = cvtas_exact_scale(static_cast<double>(static_cast<int64_t>(digits)), -frac);
    if (p[0] == '-') value = -value;
    // The value's state, after every look at the text: written at once.
    clear_value(lub->lis);
    found_number(lub, p, p + n, pt != 0, pt == 0);
    *dst = value;
    return true;
}
#endif

// The usual items from d on, reals from plain numbers, without the general
// value search (the same rules give the same value and state). Returns the
// first item it did not take: an end mark, or an item for the full rules.
// `stmt` is the unit's statement (lub->stmt), when the caller has it at hand.
[[gnu::always_inline]] inline const for_desc *read_plain_reals(LUB *lub, const for_desc *d,
                                                               for_stmt *stmt = nullptr) {
#if defined(__SSE2__)
    for_lis_state &st = lub->lis;
    for (; d->code == kTypeReal8 && !st.slash_seen && st.repeat <= 0; ++d) {
        if (!take_plain_real(lub, static_cast<double *>(d->v.addr))) break;
        st.value_found = 1;
        (stmt != nullptr ? stmt : lub->stmt)->value_class = kLisNumeric;
        st.record_started = 0;
    }
#else
    (void)lub;
    (void)stmt;
#endif
    return d;
}

// for__lis_read_items, with the usual items inline.
[[gnu::always_inline]] inline int read_items(LUB *lub, const for_desc *items, bool *done,
                                             int32_t *status_value) {
    static_assert(kDescEnd == 0 && kDescMore == 1);
    const for_desc *d = read_plain_reals(lub, items);
    if (d->code <= kDescMore) {
        *done = d->code == kDescEnd;
        return 0;
    }
    return for__lis_read_items_full(lub, d, done, status_value);
}

} // namespace for_lis
