// The short path of the decimal conversion (digits and a point, nothing else)
// against the full rules: a text and the same text with an explicit exponent
// (which the short path never takes) give the same bits and status.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "recio/num/cvtas_atof.h"

namespace {

struct Outcome {
    uint64_t bits;
    int status;
    long used;
};

Outcome run(const std::string &text, uint32_t options, int implied, int scale) {
    const char *end = nullptr;
    int status = -1;
    const double v = cvtas_a_to_t(text.data(), text.size(), options, implied, scale, &end, &status);
    return {std::bit_cast<uint64_t>(v), status, static_cast<long>(end - text.data())};
}

// Digits with or without a point: the shapes of coefficients and thresholds
// («0.00325», «-0.69976», «5.», «.5», «0.1»), long runs of leading zeros,
// values near 2^53 and 19 or 20 digits at the limits of the short path.
std::string mantissa(std::mt19937_64 &rng) {
    std::string s;
    switch (rng() % 8) {
    case 0:
        s += '-';
        break;
    case 1:
        s += '+';
        break;
    case 2:
        s += "  \t";
        break;
    default:
        break;
    }
    const int zeros = rng() % 3 == 0 ? static_cast<int>(rng() % 25) : 0;
    const int n = static_cast<int>(rng() % 22);
    std::string digits(static_cast<size_t>(zeros), '0');
    if (rng() % 6 == 0) {
        char b[24];
        const unsigned long long near = (1ull << 53) + (rng() % 64) - 32;
        std::snprintf(b, sizeof b, "%llu", near << (rng() % 11));
        digits += b;
    } else {
        for (int i = 0; i < n; ++i)
            digits += static_cast<char>('0' + rng() % 10);
    }
    if (digits.empty()) digits = "0";
    const unsigned where = static_cast<unsigned>(rng() % (digits.size() + 3));
    if (where <= digits.size()) digits.insert(where, 1, '.');
    return s + digits;
}

TEST(CvtasShortPath, SameAsTheFullRulesBitForBit) {
    std::mt19937_64 rng(11);
    const uint32_t kOptions[] = {kCvtOptsListDirected, kCvtOptSkipSpace | kCvtOptReportOverflow, 0};
    int failures = 0;
    for (long i = 0; i < 2000000 && failures < 20; ++i) {
        const std::string m = mantissa(rng);
        const uint32_t options = kOptions[rng() % 3];
        const int implied = rng() % 4 == 0 ? static_cast<int>(rng() % 61) - 30 : 0;
        const int scale = rng() % 4 == 0 ? static_cast<int>(rng() % 61) - 30 : 0;
        // The scale factor applies to a number without an exponent only, so
        // the full-rules spelling carries it as the exponent.
        const std::string full = m + "e" + std::to_string(-scale);
        if (m[0] == ' ' && (options & kCvtOptSkipSpace) == 0) continue; // invalid either way
        const Outcome a = run(m, options, implied, scale);
        const Outcome b = run(full, options, implied, scale);
        if (a.bits != b.bits || a.status != b.status || a.used != static_cast<long>(m.size()) ||
            b.used != static_cast<long>(full.size())) {
            ++failures;
            ADD_FAILURE() << "«" << m << "» implied " << implied << " scale " << scale
                          << " options " << options << ": " << std::hex << a.bits << " status "
                          << std::dec << a.status << " used " << a.used << "; «" << full
                          << "» gives " << std::hex << b.bits << " status " << std::dec << b.status
                          << " used " << b.used;
        }
    }
}

// Texts the short path must hand on: a blank inside the number counts as 0
// only under its option, and text after the number is invalid.
TEST(CvtasShortPath, LeavesBlanksAndTrailingTextToTheFullRules) {
    struct Row {
        const char *text;
        uint32_t options;
        uint64_t bits;
        int status;
    };
    const Row rows[] = {
        {"1 5", kCvtOptsListDirected, std::bit_cast<uint64_t>(105.0), 0},
        {"1 5", kCvtOptSkipSpace, std::bit_cast<uint64_t>(1.0), kCvtStatusInvalid},
        {"0.5x", kCvtOptsListDirected, std::bit_cast<uint64_t>(0.5), kCvtStatusInvalid},
        {"0.5.", kCvtOptsListDirected, std::bit_cast<uint64_t>(0.5), kCvtStatusInvalid},
        {"-0.000", kCvtOptsListDirected, std::bit_cast<uint64_t>(-0.0), 0},
        {"12345678901234567890", kCvtOptsListDirected,
         std::bit_cast<uint64_t>(12345678901234567890.0), 0},
    };
    for (const Row &r : rows) {
        const Outcome o = run(r.text, r.options, 0, 0);
        EXPECT_EQ(o.bits, r.bits) << r.text;
        EXPECT_EQ(o.status, r.status) << r.text;
    }
}

// Where checks are on, the word load stops at a length outside 1 .. 8 instead
// of reading outside the text.
TEST(CvtasShortPath, WordLoadChecksItsLength) {
#if TARVEX_CHECKS_ON
    const char text[16] = "12345678";
    EXPECT_EQ(cvtas_short::load_upto8(text, 8), 0x3837363534333231u);
    EXPECT_DEATH(cvtas_short::load_upto8(text, 0), "check failed at .*cvtas_atof.h:[0-9]+: n >= 1");
    EXPECT_DEATH(cvtas_short::load_upto8(text, 9), "check failed at .*: n >= 1 && n <= 8");
#else
    GTEST_SKIP() << "checks are off in this build";
#endif
}

} // namespace
