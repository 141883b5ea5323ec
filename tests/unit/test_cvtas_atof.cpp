// Tests of the decimal-to-binary64 conversion: fixed results, syntax and positions,
// the constant tables checked with exact integers, and differential runs against strtod.
#include "recio/num/cvtas_atof.h"
#include "recio/num/cvtas_tables.h"

#include <gtest/gtest.h>

#include "support/cpu_test.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "support/sanitized.h"

namespace {

using testsupport::kSanitized;

// Random-case counts: TARVEX_CVT_RANDOM_SCALE multiplies them (for long soak runs).
long random_count(long base) {
    long n = kSanitized ? base / 4 : base;
    if (const char *s = std::getenv("TARVEX_CVT_RANDOM_SCALE")) {
        long f = std::atol(s);
        if (f > 0) n *= f;
    }
    return n;
}

constexpr uint64_t B(double d) {
    return std::bit_cast<uint64_t>(d);
}

// Sets or clears the processor's flush-to-zero mode for a scope.
using FloatMode = cputest::FloatMode;

// True when the processor currently flushes subnormal results (proves the guard works).
bool flushing_now() {
    volatile double smallest_normal = 2.2250738585072014e-308;
    volatile double half = 0.5;
    double r = smallest_normal * half;
    return B(r) == 0;
}

struct Result {
    uint64_t bits;
    int status;
    long end;
};

Result convert(const char *text, size_t len, uint32_t options = kCvtOptsListDirected,
               int implied = 0, int scale = 0) {
    const char *end = nullptr;
    int status = -1;
    double v = cvtas_a_to_t(text, len, options, implied, scale, &end, &status);
    return {B(v), status, end - text};
}

// ---------------------------------------------------------------------------
// Fixed results
// ---------------------------------------------------------------------------

struct Case {
    const char *text;
    uint64_t bits;
    int status;
    long end; // first character not used; -1 for the whole text
};

constexpr uint64_t kPlusNan = 0x7FF8000000000000u;
constexpr uint64_t kMinusNan = 0xFFF8000000000000u;
constexpr uint64_t kPlusInf = 0x7FF0000000000000u;
constexpr uint64_t kMinusInf = 0xFFF0000000000000u;

const Case kCases[] = {
    // Correctly rounded ordinary cases.
    {"0.1", B(0x1.999999999999ap-4), 0, -1},
    {"0.69976", B(0x1.6646f15619115p-1), 0, -1},
    {"1e23", B(0x1.52d02c7e14af6p+76), 0, -1},
    // The general case one unit above and one unit below the correctly rounded value.
    {"1.307912e-29", B(0x1.0946ac76d7cdep-96), 0, -1},
    {"3.458249e-280", B(0x1.91c17ea6ec08ap-929), 0, -1},
    // 2^53 + 1: the tie goes to even; a far-away nonzero digit lifts it above the tie.
    {"9007199254740993", B(0x1p53), 0, -1},
    {"9007199254740993.0000000001", B(0x1p53 + 2), 0, -1},
    // 55 digits just above the halfway point between 1 and the next binary64.
    {"1.00000000000000011102230246251565404236316680908203126", B(1.0), 0, -1},
    // k = 0 with 38 kept digits on an exact tie: the sticky digit decides.
    {"10633823966279328163822077199654060032", B(0x1p123), 0, -1},
    {"10633823966279328163822077199654060032.0", B(0x1p123), 0, -1},
    {"10633823966279328163822077199654060032.5", B(0x1.0000000000001p123), 0, -1},
    {"106338239662793281638220771996540600325e-1", B(0x1.0000000000001p123), 0, -1},
    // Overflow boundary.
    {"1.7976931348623158e308", B(0x1.fffffffffffffp+1023), 0, -1},
    {"1.7976931348623159e308", kPlusInf, 8, -1},
    {"1.8e308", kPlusInf, 8, -1},
    {"1e309", kPlusInf, 8, -1},
    {"-1e309", kMinusInf, 8, -1},
    {"1e99999999999999999999", kPlusInf, 8, -1},
    // Subnormal boundary.
    {"4.9e-324", B(0x1p-1074), 0, -1},
    {"3e-324", B(0x1p-1074), 0, -1},
    {"2.4703282292062327e-324", 0, 0, -1},
    {"1e-324", 0, 0, -1},
    {"2.4703282292062328e-324", B(0x1p-1074), 0, -1},
    {"-2.4703282292062328e-324", B(-0x1p-1074), 0, -1},
    {"1e-400", 0, 0, -1},
    {"-1e-400", 0x8000000000000000u, 0, -1},
    {"2.2250738585072014e-308", B(0x1p-1022), 0, -1},              // smallest normal
    {"2.225073858507201e-308", B(0x0.fffffffffffffp-1022), 0, -1}, // largest subnormal
    // Zeros.
    {"-0", 0x8000000000000000u, 0, -1},
    {"+0.0", 0, 0, -1},
    {"0e999999", 0, 0, -1},
    {"-0.000e-5", 0x8000000000000000u, 0, -1},
    // Special words.
    {"Inf", kPlusInf, 0, -1},
    {"inf", kPlusInf, 0, -1},
    {"INFINITY", kPlusInf, 0, -1},
    {"-Infinity", kMinusInf, 0, -1},
    {"+iNfInItY", kPlusInf, 0, -1},
    {"Infin", 0, 3, 0},
    {"Infix", 0, 3, 0},
    {"In", 0, 3, 0},
    {"-I", 0, 3, 0},
    {"INFINITYX", kPlusInf, 3, 8},
    {"Infx", kPlusInf, 3, 3},
    {"NaN", kMinusNan, 0, -1},
    {"nan", kMinusNan, 0, -1},
    {"-NaN", kMinusNan, 0, -1},
    {"+NaN", kPlusNan, 0, -1},
    {"NaN(12)", kMinusNan, 0, -1},
    {"nan()", kMinusNan, 0, -1},
    {"+nan(q_Z9)", kPlusNan, 0, -1},
    {"NaN(12", kMinusNan, 3, 3},
    {"NaN(1-2)", kMinusNan, 3, 3},
    {"NaN(1)x", kMinusNan, 3, 6},
    {"Na", 0, 3, 0},
    {"Nope", 0, 3, 0},
    // Syntax of a number.
    {"1+5", B(100000.0), 0, -1},
    {"1-5", B(0.00001), 0, -1},
    {"12.5-2", B(0.125), 0, -1},
    {"1.5D+2", B(150.0), 0, -1},
    {"1.5q3", B(1500.0), 0, -1},
    {"1.5E-1", B(0.15), 0, -1},
    {"1.5d0", B(1.5), 0, -1},
    {"1.5Q-0003", B(1.5e-3), 0, -1},
    {"1+5+3", B(100000.0), 3, 3},
    {"1e5+3", B(100000.0), 3, 3},
    {"1E", B(1.0), 0, -1},
    {"1e+", B(1.0), 0, -1},
    {"1+", B(1.0), 3, 1},
    {"+", 0, 0, -1},
    {"-", 0x8000000000000000u, 0, -1},
    {".", 0, 0, -1},
    {"E5", 0, 3, 0},
    {".e5", 0, 3, 1},
    {"1.2.3", B(1.2), 3, 3},
    {"0x10", 0, 3, 1},
    {"abc", 0, 3, 0},
    {".5", B(0.5), 0, -1},
    {"5.", B(5.0), 0, -1},
    {"-5.e-1", B(-0.5), 0, -1},
    {"0.000123", B(0.000123), 0, -1},
    {"1.5e3", B(1500.0), 0, -1},
    {"000001.2500000", B(1.25), 0, -1},
    {" \t\n\v\f\r-2.5", B(-2.5), 0, -1},
    {"  ", 0, 0, -1},
    {"1.5 ", B(1.5), 0, -1}, // a blank is the digit 0
    {"1 5", B(105.0), 0, -1},
    {"1e1 ", B(1e10), 0, -1},
    {"1.5;", B(1.5), 3, 3},
    {"1.5\t", B(1.5), 3, 3},
    // The exact cases: one product or quotient, and the two-step product beyond 10^22.
    {"123456789012345e-22", B(123456789012345e-22), 0, -1},
    {"9007199254740992e22", B(9007199254740992e22), 0, -1},
    {"18014398509481982", B(18014398509481982.0), 0, -1}, // 17 digits, 53 bits
    {"1e36", B(1e36), 0, -1},
    {"12345678901234e23", B(12345678901234e23), 0, -1},
};

class CvtasCases : public ::testing::TestWithParam<bool> {};

TEST_P(CvtasCases, FixedResultsStatusesAndPositions) {
    FloatMode mode(GetParam());
    ASSERT_EQ(flushing_now(), GetParam());
    for (const Case &c : kCases) {
        size_t len = std::strlen(c.text);
        Result r = convert(c.text, len);
        EXPECT_EQ(r.bits, c.bits) << "«" << c.text << "»";
        EXPECT_EQ(r.status, c.status) << "«" << c.text << "»";
        EXPECT_EQ(r.end, c.end < 0 ? static_cast<long>(len) : c.end) << "«" << c.text << "»";
    }
}

INSTANTIATE_TEST_SUITE_P(FlushToZero, CvtasCases, ::testing::Values(false, true),
                         [](const auto &tp) { return tp.param ? "FtzDazOn" : "FtzDazOff"; });

TEST(CvtasAtof, UsesOnlyTheGivenLength) {
    const char text[] = "1.5e3junk";
    Result r = convert(text, 3); // «1.5»
    EXPECT_EQ(r.bits, B(1.5));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.end, 3);
    r = convert("Infinity", 5); // «Infin»
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.bits, 0u);
    r = convert("NaN(1)", 5); // «NaN(1»
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.bits, kMinusNan);
    r = convert("", 0);
    EXPECT_EQ(r.bits, 0u);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.end, 0);
}

TEST(CvtasAtof, TextToIeeeReturnsOneForAnyFailure) {
    double v = 7.0;
    EXPECT_EQ(cvt_text_to_ieee_t_ex("", 0, 0, 0, kCvtOptsListDirected, &v), 0);
    EXPECT_EQ(B(v), 0u);
    v = 7.0;
    EXPECT_EQ(cvt_text_to_ieee_t_ex(nullptr, 0, 0, 0, kCvtOptsListDirected, &v), 0);
    EXPECT_EQ(B(v), 0u);
    EXPECT_EQ(cvt_text_to_ieee_t_ex("0.25", 4, 0, 0, kCvtOptsListDirected, &v), 0);
    EXPECT_EQ(v, 0.25);
    EXPECT_EQ(cvt_text_to_ieee_t_ex("1e400", 5, 0, 0, kCvtOptsListDirected, &v), 1);
    EXPECT_EQ(B(v), kPlusInf);
    EXPECT_EQ(cvt_text_to_ieee_t_ex("2x", 2, 0, 0, kCvtOptsListDirected, &v), 1);
    EXPECT_EQ(v, 2.0);
    EXPECT_EQ(cvt_text_to_ieee_t_ex("1e-400", 6, 0, 0, kCvtOptsListDirected, &v), 0);
    EXPECT_EQ(B(v), 0u);
    EXPECT_EQ(cvt_text_to_ieee_t_ex("-nan", 4, 0, 0, kCvtOptsListDirected, &v), 0);
    EXPECT_EQ(B(v), kMinusNan);
}

TEST(CvtasAtof, OptionBitsAndImpliedDigitsAndScale) {
    const uint32_t all = kCvtOptsListDirected;
    struct OptCase {
        const char *text;
        uint32_t options;
        int implied, scale;
        uint64_t bits;
        int status;
        long end;
    } const cases[] = {
        {"1.5D2", all & ~kCvtOptExpLettersDQ, 0, 0, B(1.5), 3, 3},
        {"1.5q2", all & ~kCvtOptExpLettersDQ, 0, 0, B(1.5), 3, 3},
        {"1.5e2", all & ~kCvtOptExpLettersDQ, 0, 0, B(150.0), 0, 5},
        {"1 5", all & ~kCvtOptBlankIsZero, 0, 0, B(1.0), 3, 1},
        {" 5", all & ~kCvtOptSkipSpace, 0, 0, B(5.0), 0, 2}, // the blank is a zero digit
        {"\t5", all & ~kCvtOptSkipSpace, 0, 0, 0, 3, 0},
        {"1e400", all & ~kCvtOptReportOverflow, 0, 0, kPlusInf, 0, 5},
        {"12345", all, 2, 0, B(123.45), 0, 5},
        {"1.5", all, 2, 0, B(1.5), 0, 3},
        {"-12345e1", all, 3, 0, B(-123.45), 0, 8},
        {"1.5", all, 0, 2, B(0.015), 0, 3},
        {"1.5", all, 0, -2, B(150.0), 0, 3},
        {"1.5e0", all, 0, 2, B(1.5), 0, 5},
    };
    for (const OptCase &c : cases) {
        Result r = convert(c.text, std::strlen(c.text), c.options, c.implied, c.scale);
        EXPECT_EQ(r.bits, c.bits) << c.text << " options " << c.options;
        EXPECT_EQ(r.status, c.status) << c.text << " options " << c.options;
        EXPECT_EQ(r.end, c.end) << c.text << " options " << c.options;
    }
}

// ---------------------------------------------------------------------------
// The constant tables, checked against exact integers
// ---------------------------------------------------------------------------

// Little-endian 32-bit limbs; only what the checks need.
struct Big {
    std::vector<uint32_t> w;
    explicit Big(uint64_t v = 0) {
        w.push_back(static_cast<uint32_t>(v));
        w.push_back(static_cast<uint32_t>(v >> 32));
        trim();
    }
    void trim() {
        while (!w.empty() && w.back() == 0)
            w.pop_back();
    }
    Big &mul(uint32_t m) {
        uint64_t carry = 0;
        for (uint32_t &x : w) {
            uint64_t t = uint64_t{x} * m + carry;
            x = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        if (carry) w.push_back(static_cast<uint32_t>(carry));
        return *this;
    }
    Big &add(uint32_t a) {
        uint64_t carry = a;
        for (size_t i = 0; carry && i < w.size(); ++i) {
            uint64_t t = uint64_t{w[i]} + carry;
            w[i] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        if (carry) w.push_back(static_cast<uint32_t>(carry));
        return *this;
    }
    Big &sub1() { // *this > 0
        for (uint32_t &x : w)
            if (x-- != 0) break;
        trim();
        return *this;
    }
    Big &shl(int n) {
        std::vector<uint32_t> r(static_cast<size_t>(n / 32), 0);
        uint32_t carry = 0;
        int s = n % 32;
        for (uint32_t x : w) {
            r.push_back(s ? (x << s) | carry : x);
            carry = s ? x >> (32 - s) : 0;
        }
        if (carry) r.push_back(carry);
        w = r;
        trim();
        return *this;
    }
    Big &pow10(int n) {
        for (int i = 0; i < n; ++i)
            mul(10);
        return *this;
    }
};

int cmp(const Big &a, const Big &b) {
    if (a.w.size() != b.w.size()) return a.w.size() < b.w.size() ? -1 : 1;
    for (size_t i = a.w.size(); i-- > 0;)
        if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
    return 0;
}

// sig * 2^(bexp - bits) is within half a unit of its last bit from 10^k, and sig has
// its top bit set; on an exact tie (10^23 at 53 bits is one) sig must be even.
::testing::AssertionResult nearest_power(uint64_t sig, int bexp, int bits, int k) {
    if (bits < 64 ? (sig >> (bits - 1)) != 1 : (sig >> 63) != 1)
        return ::testing::AssertionFailure() << "not normalised: 10^" << k;
    // Compare (2 sig -+ 1) * 2^a with 2 * 10^k, a = bexp - bits; for k < 0 both sides
    // are multiplied by 10^-k.
    int a = bexp - bits;
    Big lo(sig), hi(sig), ten(2);
    lo.mul(2).sub1();
    hi.mul(2).add(1);
    if (k >= 0) {
        ten.pow10(k);
    } else {
        lo.pow10(-k);
        hi.pow10(-k);
    }
    if (a >= 0) {
        lo.shl(a);
        hi.shl(a);
    } else {
        ten.shl(-a);
    }
    int below = cmp(lo, ten), above = cmp(ten, hi);
    bool even = (sig & 1u) == 0;
    if ((below < 0 || (below == 0 && even)) && (above < 0 || (above == 0 && even)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not the nearest: 10^" << k;
}

bool exact_power(uint64_t sig, int bexp, int k) { // sig * 2^(bexp-64) == 10^k, k >= 0
    Big lhs(sig), rhs(1);
    rhs.pow10(k);
    int a = bexp - 64;
    if (a >= 0)
        lhs.shl(a);
    else
        rhs.shl(-a);
    return cmp(lhs, rhs) == 0;
}

TEST(CvtasTables, BinaryPowersAreNearestAndExactUpTo22) {
    for (int k = kCvtasPtenMin; k <= kCvtasPtenMax; ++k) {
        const double p = cvtas_pten_t[cvtas_pten_index(k)];
        uint64_t bits = B(p);
        int biased = static_cast<int>(bits >> 52);
        uint64_t sig = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
        ASSERT_TRUE(biased > 0 && biased < 2047) << k;
        EXPECT_TRUE(nearest_power(sig, biased - 1023 + 1, 53, k));
        if (k >= 0 && k <= 22) {
            EXPECT_EQ(p, std::pow(10.0, k)) << k;
        }
    }
}

TEST(CvtasTables, SixtyFourBitPowersAreNearestAndExactUpTo27) {
    for (int k = kCvtasPtenMin; k <= kCvtasPtenMax; ++k) {
        const uint64_t sig = cvtas_pten_64[cvtas_pten_index(k)];
        const int bexp = cvtas_pten_64_bexp[cvtas_pten_index(k)];
        EXPECT_TRUE(nearest_power(sig, bexp, 64, k));
        if (k >= 0 && k <= 27) {
            EXPECT_TRUE(exact_power(sig, bexp, k)) << k;
        }
    }
}

// The coarse exponents grow, so the neighbours of the entry a map picks show
// that it is the one the selection rule wants: for 10^k beyond 10^47 the
// largest h not above k, for 10^k below 10^-47 the smallest t not below -k.
// Either lies at most 27 from k, which the 64-bit table then covers. Every k
// the general case can meet is checked: -361 <= k <= 308.
template <std::size_t N> constexpr bool ascending(const std::array<int, N> &a) {
    for (std::size_t i = 1; i < N; ++i)
        if (a[i - 1] >= a[i]) return false;
    return true;
}
static_assert(ascending(cvtas_huge_pten_64_dexp) && ascending(cvtas_tiny_pten_64_dexp));

constexpr bool huge_map_picks_largest_not_above() {
    const auto &dexp = cvtas_huge_pten_64_dexp;
    for (int k = 48; k <= 308; ++k) {
        const std::size_t i = cvtas_huge_pten_64_map[static_cast<std::size_t>(k)];
        if (i >= dexp.size() || dexp[i] > k || k - dexp[i] > 27) return false;
        if (i + 1 < dexp.size() && dexp[i + 1] <= k) return false;
    }
    return true;
}
static_assert(huge_map_picks_largest_not_above());

constexpr bool tiny_map_picks_smallest_not_below() {
    const auto &dexp = cvtas_tiny_pten_64_dexp;
    for (int k = -361; k <= -48; ++k) {
        const std::size_t i = cvtas_tiny_pten_64_map[static_cast<std::size_t>(-k)];
        if (i >= dexp.size() || dexp[i] < -k || k + dexp[i] > 27) return false;
        if (i > 0 && dexp[i - 1] >= -k) return false;
    }
    return true;
}
static_assert(tiny_map_picks_smallest_not_below());

// The special values are the zeros and infinities of both signs and the
// default quiet NaN with its sign clear and set.
constexpr uint64_t kSignBit = uint64_t{1} << 63;
constexpr uint64_t kQuietNan = B(std::numeric_limits<double>::quiet_NaN());
static_assert(B(cvtas_globals_t[kCvtasPlusZero]) == B(0.0));
static_assert(B(cvtas_globals_t[kCvtasMinusZero]) == B(-0.0));
static_assert(B(cvtas_globals_t[kCvtasPlusNan]) == kQuietNan && (kQuietNan & kSignBit) == 0);
static_assert(B(cvtas_globals_t[kCvtasMinusNan]) == (kQuietNan | kSignBit));
static_assert(B(cvtas_globals_t[kCvtasPlusInf]) == B(std::numeric_limits<double>::infinity()));
static_assert(B(cvtas_globals_t[kCvtasMinusInf]) == B(-std::numeric_limits<double>::infinity()));

// ---------------------------------------------------------------------------
// Differential runs against strtod
// ---------------------------------------------------------------------------

constexpr uint64_t kPow10[20] = {1u,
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

// Two spellings of one number: ours in any syntax the conversion accepts, and the
// same number in the syntax strtod reads.
struct Texts {
    char ours[96];
    int ours_len = 0;
    char ref[96];
    int ref_len = 0;
    void put(char c) { ours[ours_len++] = c; }
    void put_ref(char c) { ref[ref_len++] = c; }
    void both(char c) {
        put(c);
        put_ref(c);
    }
    void finish() { ours[ours_len] = ref[ref_len] = '\0'; }
};

// A number in the exact range: D exact in binary64 with at most 19 digits, no digit
// beyond the 38th, and the power of ten of its last digit between -22 and 22. The
// written exponent and the point move together so that this holds in every spelling.
void exact_range_text(std::mt19937_64 &rng, Texts &t) {
    int n;
    uint64_t d;
    for (;;) {
        n = 1 + static_cast<int>(rng() % 19);
        uint64_t low = kPow10[n - 1], span = kPow10[n] - low;
        d = low + rng() % span;
        int len = 64 - std::countl_zero(d);
        if (len > 53) d &= ~((uint64_t{1} << (len - 53)) - 1); // keep 53 significant bits
        if (d >= low) break;
    }
    int k = static_cast<int>(rng() % 45) - 22;
    char digits[24];
    int nd = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(d));

    switch (rng() % 8) {
    case 0:
        t.put(' ');
        break;
    case 1:
        t.both('-');
        break;
    case 2:
        t.both('+');
        break;
    default:
        break;
    }
    for (int i = static_cast<int>(rng() % 3); i > 0; --i)
        t.both('0');                                                    // leading zeros
    int frac = static_cast<int>(rng() % static_cast<unsigned>(nd + 6)); // digits after point
    if (frac > nd) {
        t.both('.');
        for (int i = nd; i < frac; ++i)
            t.both('0');
        for (int i = 0; i < nd; ++i)
            t.both(digits[i]);
    } else {
        for (int i = 0; i < nd - frac; ++i)
            t.both(digits[i]);
        if (frac > 0 || rng() % 4 == 0) t.both('.');
        for (int i = nd - frac; i < nd; ++i)
            t.both(digits[i]);
    }
    int x = k + frac; // written exponent
    if (x == 0 && rng() % 2 == 0) {
        t.finish();
        return;
    }
    static const char kLetters[] = "eEdDqQ";
    unsigned form = static_cast<unsigned>(rng() % 7);
    t.put_ref('e');
    if (form < 6) t.put(kLetters[form]);
    if (x < 0)
        t.both('-');
    else if (form == 6 || rng() % 2 == 0)
        t.both('+'); // a bare sign is needed when there is no letter
    if (rng() % 4 == 0) t.both('0');
    char ex[8];
    int ne = std::snprintf(ex, sizeof ex, "%d", x < 0 ? -x : x);
    for (int i = 0; i < ne; ++i)
        t.both(ex[i]);
    t.finish();
}

void check_exact_range(bool ftz_daz, long count, uint64_t seed) {
    std::mt19937_64 rng(seed);
    Texts t;
    FloatMode mode(ftz_daz);
    ASSERT_EQ(flushing_now(), ftz_daz);
    long failures = 0;
    for (long i = 0; i < count && failures < 20; ++i) {
        t = Texts();
        exact_range_text(rng, t);
        uint64_t want = B(std::strtod(t.ref, nullptr));
        Result r = convert(t.ours, static_cast<size_t>(t.ours_len));
        if (r.bits != want || r.status != 0 || r.end != t.ours_len) {
            ++failures;
            ADD_FAILURE() << "«" << t.ours << "» gives " << std::hex << r.bits << " status "
                          << std::dec << r.status << " end " << r.end << "; strtod(«" << t.ref
                          << "») gives " << std::hex << want;
        }
    }
}

TEST(CvtasDifferential, ExactRangeBitForBit) {
    check_exact_range(false, random_count(1500000), 1);
}

TEST(CvtasDifferential, ExactRangeBitForBitWithFlushToZero) {
    check_exact_range(true, random_count(1500000), 2);
}

// Random digits with random exponents anywhere in the range, subnormals and overflow
// included: within one unit of strtod's correctly rounded result, the same bits with
// flush-to-zero on, and status 8 exactly when the result is infinite.
TEST(CvtasDifferential, ElsewhereWithinOneUnit) {
    std::mt19937_64 rng(3);
    const long count = random_count(600000);
    long differing = 0, failures = 0;
    char ours[96], ref[96];
    for (long i = 0; i < count && failures < 20; ++i) {
        int nd = (rng() % 4 == 0) ? 1 + static_cast<int>(rng() % 45) : 17;
        int p = 0;
        if (rng() % 2) ours[p++] = '-';
        ours[p++] = static_cast<char>('1' + rng() % 9);
        ours[p++] = '.';
        for (int j = 1; j < nd; ++j)
            ours[p++] = static_cast<char>('0' + rng() % 10);
        int x;
        switch (rng() % 4) {
        case 0:
            x = -330 + static_cast<int>(rng() % 25);
            break; // subnormal and below
        case 1:
            x = 300 + static_cast<int>(rng() % 12);
            break; // near overflow
        default:
            x = -310 + static_cast<int>(rng() % 620);
            break;
        }
        p += std::snprintf(ours + p, sizeof ours - static_cast<size_t>(p), "e%d", x);
        std::memcpy(ref, ours, static_cast<size_t>(p) + 1);

        uint64_t want = B(std::strtod(ref, nullptr));
        Result r = convert(ours, static_cast<size_t>(p));
        Result r_ftz;
        {
            FloatMode mode(true);
            r_ftz = convert(ours, static_cast<size_t>(p));
        }
        uint64_t diff = r.bits > want ? r.bits - want : want - r.bits;
        bool inf = (r.bits & ~(uint64_t{1} << 63)) == kPlusInf;
        bool bad = diff > 1 || r.status != (inf ? 8 : 0) || r.end != p || r_ftz.bits != r.bits ||
                   r_ftz.status != r.status;
        differing += diff != 0;
        if (bad) {
            ++failures;
            ADD_FAILURE() << "«" << ours << "» gives " << std::hex << r.bits << " (with FTZ "
                          << r_ftz.bits << ") status " << std::dec << r.status << "; strtod gives "
                          << std::hex << want;
        }
    }
    // The 64-bit powers of ten are off by one unit only rarely; a fault that is
    // always one unit off would still be within one unit.
    EXPECT_LT(differing, count / 1000) << differing << " of " << count << " differ";
}

} // namespace
