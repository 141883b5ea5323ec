// Decimal text to binary64: a scan that finds D x 10^k (or a special word) and a
// computation from it, exact where one binary64 operation suffices, elsewhere with
// 64-bit powers of ten and one exact 128-bit product.
#include "recio/num/cvtas_atof.h"

#include "recio/check.h"
#include "recio/num/cvtas_tables.h"
#include "recio/num/num_core.h"

namespace {

using numcore::u128;

constexpr int kMaxKeptDigits = 38;           // 10^38 - 1 still fits in 128 bits
constexpr int kHiDigits = 19;                // the digits kept in cvtas_decimal::hi
constexpr int64_t kExponentCap = 1000000000; // far beyond every range limit
constexpr uint64_t kSignBit = numcore::kBinary64SignBit;
constexpr uint64_t kInfBits = numcore::kBinary64InfBits;

// ---- scan -------------------------------------------------------------------

inline bool is_space(unsigned c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline unsigned lower_at(const char *p) {
    return static_cast<unsigned char>(*p) | 0x20u;
}

inline bool word_at(const char *p, const char *end, const char *lower, int n) {
    if (end - p < n) return false;
    for (int i = 0; i < n; ++i)
        if (lower_at(p + i) != static_cast<unsigned char>(lower[i])) return false;
    return true;
}

inline bool is_nan_tail_char(unsigned c) {
    return (c - '0') <= 9u || ((c | 0x20u) - 'a') <= 25u || c == '_';
}

// INF, INFINITY or NAN (with its optional parenthesis) at p, which starts with
// I or N. A word that stops inside one of them converts nothing.
[[gnu::always_inline]] inline void scan_word(const char *p, const char *end, cvtas_decimal *num) {
    bool ok;
    if (lower_at(p) == 'i') {
        num->kind = kCvtasInfWord;
        ok = word_at(p, end, "inf", 3);
        if (ok) {
            p += 3;
            if (p < end && lower_at(p) == 'i') {
                ok = word_at(p, end, "inity", 5);
                p += 5;
            }
        }
    } else {
        num->kind = kCvtasNanWord;
        ok = word_at(p, end, "nan", 3);
        p += 3;
        if (ok && p < end && *p == '(') {
            // Without its ")" the parenthesis is text after the NaN.
            const char *q = p + 1;
            while (q < end && is_nan_tail_char(static_cast<unsigned char>(*q)))
                ++q;
            if (q < end && *q == ')') p = q + 1;
        }
    }
    if (!ok) num->kind = kCvtasBadWord;
    num->end = p;
}

// The significant digits of a number: the digits and one point, a blank
// standing for 0 under its option.
struct DigitRun {
    uint64_t hi, lo; // the first 19 kept digits, then up to 19 more
    int kept;
    int64_t frac_digits, dropped;
    bool sticky, point, any_digit;
};

[[gnu::always_inline]] inline const char *scan_digits(const char *p, const char *end,
                                                      bool blank_zero, DigitRun *out) {
    // Locals through the loop, so that they stay in registers.
    uint64_t hi = 0, lo = 0;
    int kept = 0;
    int64_t frac_digits = 0, dropped = 0;
    bool sticky = false, point = false, any_digit = false;
    for (; p < end; ++p) {
        const unsigned c = static_cast<unsigned char>(*p);
        unsigned d = c - '0';
        if (d > 9u) {
            if (c == '.' && !point) {
                point = true;
                continue;
            }
            if (c != ' ' || !blank_zero) break;
            d = 0;
        }
        any_digit = true;
        frac_digits += point;
        if (kept == 0 && d == 0) continue; // leading zero
        if (kept < kHiDigits) {
            hi = hi * 10 + d;
        } else if (kept < kMaxKeptDigits) {
            lo = lo * 10 + d;
        } else {
            sticky |= d != 0;
            ++dropped;
            continue;
        }
        ++kept;
    }
    *out = {hi, lo, kept, frac_digits, dropped, sticky, point, any_digit};
    return p;
}

// The exponent after the digits: a letter with an optional sign and digits (none
// counts as 0), or a sign directly followed by a digit. Returns the position
// after it and sets *has_exp when there is one.
[[gnu::always_inline]] inline const char *
scan_exponent(const char *p, const char *end, uint32_t options, int64_t *expo, bool *has_exp) {
    const bool blank_zero = (options & kCvtOptBlankIsZero) != 0;
    auto digit_at = [&](const char *q) {
        return q < end && (static_cast<unsigned>(static_cast<unsigned char>(*q) - '0') <= 9u ||
                           (*q == ' ' && blank_zero));
    };
    *expo = 0;
    *has_exp = false;
    if (p == end) return p;
    const unsigned c = lower_at(p);
    const bool letter =
        c == 'e' || ((options & kCvtOptExpLettersDQ) != 0 && (c == 'd' || c == 'q'));
    const bool bare_sign = (*p == '+' || *p == '-') && digit_at(p + 1);
    if (!letter && !bare_sign) return p;
    *has_exp = true;
    if (letter) ++p;
    bool exp_neg = false;
    if (p < end && (*p == '+' || *p == '-')) {
        exp_neg = *p == '-';
        ++p;
    }
    int64_t e = 0;
    for (; digit_at(p); ++p) {
        const unsigned d = *p == ' ' ? 0u : static_cast<unsigned>(*p - '0');
        if (e < kExponentCap) e = e * 10 + d;
    }
    *expo = exp_neg ? -e : e;
    return p;
}

// ---- computation ------------------------------------------------------------

// Rounds mant * 2^q (mant nonzero) to the binary64 bit pattern, to nearest with ties to
// even, at bit 53 or at the subnormal position; `sticky` stands for a value slightly
// above mant. The result is built from integers only, so flush-to-zero cannot touch it.
uint64_t round_to_binary64(u128 mant, int q, bool sticky, bool *overflow) {
    TARVEX_ASSERT(mant != 0);
    const int len = numcore::bit_length(mant);
    int r = len - 53; // bits to drop
    if (r < numcore::kBinary64MinUnitExp - q) r = numcore::kBinary64MinUnitExp - q;
    uint64_t m;
    if (r <= 0) {
        m = static_cast<uint64_t>(mant) << -r; // exact; a sticky digit stays below half
    } else if (r > len) {
        return 0; // below half the smallest subnormal
    } else if (r == len) {
        // At least half the smallest subnormal: above half unless exactly a power of two.
        bool above = sticky || (mant & (mant - 1)) != 0;
        m = above ? 1 : 0;
    } else {
        m = static_cast<uint64_t>(mant >> r);
        bool half = ((mant >> (r - 1)) & 1u) != 0;
        bool rest = sticky || (mant & ((u128{1} << (r - 1)) - 1)) != 0;
        if (half && (rest || (m & 1u) != 0)) ++m;
    }
    // m's unit is 2^(q + r); a carry to 2^53 moves into the exponent field by itself.
    const uint64_t bits = numcore::binary64_bits(m, q + r);
    if (bits >= kInfBits) {
        *overflow = true;
        return kInfBits;
    }
    return bits;
}

// The smallest and largest k that reach pow10_64: D has at most 38 digits and the
// range checks leave -323 <= k + n <= 309.
constexpr int kPow10MinK = -323 - kMaxKeptDigits;
constexpr int kPow10MaxK = 309 - 1;
static_assert(-kPow10MinK - cvtas_tiny_pten_64_dexp.back() <= 0 && kPow10MinK > -kCvtasTinyMapSize);
static_assert(kPow10MaxK < kCvtasHugeMapSize);

// P(k) for kPow10MinK <= k <= kPow10MaxK: beyond the table a coarse power times an
// exact 10^j (0 <= j <= 27, exact in the 64-bit table), the product rounded half up
// to 64 bits.
inline cvtas_pow10_64 pow10_64(int k) {
    TARVEX_ASSERT(k >= kPow10MinK && k <= kPow10MaxK);
    if (k >= kCvtasPtenMin && k <= kCvtasPtenMax) return cvtas_pten64(k);
    uint64_t base;
    int bexp, j;
    if (k > 0) {
        const size_t i = cvtas_huge_pten_64_map[static_cast<size_t>(k)];
        base = cvtas_huge_pten_64[i];
        bexp = cvtas_huge_pten_64_bexp[i];
        j = k - cvtas_huge_pten_64_dexp[i];
    } else {
        const size_t i = cvtas_tiny_pten_64_map[static_cast<size_t>(-k)];
        base = cvtas_tiny_pten_64[i];
        bexp = cvtas_tiny_pten_64_bexp[i];
        j = k + cvtas_tiny_pten_64_dexp[i];
    }
    TARVEX_ASSERT(j >= 0 && j <= 27);
    const cvtas_pow10_64 exact = cvtas_pten64(j);
    const u128 prod = static_cast<u128>(base) * exact.sig;
    int e = bexp + exact.bexp;
    uint64_t sig, half;
    if ((prod >> 127) != 0) {
        sig = static_cast<uint64_t>(prod >> 64);
        half = static_cast<uint64_t>(prod >> 63) & 1u;
    } else {
        sig = static_cast<uint64_t>(prod >> 63);
        half = static_cast<uint64_t>(prod >> 62) & 1u;
        e -= 1;
    }
    sig += half;
    if (sig == 0) { // carried out of the top
        sig = kSignBit;
        e += 1;
    }
    return {sig, e};
}

// D * 10^k outside the exact cases: D rounded half up to 64 bits (the other dropped
// bits are lost), times P(k), rounded once with the sticky digit.
uint64_t general_case(u128 d, int k, bool sticky, bool *overflow) {
    TARVEX_ASSERT(d != 0);
    int shift = 0;
    uint64_t d64;
    if ((d >> 64) != 0) {
        shift = numcore::bit_length(d) - 64;
        u128 t = (d >> shift) + ((d >> (shift - 1)) & 1u);
        if ((t >> 64) != 0) {
            t >>= 1;
            ++shift;
        }
        d64 = static_cast<uint64_t>(t);
    } else {
        d64 = static_cast<uint64_t>(d);
    }
    const cvtas_pow10_64 p = pow10_64(k);
    return round_to_binary64(static_cast<u128>(d64) * p.sig, shift + p.bexp - 64, sticky, overflow);
}

// The exact cases, where the result is one or two binary64 operations on exact
// operands; false when the number is not one of them.
[[gnu::always_inline]] inline bool exact_case(const cvtas_decimal &num, int k, uint64_t *bits) {
    // For up to 19 digits, "exact in binary64" is "at most 53 significant bits".
    const bool exact = !num.sticky && num.n <= kHiDigits && numcore::significant_bits(num.hi) <= 53;
    if (!exact) return false;
    const double v = static_cast<double>(num.hi);
    if (k >= -22 && k <= 22) {
        *bits = std::bit_cast<uint64_t>(cvtas_exact_scale(v, k));
        return true;
    }
    if (num.n <= 16 && k > 22 && num.n + k <= 37) {
        // n <= 14 here, so the first product has at most 15 digits.
        const double w = v * cvtas_pten(15 - num.n) * cvtas_pten(k - 15 + num.n);
        *bits = std::bit_cast<uint64_t>(w);
        return true;
    }
    return false;
}

// The bit pattern of the magnitude of a nonzero number: beyond the range zero
// or infinity, then the exact cases, D itself correctly rounded when k is 0,
// and the general case for everything else.
[[gnu::always_inline]] inline uint64_t number_bits(const cvtas_decimal &num, bool *overflow) {
    TARVEX_ASSERT(num.n > 0 && num.n <= kMaxKeptDigits);
    if (num.k + num.n < -323) return 0;
    if (num.k + num.n > 309) {
        *overflow = true;
        return kInfBits;
    }
    const int k = static_cast<int>(num.k);
    uint64_t bits;
    if (exact_case(num, k, &bits)) return bits;
    u128 d = num.hi;
    if (num.n > kHiDigits)
        d = static_cast<u128>(num.hi) * numcore::pow10_u64(num.n - kHiDigits) + num.lo;
    if (k == 0) return round_to_binary64(d, 0, num.sticky, overflow);
    return general_case(d, k, num.sticky, overflow);
}

// The scan and the computation, inline in the full conversion and behind
// entry points of their own.
[[gnu::always_inline]] inline void scan_decimal(const char *text, size_t len, uint32_t options,
                                                int implied_digits, int scale, cvtas_decimal *out) {
    const char *p = text;
    const char *const end = text + len;
    *out = cvtas_decimal{};
    if ((options & kCvtOptSkipSpace) != 0)
        while (p < end && is_space(static_cast<unsigned char>(*p)))
            ++p;
    if (p < end && (*p == '+' || *p == '-')) {
        out->neg = *p == '-';
        out->plus = !out->neg;
        ++p;
    }
    if (p < end && (lower_at(p) == 'i' || lower_at(p) == 'n')) {
        scan_word(p, end, out);
        if (out->kind == kCvtasBadWord) out->end = text;
        return;
    }
    DigitRun run;
    p = scan_digits(p, end, (options & kCvtOptBlankIsZero) != 0, &run);
    int64_t expo = 0;
    bool has_exp = false;
    if (run.any_digit) p = scan_exponent(p, end, options, &expo, &has_exp);
    int64_t k = expo - run.frac_digits + run.dropped;
    if (!run.point) k -= implied_digits;
    if (!has_exp) k -= scale;
    out->hi = run.hi;
    out->lo = run.lo;
    out->k = k;
    out->n = run.kept;
    out->sticky = run.sticky;
    out->end = p;
}

[[gnu::always_inline]] inline uint64_t decimal_to_bits(const cvtas_decimal &num, bool *overflow) {
    const uint64_t sign = num.neg ? kSignBit : 0;
    switch (num.kind) {
    case kCvtasInfWord:
        return kInfBits | sign;
    case kCvtasNanWord:
        return cvtas_globals_bits[num.plus ? kCvtasPlusNan : kCvtasMinusNan];
    case kCvtasBadWord:
        return 0;
    default:
        return (num.n == 0 ? 0 : number_bits(num, overflow)) | sign;
    }
}

// The full rules, for every text.
__attribute__((noinline)) double convert_full(const char *text, size_t len, uint32_t options,
                                              int implied_digits, int scale, const char **end_out,
                                              int *status_out) {
    cvtas_decimal num;
    scan_decimal(text, len, options, implied_digits, scale, &num);
    bool overflow = false;
    const uint64_t bits = decimal_to_bits(num, &overflow);
    int status = kCvtStatusOk;
    if (overflow && (options & kCvtOptReportOverflow) != 0) status = kCvtStatusOverflow;
    if (num.end != text + len) status = kCvtStatusInvalid; // text after a number or word
    if (end_out) *end_out = num.end;
    if (status_out) *status_out = status;
    return std::bit_cast<double>(bits);
}

} // namespace

void cvtas_scan_decimal(const char *text, size_t len, uint32_t options, int implied_digits,
                        int scale, cvtas_decimal *out) {
    scan_decimal(text, len, options, implied_digits, scale, out);
}

uint64_t cvtas_decimal_to_bits(const cvtas_decimal &num, bool *overflow) {
    return decimal_to_bits(num, overflow);
}

double cvtas_a_to_t(const char *text, size_t len, uint32_t options, int implied_digits, int scale,
                    const char **end_out, int *status_out) {
    double v;
    if (cvtas_short_convert(text, len, options, implied_digits, scale, &v)) {
        if (end_out) *end_out = text + len;
        if (status_out) *status_out = kCvtStatusOk;
        return v;
    }
    return convert_full(text, len, options, implied_digits, scale, end_out, status_out);
}

int cvt_text_to_ieee_t_ex(const char *text, size_t len, int scale, int implied_digits,
                          uint32_t options, double *result) {
    if (len == 0) {
        *result = 0.0;
        return 0;
    }
    if (cvtas_short_convert(text, len, options, implied_digits, scale, result)) return 0;
    int status = kCvtStatusOk;
    *result = convert_full(text, len, options, implied_digits, scale, nullptr, &status);
    return status == kCvtStatusOk ? 0 : 1;
}
