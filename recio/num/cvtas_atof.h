// Decimal text to binary64: the real-number conversion behind free-form input.
// Results are fixed bit for bit, including where the general case is one unit off.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "recio/check.h"
#include "recio/num/cvtas_tables.h"
#include "recio/num/num_core.h"
#include "platform/cpu.h" // the byte order of the word scans

// Status of a conversion; any nonzero status is a failure, the value is still delivered.
enum : int { kCvtStatusOk = 0, kCvtStatusInvalid = 3, kCvtStatusOverflow = 8 };

// Options word of a conversion.
enum : uint32_t {
    kCvtOptSkipSpace = 1u << 0,      // skip leading tab, LF, VT, FF, CR and blank
    kCvtOptBlankIsZero = 1u << 1,    // a blank inside the number is the digit 0
    kCvtOptExpLettersDQ = 1u << 2,   // D and Q are exponent letters beside E
    kCvtOptReportOverflow = 1u << 3, // an infinite result from finite text is status 8
    // Round to nearest, ties to even, is the value 0 of the rounding field (bits 4-5).
    // The other rounding modes and the three bits after them are reserved: no caller
    // sets them and the conversion ignores them.
    kCvtOptRoundMask = 3u << 4,
    kCvtOptRoundNearest = 0u << 4,
    kCvtOptReportUnderflow = 1u << 6,
    kCvtOptFlushSubnormal = 1u << 7,
    kCvtOptDecimalComma = 1u << 8,
};
// What free-form input passes: underflow is not reported and subnormals are kept.
constexpr uint32_t kCvtOptsListDirected = kCvtOptSkipSpace | kCvtOptBlankIsZero |
                                          kCvtOptExpLettersDQ | kCvtOptRoundNearest |
                                          kCvtOptReportOverflow;

// Converts text[0 .. len). implied_digits counts implied fraction digits of a number
// written without a point; scale is the scale factor, applied to a number written
// without an exponent (the value is divided by 10^scale). *end_out receives the first
// character not used and *status_out the status (either may be null).
double cvtas_a_to_t(const char *text, size_t len, uint32_t options, int implied_digits, int scale,
                    const char **end_out, int *status_out);

// Stores the value of text[0 .. len) in *result; returns 0 on status 0, 1 otherwise.
// An empty text is +0 and success.
int cvt_text_to_ieee_t_ex(const char *text, size_t len, int scale, int implied_digits,
                          uint32_t options, double *result);

// What the scan of a text finds, before any arithmetic: a number D x 10^k, D the
// integer of its n kept significant digits (at most 38; leading zeros dropped,
// the digits after the 38th only leave the sticky flag), or a special word.
// k already holds the exponent, the digits after the point, the dropped
// digits, the implied digits and the scale factor.
enum : uint8_t {
    kCvtasNumber = 0,
    kCvtasInfWord = 1, // INF or INFINITY
    kCvtasNanWord = 2, // NAN, with or without its parenthesis
    kCvtasBadWord = 3, // a word that stops inside INF, INFINITY or NAN
};
struct cvtas_decimal {
    uint64_t hi;     // the first 19 kept digits
    uint64_t lo;     // the kept digits after the 19th (n > 19)
    int64_t k;       // power of ten of the last kept digit
    int n;           // kept digits; 0 for a zero
    bool neg;        // a minus sign
    bool plus;       // a plus sign (the NaN of "+NAN" has its sign bit clear)
    bool sticky;     // a nonzero digit after the 38th
    uint8_t kind;    // kCvtas*
    const char *end; // the first character not used; the start of the text for kCvtasBadWord
};

// The scan: fills *out from text[0 .. len) under the options (white space, blanks
// as zeros, exponent letters), the implied digits and the scale factor.
void cvtas_scan_decimal(const char *text, size_t len, uint32_t options, int implied_digits,
                        int scale, cvtas_decimal *out);

// The computation: the bit pattern of the binary64 value of a scanned text, with
// *overflow set when a finite text gives an infinity.
uint64_t cvtas_decimal_to_bits(const cvtas_decimal &num, bool *overflow);

namespace cvtas_short {

// Up to 8 bytes of text as a little-endian word, zero above the n-th byte
// (1 <= n <= 8); reads only text[0 .. n), with two overlapping loads.
[[gnu::always_inline]] inline uint64_t load_upto8(const char *p, size_t n) {
    TARVEX_ASSERT(n >= 1 && n <= 8);
    if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        return a | (uint64_t{b} << (8 * (n - 4)));
    }
    const uint64_t a = static_cast<unsigned char>(p[0]);
    const uint64_t b = static_cast<unsigned char>(p[n >> 1]);
    const uint64_t c = static_cast<unsigned char>(p[n - 1]);
    return a | (b << (8 * (n >> 1))) | (c << (8 * (n - 1)));
}

// The value of up to 8 digit characters, first character most significant,
// in the low `count` bytes of w (1 <= count <= 8): pairs, then quadruples, then
// all eight, by multiplication.
[[gnu::always_inline]] inline uint64_t eight_digits(uint64_t w, size_t count) {
    TARVEX_ASSERT(count >= 1 && count <= 8);
    uint64_t v = (w << (8 * (8 - count))) & 0x0F0F0F0F0F0F0F0Full; // zeros in front
    v = v * 10 + (v >> 8); // byte 2j: the pair of digits 2j, 2j+1
    constexpr uint64_t kLanes = 0x000000FF000000FFull;
    constexpr uint64_t kMul1 = 100 + (uint64_t{1000000} << 32);
    constexpr uint64_t kMul2 = 1 + (uint64_t{10000} << 32);
    return (((v & kLanes) * kMul1) + (((v >> 16) & kLanes) * kMul2)) >> 32;
}

// What the scan of a short text finds: its digits as one integer D (leading
// zeros included, which add nothing) and the count of digits after the point.
struct ShortDigits {
    uint64_t d;
    int64_t frac; // -1 without a point
};

// The scan of the short path: [p, end) holds 1 to 16 characters, all digits
// but at most one point, and D is exact in binary64. Anything else returns
// false. Texts of up to 8 characters (coefficients, thresholds) are checked
// and converted 8 bytes at a time.
[[gnu::always_inline]] inline bool scan_short(const char *p, const char *end, ShortDigits *out) {
    const size_t n = static_cast<size_t>(end - p);
    // Empty, or long: a text of 17 or more digits is rarely exact, and would
    // only be read twice.
    if (n - 1 >= 16) return false;
    uint64_t d = 0;
    int64_t frac = -1;
    if (n <= 8) {
        uint64_t w = load_upto8(p, n);
        // High bit of each byte that is not a digit: the digits become 0..9
        // and stay below 0x80 after adding 0x76 (the low 7 bits only, so no
        // carry crosses bytes); everything else, the point included, reaches it.
        const uint64_t t = w ^ 0x3030303030303030ull;
        uint64_t other =
            (((t & 0x7F7F7F7F7F7F7F7Full) + 0x7676767676767676ull) | t) & 0x8080808080808080ull;
        if (n < 8) other &= (uint64_t{1} << (8 * n)) - 1;
        size_t count = n;
        if (other != 0) {
            if ((other & (other - 1)) != 0) return false; // two characters that are not digits
            const size_t i = static_cast<size_t>(std::countr_zero(other)) >> 3;
            if (p[i] != '.' || n == 1) return false;
            const uint64_t below = (uint64_t{1} << (8 * i)) - 1;
            w = (w & below) | ((w >> 8) & ~below); // the point taken out
            count = n - 1;
            frac = static_cast<int64_t>(n - 1 - i);
        }
        d = eight_digits(w, count);
    } else {
        const char *point = nullptr;
        for (const char *q = p; q < end; ++q) {
            const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(*q)) - '0';
            if (digit <= 9u) {
                d = d * 10 + digit;
            } else if (*q == '.' && point == nullptr) {
                point = q;
            } else {
                return false;
            }
        }
        if (point) frac = end - point - 1;
        if (d != 0 && numcore::significant_bits(d) > 53) return false;
    }
    out->d = d;
    out->frac = frac;
    return true;
}

} // namespace cvtas_short

// D x 10^k for D exact in binary64 and -22 <= k <= 22: one binary64 operation
// on exact operands, so the result is correctly rounded.
[[gnu::always_inline]] inline double cvtas_exact_scale(double d, int64_t k) {
    TARVEX_ASSERT(k >= -22 && k <= 22);
    return k >= 0 ? d * cvtas_pten(k) : d / cvtas_pten(-k);
}

namespace cvtas_short {

// The usual text, digits with at most one point and nothing after them, of at
// most 16 characters and in the exact range (D exact in binary64, -22 <= k <= 22),
// in one pass without the bookkeeping of leading zeros, dropped digits and the
// exponent, which cannot matter there: leading zeros add nothing to D, so D
// and k are those of the full rules, and so is the one binary64 operation.
// Anything else returns false and is left to the full rules.
[[gnu::always_inline]] inline bool fast_exact(const char *p, const char *end, int implied_digits,
                                              int scale, double *out) {
    ShortDigits s;
    if (!scan_short(p, end, &s)) return false;
    if (s.d == 0) {
        *out = 0.0;
        return true;
    }
    const int64_t k = (s.frac >= 0 ? -s.frac : -int64_t{implied_digits}) - scale;
    if (k < -22 || k > 22) return false;
    // d < 10^16: a signed convert
    *out = cvtas_exact_scale(static_cast<double>(static_cast<int64_t>(s.d)), k);
    return true;
}

} // namespace cvtas_short

// The short path of the conversion: a text of digits with at most one point
// (after the white space and the sign the options allow), in the exact range.
// Returns true with its value, which is the value cvtas_a_to_t gives; false
// leaves the text to cvtas_a_to_t (or cvt_text_to_ieee_t_ex). Inline, so that
// a caller converting value after value pays no call for the usual number.
[[gnu::always_inline]] inline bool cvtas_short_convert(const char *text, size_t len,
                                                       uint32_t options, int implied_digits,
                                                       int scale, double *out) {
    const char *p = text;
    const char *const end = text + len;
    if ((options & kCvtOptSkipSpace) != 0)
        while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
            ++p;
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) {
        neg = *p == '-';
        ++p;
    }
    if (!cvtas_short::fast_exact(p, end, implied_digits, scale, out)) return false;
    if (neg) *out = -*out; // exact; -0.0 for a zero, as the full rules give
    return true;
}
