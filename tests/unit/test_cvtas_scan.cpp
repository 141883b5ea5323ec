// The two halves of the decimal conversion on their own: what the scan finds in
// a text (D, n, k, the sticky digit, the sign, the kind and the end), and the
// computation from a number given directly, without any text.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "recio/num/cvtas_atof.h"

namespace {

// One call of cvtas_scan_decimal and what it must leave behind: the first four fields are its
// arguments, the rest the fields of the result.
struct ScanRow {
    const char *text;
    uint32_t options;
    int implied, scale;
    uint64_t hi, lo;
    // Counts the kept digits over hi and lo together, after leading zeros are dropped, so a zero
    // has n = 0 whatever its exponent.
    int n;
    // For "1.5e3" the digits are 15 with one of them after the point, so k = 3 - 1 = 2 and the
    // value is 15 * 10^2.
    int64_t k;
    // sticky records that a nonzero digit was dropped behind the 38 kept ones: the 40-digit text
    // ending in 00 leaves it false, the one ending in 01 sets it, and k is 2 for both.
    bool sticky, neg;
    uint8_t kind;
    long end; // characters used
};

TEST(CvtasScan, FindsDigitsExponentAndEnd) {
    constexpr uint32_t kList = kCvtOptsListDirected;
    // The options decide where a number ends. "1.5q3" gives k = 2 over 5 characters with the
    // list-directed options, but stops before the q with kCvtOptSkipSpace alone, giving k = -1
    // over 3. An exponent may also start with a bare sign: "  -12.5-2" has k = -2 - 1 = -3, and
    // its 9 characters include the two leading blanks.
    const ScanRow rows[] = {
        // Leading zeros before and after the point are dropped; k is the power
        // of ten of the last kept digit.
        {"0.000123", kList, 0, 0, 123, 0, 3, -6, false, false, kCvtasNumber, 8},
        {"1.5e3", kList, 0, 0, 15, 0, 2, 2, false, false, kCvtasNumber, 5},
        {"  -12.5-2", kList, 0, 0, 125, 0, 3, -3, false, true, kCvtasNumber, 9},
        {"1.5q3", kList, 0, 0, 15, 0, 2, 2, false, false, kCvtasNumber, 5},
        {"1.5q3", kCvtOptSkipSpace, 0, 0, 15, 0, 2, -1, false, false, kCvtasNumber, 3},
        {"1E", kList, 0, 0, 1, 0, 1, 0, false, false, kCvtasNumber, 2},
        {"1 5", kList, 0, 0, 105, 0, 3, 0, false, false, kCvtasNumber, 3},
        {"1 5", kCvtOptSkipSpace, 0, 0, 1, 0, 1, 0, false, false, kCvtasNumber, 1},
        {"1e5+3", kList, 0, 0, 1, 0, 1, 5, false, false, kCvtasNumber, 3},
        // 20 digits: 19 in hi, the rest in lo; beyond 38 only the sticky digit.
        {"12345678901234567890", kList, 0, 0, 1234567890123456789u, 0, 20, 0, false, false,
         kCvtasNumber, 20},
        {"1234567890123456789012345678901234567800", kList, 0, 0, 1234567890123456789u,
         123456789012345678u, 38, 2, false, false, kCvtasNumber, 40},
        {"1234567890123456789012345678901234567801", kList, 0, 0, 1234567890123456789u,
         123456789012345678u, 38, 2, true, false, kCvtasNumber, 40},
        // Implied digits count only without a point, the scale only without an
        // exponent.
        {"125", kList, 2, 0, 125, 0, 3, -2, false, false, kCvtasNumber, 3},
        {"1.25", kList, 2, 0, 125, 0, 3, -2, false, false, kCvtasNumber, 4},
        {"125", kList, 0, 3, 125, 0, 3, -3, false, false, kCvtasNumber, 3},
        {"125e0", kList, 0, 3, 125, 0, 3, 0, false, false, kCvtasNumber, 5},
        // Zeros and numbers without digits.
        {"-0", kList, 0, 0, 0, 0, 0, 0, false, true, kCvtasNumber, 2},
        {"0e999999", kList, 0, 0, 0, 0, 0, 999999, false, false, kCvtasNumber, 8},
        {"+.", kList, 0, 0, 0, 0, 0, 0, false, false, kCvtasNumber, 2},
        // Words: a proper prefix uses nothing; an open parenthesis ends the NaN.
        {"-Infinity", kList, 0, 0, 0, 0, 0, 0, false, true, kCvtasInfWord, 9},
        {"INFINITYX", kList, 0, 0, 0, 0, 0, 0, false, false, kCvtasInfWord, 8},
        {"Infin", kList, 0, 0, 0, 0, 0, 0, false, false, kCvtasBadWord, 0},
        {"nan(a_1)", kList, 0, 0, 0, 0, 0, 0, false, false, kCvtasNanWord, 8},
        {"NaN(12", kList, 0, 0, 0, 0, 0, 0, false, false, kCvtasNanWord, 3},
    };
    for (const ScanRow &r : rows) {
        SCOPED_TRACE(std::string("«") + r.text + "» options " + std::to_string(r.options));
        // num.end points into the buffer that was scanned, so the copy must outlive the call and
        // the offset must be taken from this same string.
        const std::string text = r.text;
        cvtas_decimal num;
        cvtas_scan_decimal(text.data(), text.size(), r.options, r.implied, r.scale, &num);
        EXPECT_EQ(num.kind, r.kind);
        EXPECT_EQ(num.end - text.data(), r.end);
        EXPECT_EQ(num.neg, r.neg);
        // For a word the digits and exponent have no meaning and the zeros in its row are fillers,
        // so the comparison ends with kind, end and sign.
        if (r.kind != kCvtasNumber) continue;
        EXPECT_EQ(num.hi, r.hi);
        EXPECT_EQ(num.lo, r.lo);
        EXPECT_EQ(num.n, r.n);
        EXPECT_EQ(num.k, r.k);
        EXPECT_EQ(num.sticky, r.sticky);
    }
}

// Builds a scan result by hand with the value hi * 10^k. lo is not filled, so the digits must fit
// in hi, and n must be their true count, such as 7 for 1307912.
cvtas_decimal number(uint64_t hi, int n, int64_t k, bool sticky = false, bool neg = false) {
    cvtas_decimal num{};
    num.hi = hi;
    num.n = n;
    num.k = k;
    num.sticky = sticky;
    num.neg = neg;
    num.kind = kCvtasNumber;
    return num;
}

TEST(CvtasCompute, FromANumberWithoutText) {
    struct Row {
        const char *what;
        cvtas_decimal num;
        uint64_t bits;
        bool overflow;
    };
    // The edges in numbers: 9007199254740993 is halfway between 2^53 and 2^53 + 2, so it goes to
    // the even 2^53, while a sticky digit puts it above the half and gives the next pattern. The
    // smallest subnormal is about 4.94e-324, so 4.9e-324 rounds to it and 1e-324, below its half
    // of about 2.47e-324, becomes zero.
    const Row rows[] = {
        {"exact case", number(1, 1, -1), 0x3FB999999999999Au, false},
        {"exact case, two products", number(1, 1, 23), 0x44B52D02C7E14AF6u, false},
        {"general case one unit above", number(1307912, 7, -35), 0x39F0946AC76D7CDEu, false},
        {"general case one unit below", number(3458249, 7, -286), 0x05E91C17EA6EC08Au, false},
        {"2^53 + 1 ties to even", number(9007199254740993u, 16, 0), 0x4340000000000000u, false},
        {"2^53 + 1 and a sticky digit", number(9007199254740993u, 16, 0, true), 0x4340000000000001u,
         false},
        {"smallest subnormal", number(49, 2, -325), 1u, false},
        {"below half the smallest subnormal", number(1, 1, -324), 0u, false},
        {"just above half the smallest subnormal", number(24703282292062328u, 17, -340), 1u, false},
        {"just below half the smallest subnormal", number(24703282292062327u, 17, -340), 0u, false},
        {"beyond the range", number(1, 1, 309), 0x7FF0000000000000u, true},
        {"largest finite", number(17976931348623158u, 17, 292), 0x7FEFFFFFFFFFFFFFu, false},
        {"rounds up to infinity", number(17976931348623159u, 17, 292), 0x7FF0000000000000u, true},
        {"negative zero", number(0, 0, 0, false, true), 0x8000000000000000u, false},
        {"negative", number(5, 1, -1, false, true), 0xBFE0000000000000u, false},
    };
    for (const Row &r : rows) {
        // Reset for each row, so that an overflow reported for one number cannot pass for the
        // result of the next.
        bool overflow = false;
        EXPECT_EQ(cvtas_decimal_to_bits(r.num, &overflow), r.bits) << r.what;
        EXPECT_EQ(overflow, r.overflow) << r.what;
    }
    cvtas_decimal word{};
    word.kind = kCvtasNanWord;
    // For a NaN it is plus that chooses the sign bit: set, the pattern starts with 7FF8, and
    // clear, with FFF8.
    word.plus = true;
    bool overflow = false;
    EXPECT_EQ(cvtas_decimal_to_bits(word, &overflow), 0x7FF8000000000000u);
    word.plus = false;
    EXPECT_EQ(cvtas_decimal_to_bits(word, &overflow), 0xFFF8000000000000u);
    word.kind = kCvtasInfWord;
    word.neg = true;
    EXPECT_EQ(cvtas_decimal_to_bits(word, &overflow), 0xFFF0000000000000u);
    // neg is still set from the infinity above, yet a bad word must give all bits zero and not
    // negative zero.
    word.kind = kCvtasBadWord;
    EXPECT_EQ(cvtas_decimal_to_bits(word, &overflow), 0u);
    // The four word conversions share this flag, so one check at the end covers them: an infinity
    // that was spelled out is no overflow.
    EXPECT_FALSE(overflow);
}

} // namespace
