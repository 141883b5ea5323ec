// Fw.d editing against an independent exact reference: glibc's "%#.*f", which
// rounds the exact binary value to nearest with ties to even. Only the layout
// differs (sign of -0.0, the optional leading 0, asterisks), and the expected
// field is derived from the reference text by those rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "recio/num/cvt_to_text.h"

#ifndef __has_feature
#define __has_feature(x) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
constexpr long kScale = 20; // sanitizer builds check a twentieth of the values
#else
constexpr long kScale = 1;
#endif

namespace {

constexpr uint32_t kOptions = kCvtFixed | kCvtMinusZero;

// The field the editor must produce, derived from the reference digits.
std::string expected_field(double x, int w, int d) {
    static char ref[2048];
    int n = std::snprintf(ref, sizeof ref, "%#.*f", d, x);
    std::string s(ref, static_cast<size_t>(n));
    if (x == 0 && std::signbit(x)) s.erase(0, 1); // -0.0 itself shows no sign
    if (static_cast<int>(s.size()) == w + 1 && d > 0) {
        // One character too many: the 0 before the point is optional.
        if (s.compare(0, 2, "0.") == 0)
            s.erase(0, 1);
        else if (s.compare(0, 3, "-0.") == 0)
            s.erase(1, 1);
    }
    if (static_cast<int>(s.size()) > w) return std::string(static_cast<size_t>(w), '*');
    return std::string(static_cast<size_t>(w) - s.size(), ' ') + s;
}

class Differential {
  public:
    Differential(int w, int d) : w_(w), d_(d), buf_(static_cast<size_t>(w)) {}
    void check(double x) {
        ++count_;
        cvt_ieee_t_to_text_ex(&x, w_, d_, kOptions, buf_.data());
        const std::string want = expected_field(x, w_, d_);
        if (std::memcmp(buf_.data(), want.data(), static_cast<size_t>(w_)) != 0 && ++bad_ <= 5) {
            char hex[64];
            std::snprintf(hex, sizeof hex, "%a", x);
            ADD_FAILURE() << "F" << w_ << "." << d_ << " of " << hex << "\n got  ["
                          << std::string(buf_.data(), static_cast<size_t>(w_)) << "]\n want ["
                          << want << "]";
        }
    }
    long count() const { return count_; }
    long bad() const { return bad_; }

  private:
    int w_, d_;
    std::vector<char> buf_;
    long count_ = 0, bad_ = 0;
};

double from_bits(uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// Any finite binary64 value: uniform over the bit patterns, so all magnitudes.
double any_finite(std::mt19937_64 &g) {
    for (;;) {
        const double x = from_bits(g());
        if (std::isfinite(x)) return x;
    }
}

// Values the field can show: a random significand scaled by 2^-45 .. 2^14.
double in_range(std::mt19937_64 &g) {
    const double m = static_cast<double>(g() >> 11) / 9007199254740992.0;
    const double x = std::ldexp(m, static_cast<int>(g() % 60) - 45);
    return (g() & 1) ? -x : x;
}

// An exact tie at the d-th fraction digit: an integer plus an odd multiple of 2^-(d+1).
double tie(std::mt19937_64 &g, int d, uint64_t int_limit) {
    const uint64_t den = uint64_t{1} << (d + 1);
    const uint64_t odd = (g() % (den / 2)) * 2 + 1;
    const double x =
        static_cast<double>(g() % int_limit) + static_cast<double>(odd) / static_cast<double>(den);
    return (g() & 1) ? -x : x;
}

// Decimal-looking values with one more digit than shown, and their neighbours:
// the binary value lies just above or below the decimal tie.
double near_decimal_tie(std::mt19937_64 &g, int d) {
    const double scale = std::pow(10.0, d + 1);
    double x = (static_cast<double>(g() % 100000000) * 10 + 5) / scale;
    switch (g() % 3) {
    case 0:
        x = std::nextafter(x, 0.0);
        break;
    case 1:
        x = std::nextafter(x, 1e300);
        break;
    default:
        break;
    }
    return (g() & 1) ? -x : x;
}

TEST(FeditDifferential, F10_5OverAllMagnitudesTiesAndNearTies) {
    std::mt19937_64 g(20240611);
    Differential f(10, 5);
    const long n = 1200000 / kScale;
    for (long i = 0; i < n; ++i) {
        switch (i % 4) {
        case 0:
            f.check(any_finite(g));
            break;
        case 1:
            f.check(in_range(g));
            break;
        case 2:
            f.check(tie(g, 5, 10000)); // 0.015625, 0.046875 and their kind
            break;
        default:
            f.check(near_decimal_tie(g, 5)); // 0.699765 and its kind
            break;
        }
    }
    EXPECT_EQ(f.bad(), 0) << "of " << f.count();
    EXPECT_GE(f.count() * kScale, 1000000);
}

TEST(FeditDifferential, OtherWidthsAndFractionDigits) {
    std::mt19937_64 g(7);
    const struct {
        int w, d;
        long n;
    } formats[] = {
        {8, 3, 100000},  {12, 7, 100000}, {20, 10, 100000}, {3, 0, 50000},  {40, 5, 100000},
        {30, 20, 50000}, {45, 25, 50000}, {80, 70, 20000},  {400, 0, 5000}, {1100, 1080, 1000},
    };
    for (const auto &fm : formats) {
        SCOPED_TRACE(testing::Message() << "F" << fm.w << "." << fm.d);
        Differential f(fm.w, fm.d);
        const long n = fm.n / kScale + 10;
        for (long i = 0; i < n; ++i) {
            switch (i % 4) {
            case 0:
                f.check(any_finite(g));
                break;
            case 1:
                f.check(in_range(g));
                break;
            case 2:
                f.check(fm.d < 40 ? tie(g, fm.d, 1000) : any_finite(g) * 1e-300);
                break;
            default:
                f.check(fm.d < 15 ? near_decimal_tie(g, fm.d) : std::ldexp(in_range(g), -900));
                break;
            }
        }
        EXPECT_EQ(f.bad(), 0) << "of " << f.count();
    }
}

TEST(FeditDifferential, BoundaryValues) {
    Differential f(10, 5);
    Differential wide(1100, 1074);
    const double values[] = {0.0,
                             -0.0,
                             5e-324,
                             -5e-324,
                             2.2250738585072014e-308,
                             1.7976931348623157e308,
                             -1.7976931348623157e308,
                             0.000005,
                             -0.000005,
                             0.0000050000000000000001,
                             9999.999995,
                             9999.999994999999,
                             -999.999995,
                             0.5,
                             1.0,
                             99999.0,
                             std::ldexp(1.0, 52),
                             std::ldexp(1.0, 53) + 2,
                             std::ldexp(1.0, 64),
                             std::ldexp(1.0, 111),
                             std::ldexp(1.0, -128),
                             std::ldexp(1.0, -127)};
    for (double x : values) {
        f.check(x);
        wide.check(x);
        f.check(std::nextafter(x, 1e308));
        f.check(std::nextafter(x, -1e308));
    }
    EXPECT_EQ(f.bad() + wide.bad(), 0);
}

} // namespace
