// Output editing of integers (Iw) and of binary64 reals in fixed-point form
// (Fw.d), with the digits of the exact binary value rounded once at the cut.
#include "recio/num/cvt_to_text.h"

#include <cstring>

#include "recio/check.h"
#include "recio/num/num_core.h"

namespace {

using numcore::u128;

constexpr uint64_t kPow10_19 = numcore::pow10_u64(19);

constexpr char kDigitPairs[201] = "00010203040506070809"
                                  "10111213141516171819"
                                  "20212223242526272829"
                                  "30313233343536373839"
                                  "40414243444546474849"
                                  "50515253545556575859"
                                  "60616263646566676869"
                                  "70717273747576777879"
                                  "80818283848586878889"
                                  "90919293949596979899";

int count_digits(uint64_t v) {
    int n = 1;
    for (;;) {
        if (v < 10) return n;
        if (v < 100) return n + 1;
        if (v < 1000) return n + 2;
        if (v < 10000) return n + 3;
        v /= 10000;
        n += 4;
    }
}

// Writes exactly `count` digits of v (leading zeros included) ending just before p.
char *put_digits(char *p, uint64_t v, int count) {
    TARVEX_ASSERT(count >= 0 && (count >= 20 || v < numcore::pow10_u64(count)));
    while (count >= 2) {
        const unsigned r = static_cast<unsigned>(v % 100);
        v /= 100;
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * r, 2);
        count -= 2;
    }
    if (count) *--p = static_cast<char>('0' + v % 10);
    return p;
}

int asterisks(char *out, int64_t w) {
    if (w > 0) std::memset(out, '*', static_cast<size_t>(w));
    return kCvtAsterisks;
}

// Index into the rounding mask; see cvtas_round_mask.
inline unsigned round_index(bool neg, bool sticky, bool odd, bool ge_half) {
    return (neg ? 8u : 0u) | (sticky ? 4u : 0u) | (odd ? 2u : 0u) | (ge_half ? 1u : 0u);
}

// Fast exact path: N = round(m * 2^e * 10^d) when d <= 19 and the scaled value
// fits in 128 bits. With 10^d < 2^64 and m < 2^53 the product m * 10^d needs at
// most 117 bits, so the cut at 2^-e is an exact shift and mask.
bool scaled_fast(uint64_t m, int e, int64_t d, bool neg, uint16_t mask, u128 *out) {
    if (d > 19) return false;
    const u128 p = static_cast<u128>(m) * numcore::pow10_u64(d);
    if (e >= 0) {
        if (p != 0 && numcore::bit_length(p) + e > 128) return false;
        *out = p << e;
        return true;
    }
    const int k = -e;
    u128 n;
    bool ge_half, sticky;
    if (k >= 128) {
        n = 0;
        ge_half = false; // p < 2^117 <= 2^(k-1)
        sticky = p != 0;
    } else {
        n = p >> k;
        const u128 half = static_cast<u128>(1) << (k - 1);
        const u128 rem = p & ((half << 1) - 1);
        ge_half = rem >= half;
        sticky = (rem & (half - 1)) != 0;
    }
    if ((unsigned{mask} >> round_index(neg, sticky, (n & 1) != 0, ge_half)) & 1u) ++n;
    *out = n;
    return true;
}

// The big integer of the exact fallback. The largest value it holds is
// m * 5^1074 (about 2547 bits) for the smallest subnormals.
using Big = numcore::BigUint<42>;

// Writes the decimal digits of a set of base-10^19 chunks (low chunk first) and
// `zeros` trailing zeros; false when they need more than cap characters.
bool emit_chunks(const uint64_t *chunk, int nchunks, int64_t zeros, char *digits, int64_t cap,
                 int64_t *nd) {
    TARVEX_ASSERT(nchunks >= 1 && zeros >= 0);
    const int top = count_digits(chunk[nchunks - 1]);
    const int64_t total = top + 19 * static_cast<int64_t>(nchunks - 1) + zeros;
    if (total > cap) return false;
    char *p = digits + (total - zeros);
    for (int i = 0; i < nchunks - 1; ++i)
        p = put_digits(p, chunk[i], 19);
    put_digits(p, chunk[nchunks - 1], top);
    if (zeros) std::memset(digits + (total - zeros), '0', static_cast<size_t>(zeros));
    *nd = total;
    return true;
}

bool emit_u128(u128 v, int64_t zeros, char *digits, int64_t cap, int64_t *nd) {
    uint64_t chunk[3];
    int n = 0;
    do {
        chunk[n++] = static_cast<uint64_t>(v % kPow10_19);
        v /= kPow10_19;
    } while (v != 0);
    return emit_chunks(chunk, n, zeros, digits, cap, nd);
}

bool emit_big(Big &b, int64_t zeros, char *digits, int64_t cap, int64_t *nd) {
    // Base-10^19 chunks of a number of kLimbs * 64 bits.
    uint64_t chunk[Big::kLimbs * 64 * 30103 / 100000 / 19 + 2];
    int n = 0;
    do {
        chunk[n++] = b.divmod(kPow10_19);
    } while (b.n != 0);
    return emit_chunks(chunk, n, zeros, digits, cap, nd);
}

// Lower bound of the decimal digit count of a number of `bits` bits.
int64_t min_digits_of_bits(int64_t bits) {
    return (bits - 1) * 30103 / 100000 + 1;
}

// Exact fallback: the digits of round(m * 2^e * 10^d) into digits[0, cap).
// Returns false when they do not fit.
bool scaled_exact(uint64_t m, int e, int64_t d, bool neg, uint16_t mask, char *digits, int64_t cap,
                  int64_t *nd) {
    Big b;
    b.set(m);
    if (e >= 0) {
        // An integer: its digits followed by d zeros.
        if (min_digits_of_bits(numcore::bit_length(m) + e) + d > cap) return false;
        if (!b.shl(e)) return false;
        return emit_big(b, d, digits, cap, nd);
    }
    const int64_t k = -e;
    if (d >= k) {
        // m * 2^-k = m * 5^k / 10^k exactly: the digits of m * 5^k, then d - k zeros.
        if (!b.mul_pow5(k)) return false;
        return emit_big(b, d - k, digits, cap, nd);
    }
    // m * 10^d / 2^k = (m * 5^d) / 2^(k - d): a shift with the discarded bits
    // giving the rounding situation.
    if (!b.mul_pow5(d)) return false;
    const int64_t s = k - d;
    const bool ge_half = b.bit(s - 1);
    const bool sticky = b.any_below(s - 1);
    b.shr(s);
    const bool odd = b.n > 0 && (b.w[0] & 1u);
    if ((unsigned{mask} >> round_index(neg, sticky, odd, ge_half)) & 1u) {
        if (b.n == 0)
            b.set(1);
        else if (!b.add_one())
            return false;
    }
    if (b.n == 0) {
        *nd = 0;
        return true;
    }
    return emit_big(b, 0, digits, cap, nd);
}

// Sign and leading-zero decisions shared by both layouts.
struct Layout {
    char sign; // 0, '-' or '+'
    bool lead0;
    bool fits;
};

Layout plan(int64_t intd, int64_t w, int64_t d, bool neg, bool all_zero, uint32_t options) {
    Layout l{};
    if (neg && (!all_zero || (options & kCvtMinusZero)))
        l.sign = '-';
    else if (options & kCvtPlusSign)
        l.sign = '+';
    int64_t need = (l.sign ? 1 : 0) + intd + 1 + d;
    if (intd == 0) {
        // A single 0 before the point when there is room; it may be dropped only
        // when a fraction digit follows.
        if (need + 1 <= w) {
            l.lead0 = true;
            ++need;
        } else if (d == 0) {
            ++need;
        }
    }
    l.fits = need <= w;
    return l;
}

int layout_u64(uint64_t n, int64_t w, int64_t d, bool neg, uint32_t options, char *out) {
    const uint64_t hi = d ? n / numcore::pow10_u64(d) : n;
    const uint64_t lo = d ? n % numcore::pow10_u64(d) : 0;
    const int intd = hi ? count_digits(hi) : 0;
    const Layout l = plan(intd, w, d, neg, n == 0, options);
    if (!l.fits) return asterisks(out, w);
    char *p = put_digits(out + w, lo, static_cast<int>(d));
    *--p = (options & kCvtDecimalComma) ? ',' : '.';
    if (intd)
        p = put_digits(p, hi, intd);
    else if (l.lead0)
        *--p = '0';
    if (l.sign) *--p = l.sign;
    if (p > out) std::memset(out, ' ', static_cast<size_t>(p - out));
    return kCvtOk;
}

// Layout from a digit string; `dig` may be `out` itself (digits at its start),
// so everything moves right-to-left with memmove.
int layout_digits(const char *dig, int64_t nd, int64_t w, int64_t d, bool neg, uint32_t options,
                  char *out) {
    const int64_t intd = nd > d ? nd - d : 0;
    const Layout l = plan(intd, w, d, neg, nd == 0, options);
    if (!l.fits) return asterisks(out, w);
    char *p = out + w;
    if (nd >= d) {
        std::memmove(p - d, dig + intd, static_cast<size_t>(d));
        p -= d;
    } else {
        std::memmove(p - nd, dig, static_cast<size_t>(nd));
        p -= nd;
        std::memset(p - (d - nd), '0', static_cast<size_t>(d - nd));
        p -= d - nd;
    }
    *--p = (options & kCvtDecimalComma) ? ',' : '.';
    if (intd) {
        std::memmove(p - intd, dig, static_cast<size_t>(intd));
        p -= intd;
    } else if (l.lead0) {
        *--p = '0';
    }
    if (l.sign) *--p = l.sign;
    if (p > out) std::memset(out, ' ', static_cast<size_t>(p - out));
    return kCvtOk;
}

void right_justify(char *out, int64_t w, char sign, const char *text, int64_t len) {
    const int64_t total = len + (sign ? 1 : 0);
    std::memset(out, ' ', static_cast<size_t>(w - total));
    char *p = out + (w - total);
    if (sign) *p++ = sign;
    std::memcpy(p, text, static_cast<size_t>(len));
}

} // namespace

uint16_t cvtas_round_mask(uint32_t mode) {
    switch (mode) {
    case kCvtRoundNearest:
    case kCvtRoundProcessor:
        return 0xA8A8;
    case kCvtRoundUp:
        return 0x00FA;
    case kCvtRoundDown:
        return 0xFA00;
    case kCvtRoundZero:
        return 0x0000;
    case kCvtRoundCompatible:
        return 0xAAAA;
    default:
        return 0;
    }
}

int cvt_integer_to_text(int32_t value, int64_t w, int64_t m, uint32_t options, char *out) {
    if (w < 0 || m < 0) return kCvtBadWidth;
    if (options & ~kCvtIntOptions) return kCvtBadOption;
    const bool neg = value < 0;
    // The magnitude in unsigned arithmetic, so that -2147483648 is exact.
    const uint32_t mag = neg ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    int64_t nd = (mag == 0 && m == 0) ? 0 : count_digits(mag);
    const int64_t shown = nd > m ? nd : m;
    const char sign = neg ? '-' : ((options & kCvtPlusSign) ? '+' : 0);
    if (shown + (sign ? 1 : 0) > w) return asterisks(out, w);
    char *p = out + w;
    if (nd) p = put_digits(p, mag, static_cast<int>(nd));
    if (shown > nd) {
        p -= shown - nd;
        std::memset(p, '0', static_cast<size_t>(shown - nd));
    }
    if (sign) *--p = sign;
    if (p > out) std::memset(out, ' ', static_cast<size_t>(p - out));
    return kCvtOk;
}

int cvtas_t_to_a(double x, int64_t d, uint32_t options, char *digits, int64_t cap,
                 cvtas_digits *out) {
    if (d < 0 || cap < 0) return kCvtBadWidth;
    const uint32_t mode = (options & kCvtRoundBits) >> kCvtRoundShift;
    if (mode > kCvtRoundProcessor) return kCvtBadOption;
    const uint16_t mask = cvtas_round_mask(mode);
    const numcore::Binary64 v = numcore::decode_binary64(x);
    *out = cvtas_digits{};
    out->negative = v.sign;
    if (v.nan || v.inf) {
        out->cls = v.nan ? kCvtasNaN : kCvtasInfinity;
        return 0;
    }
    int64_t nd = 0;
    bool fits = true;
    if (v.m != 0) {
        u128 n;
        if (scaled_fast(v.m, v.e, d, v.sign, mask, &n)) {
            if (n != 0) fits = emit_u128(n, 0, digits, cap, &nd);
        } else {
            fits = scaled_exact(v.m, v.e, d, v.sign, mask, digits, cap, &nd);
        }
    }
    out->ndigits = fits ? nd : 0;
    out->point = out->ndigits - d;
    out->cls = !fits ? kCvtasTooLong : (nd == 0 ? kCvtasZero : kCvtasOrdinary);
    return 0;
}

int cvt_ieee_t_to_text_ex(const double *value, int64_t w, int64_t d, uint32_t options, char *out) {
    if (w < 0 || d < 0) return kCvtBadWidth;
    if ((options & ~kCvtRealOptions) || !(options & kCvtFixed)) return kCvtBadOption;
    const uint32_t mode = (options & kCvtRoundBits) >> kCvtRoundShift;
    if (mode > kCvtRoundProcessor) return kCvtBadOption;
    const double x = *value;
    const numcore::Binary64 v = numcore::decode_binary64(x);
    if (v.nan) {
        if (w < 3) return asterisks(out, w);
        right_justify(out, w, 0, "NaN", 3);
        return kCvtNaN;
    }
    if (v.inf) {
        const char sign = v.sign ? '-' : ((options & kCvtPlusSign) ? '+' : 0);
        const int64_t s = sign ? 1 : 0;
        if (w >= 8 + s)
            right_justify(out, w, sign, "Infinity", 8);
        else if (w >= 3 + s)
            right_justify(out, w, sign, "Inf", 3);
        else
            return asterisks(out, w);
        return kCvtInfinity;
    }
    if (d + 1 > w) return asterisks(out, w); // not even the point and the fraction fit
    // The value -0.0 itself shows no sign.
    const bool neg = v.sign && v.m != 0;
    if (d <= 19) {
        u128 n;
        if (scaled_fast(v.m, v.e, d, v.sign, cvtas_round_mask(mode), &n) && (n >> 64) == 0)
            return layout_u64(static_cast<uint64_t>(n), w, d, neg, options, out);
    }
    // At most w - 1 digits can be shown. Up to the usual widths they go to a stack
    // buffer; beyond that the field itself serves as the digit buffer.
    char stack_digits[64];
    char *dig = (w - 1 <= static_cast<int64_t>(sizeof stack_digits)) ? stack_digits : out;
    cvtas_digits r;
    cvtas_t_to_a(x, d, options, dig, w - 1, &r);
    if (r.cls == kCvtasTooLong) return asterisks(out, w);
    return layout_digits(dig, r.ndigits, w, d, neg, options, out);
}
