// Decimal text to binary64: syntax scan, the exact binary64 cases, and the general case
// with 64-bit powers of ten and one exact 128-bit product.
#include "recio/cvtas_atof.h"

#include <bit>

#include "recio/cvtas_tables.h"

namespace {

using u128 = cvtas_detail::u128;

constexpr uint64_t kPow10U64[20] = {1u,
                                    10u,
                                    100u,
                                    1000u,
                                    10000u,
                                    100000u,
                                    1000000u,
                                    10000000u,
                                    100000000u,
                                    1000000000u,
                                    10000000000u,
                                    100000000000u,
                                    1000000000000u,
                                    10000000000000u,
                                    100000000000000u,
                                    1000000000000000u,
                                    10000000000000000u,
                                    100000000000000000u,
                                    1000000000000000000u,
                                    10000000000000000000u};

constexpr int kMaxKeptDigits = 38;           // 10^38 - 1 still fits in 128 bits
constexpr int64_t kExponentCap = 1000000000; // far beyond every range limit
constexpr uint64_t kSignBit = uint64_t{1} << 63;
constexpr uint64_t kInfBits = 0x7FF0000000000000u;

inline bool is_space(unsigned c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline int bitlen128(u128 x) {
    uint64_t hi = static_cast<uint64_t>(x >> 64);
    if (hi != 0) return 128 - std::countl_zero(hi);
    return 64 - std::countl_zero(static_cast<uint64_t>(x));
}

// Rounds mant * 2^q (mant nonzero) to the binary64 bit pattern, to nearest with ties to
// even, at bit 53 or at the subnormal position; `sticky` stands for a value slightly
// above mant. The result is built from integers only, so flush-to-zero cannot touch it.
uint64_t round_to_binary64(u128 mant, int q, bool sticky, bool *overflow) {
    const int len = bitlen128(mant);
    int r = len - 53; // bits to drop
    if (r < -1074 - q) r = -1074 - q;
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
    uint64_t bits = (static_cast<uint64_t>(q + r + 1074) << 52) + m;
    if (bits >= kInfBits) {
        *overflow = true;
        return kInfBits;
    }
    return bits;
}

struct Pow10_64 {
    uint64_t sig; // top bit set
    int bexp;     // value = sig * 2^(bexp - 64)
};

// P(k) for -361 <= k <= 308: beyond +-47 a coarse power times an exact 10^j
// (0 <= j <= 27, exact in the 64-bit table), the product rounded half up to 64 bits.
inline Pow10_64 pow10_64(int k) {
    if (k >= kCvtasPtenMin && k <= kCvtasPtenMax)
        return {cvtas_pten_64[k + 47], cvtas_pten_64_bexp[k + 47]};
    uint64_t base;
    int bexp, j;
    if (k > 0) {
        int i = cvtas_huge_pten_64_map[k];
        base = cvtas_huge_pten_64[i];
        bexp = cvtas_huge_pten_64_bexp[i];
        j = k - cvtas_huge_pten_64_dexp[i];
    } else {
        int i = cvtas_tiny_pten_64_map[-k];
        base = cvtas_tiny_pten_64[i];
        bexp = cvtas_tiny_pten_64_bexp[i];
        j = k + cvtas_tiny_pten_64_dexp[i];
    }
    u128 prod = static_cast<u128>(base) * cvtas_pten_64[j + 47];
    int e = bexp + cvtas_pten_64_bexp[j + 47];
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
    int shift = 0;
    uint64_t d64;
    if ((d >> 64) != 0) {
        shift = bitlen128(d) - 64;
        u128 t = (d >> shift) + ((d >> (shift - 1)) & 1u);
        if ((t >> 64) != 0) {
            t >>= 1;
            ++shift;
        }
        d64 = static_cast<uint64_t>(t);
    } else {
        d64 = static_cast<uint64_t>(d);
    }
    Pow10_64 p = pow10_64(k);
    return round_to_binary64(static_cast<u128>(d64) * p.sig, shift + p.bexp - 64, sticky, overflow);
}

inline bool word_at(const char *p, const char *end, const char *lower, int n) {
    if (end - p < n) return false;
    for (int i = 0; i < n; ++i)
        if ((static_cast<unsigned char>(p[i]) | 0x20u) != static_cast<unsigned char>(lower[i]))
            return false;
    return true;
}

inline bool is_nan_tail_char(unsigned c) {
    return (c - '0') <= 9u || ((c | 0x20u) - 'a') <= 25u || c == '_';
}

// The full rules, for every text.
__attribute__((noinline)) double convert_full(const char *text, size_t len, uint32_t options,
                                              int implied_digits, int scale, const char **end_out,
                                              int *status_out) {
    const char *p = text;
    const char *const end = text + len;
    int status = kCvtStatusOk;
    uint64_t bits;

    if ((options & kCvtOptSkipSpace) != 0)
        while (p < end && is_space(static_cast<unsigned char>(*p)))
            ++p;
    bool neg = false, plus = false;
    if (p < end && (*p == '+' || *p == '-')) {
        neg = *p == '-';
        plus = !neg;
        ++p;
    }
    const unsigned first = p < end ? (static_cast<unsigned char>(*p) | 0x20u) : 0u;

    if (first == 'i' || first == 'n') {
        // A word that stops inside INF, INFINITY or NAN converts nothing.
        bool ok = true;
        if (first == 'i') {
            ok = word_at(p, end, "inf", 3);
            if (ok) {
                p += 3;
                if (p < end && (static_cast<unsigned char>(*p) | 0x20u) == 'i') {
                    ok = word_at(p, end, "inity", 5);
                    p += 5;
                }
            }
            bits = kInfBits | (neg ? kSignBit : 0);
        } else {
            ok = word_at(p, end, "nan", 3);
            p += 3;
            bits = cvtas_globals_bits[plus ? kCvtasPlusNan : kCvtasMinusNan];
            if (ok && p < end && *p == '(') {
                const char *q = p + 1;
                while (q < end && is_nan_tail_char(static_cast<unsigned char>(*q)))
                    ++q;
                if (q < end && *q == ')') {
                    p = q + 1;
                } else {
                    status = kCvtStatusInvalid; // the NaN, ending before the "("
                    if (end_out) *end_out = p;
                    if (status_out) *status_out = status;
                    return std::bit_cast<double>(bits);
                }
            }
        }
        if (!ok) {
            if (end_out) *end_out = text;
            if (status_out) *status_out = kCvtStatusInvalid;
            return 0.0;
        }
    } else {
        const bool blank_zero = (options & kCvtOptBlankIsZero) != 0;
        uint64_t hi = 0, lo = 0; // the first 19 kept digits, then up to 19 more
        int kept = 0;
        int64_t frac_digits = 0, dropped = 0;
        bool sticky = false, point = false, any_digit = false;
        for (; p < end; ++p) {
            unsigned c = static_cast<unsigned char>(*p);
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
            if (kept < 19) {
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

        // Exponent: a letter with an optional sign and digits (none counts as 0), or a
        // sign directly followed by a digit.
        int64_t expo = 0;
        bool has_exp = false;
        if (any_digit && p < end) {
            unsigned c = static_cast<unsigned char>(*p) | 0x20u;
            auto digit_at = [&](const char *q) {
                return q < end &&
                       (static_cast<unsigned>(static_cast<unsigned char>(*q) - '0') <= 9u ||
                        (*q == ' ' && blank_zero));
            };
            bool letter =
                c == 'e' || ((options & kCvtOptExpLettersDQ) != 0 && (c == 'd' || c == 'q'));
            bool bare_sign = (*p == '+' || *p == '-') && digit_at(p + 1);
            if (letter || bare_sign) {
                has_exp = true;
                if (letter) ++p;
                bool exp_neg = false;
                if (p < end && (*p == '+' || *p == '-')) {
                    exp_neg = *p == '-';
                    ++p;
                }
                for (; digit_at(p); ++p) {
                    unsigned d = *p == ' ' ? 0u : static_cast<unsigned>(*p - '0');
                    if (expo < kExponentCap) expo = expo * 10 + d;
                }
                if (exp_neg) expo = -expo;
            }
        }

        if (kept == 0) {
            bits = neg ? kSignBit : 0;
        } else {
            int64_t k = expo - frac_digits + dropped;
            if (!point) k -= implied_digits;
            if (!has_exp) k -= scale;
            u128 d = hi;
            if (kept > 19) d = static_cast<u128>(hi) * kPow10U64[kept - 19] + lo;
            bool overflow = false;
            if (k + kept < -323) {
                bits = 0;
            } else if (k + kept > 309) {
                bits = kInfBits;
                overflow = true;
            } else {
                const int kk = static_cast<int>(k);
                // For up to 19 digits, "exact in binary64" is "at most 53 significant bits".
                const bool exact =
                    kept <= 19 && 64 - std::countl_zero(hi) - std::countr_zero(hi) <= 53;
                if (!sticky && exact && kk >= -22 && kk <= 22) {
                    double v = static_cast<double>(hi);
                    v = kk >= 0 ? v * cvtas_pten_t[kk + 47] : v / cvtas_pten_t[-kk + 47];
                    bits = std::bit_cast<uint64_t>(v);
                } else if (!sticky && exact && kept <= 16 && kk > 22 && kept + kk <= 37) {
                    // kept <= 14 here, so the first product has at most 15 digits.
                    double v = static_cast<double>(hi) * cvtas_pten_t[15 - kept + 47];
                    v *= cvtas_pten_t[kk - 15 + kept + 47];
                    bits = std::bit_cast<uint64_t>(v);
                } else if (kk == 0) {
                    bits = round_to_binary64(d, 0, sticky, &overflow);
                } else {
                    bits = general_case(d, kk, sticky, &overflow);
                }
            }
            if (overflow && (options & kCvtOptReportOverflow) != 0) status = kCvtStatusOverflow;
            if (neg) bits |= kSignBit;
        }
    }

    if (p != end) status = kCvtStatusInvalid; // text after a complete number or word
    if (end_out) *end_out = p;
    if (status_out) *status_out = status;
    return std::bit_cast<double>(bits);
}

} // namespace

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
