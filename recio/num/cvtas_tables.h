// Constant tables of the decimal-to-binary64 conversion: powers of ten as binary64
// values and as 64-bit significands, all computed by the compiler from exact integers.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "recio/check.h"
#include "recio/num/num_core.h"

// Powers of ten from 10^kCvtasPtenMin to 10^kCvtasPtenMax in the tables below;
// cvtas_pten_index(k) is where 10^k stands.
constexpr int kCvtasPtenMin = -47;
constexpr int kCvtasPtenMax = 47;
constexpr int kCvtasPtenCount = kCvtasPtenMax - kCvtasPtenMin + 1;

constexpr std::size_t cvtas_pten_index(int64_t k) {
    TARVEX_ASSERT(k >= kCvtasPtenMin && k <= kCvtasPtenMax);
    return static_cast<std::size_t>(k - kCvtasPtenMin);
}

namespace cvtas_detail {

// Enough for 2^1400, whose quotient by 10^395 still keeps the 66 bits needed to
// round to 64.
using BigNat = numcore::BigUint<23>;

constexpr int kTinyScaleBits = 1400;

// The top `bits` bits of b (b nonzero, bits <= 64), rounded to nearest with ties to
// even; `inexact` says the true value lies strictly above b. `bitlen` is the bit length
// of the integer that the rounded significand stands for (one more after a carry).
struct Rounded {
    uint64_t sig;
    int bitlen;
};

constexpr Rounded big_round_top(const BigNat &b, int bits, bool inexact) {
    TARVEX_ASSERT(b.n != 0);
    TARVEX_ASSERT(bits >= 1 && bits <= 64);
    const uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    int len = b.bit_length();
    int drop = len - bits;
    if (drop <= 0) return {b.w[0] << -drop, len}; // b fits in one limb here
    uint64_t sig = b.bits64(drop) & mask;
    bool half = ((b.bits64(drop - 1) & 1u) != 0);
    bool rest = inexact || b.any_below(drop - 1);
    if (half && (rest || (sig & 1u) != 0)) {
        sig = (sig + 1) & mask;
        if (sig == 0) { // carry out of the top: 2^bits = 2^(bits-1) * 2
            sig = uint64_t{1} << (bits - 1);
            ++len;
        }
    }
    return {sig, len};
}

// 10^e as a `bits`-bit significand with its top bit set and its binary exponent x:
// value = sig * 2^(x - bits).
struct Pow10Form {
    uint64_t sig;
    int bexp;
};

// Fills out[i] with the form of 10^exps[i]; exps holds non-negative exponents in
// ascending order when `negative` is false, else the magnitudes of negative exponents
// in ascending order. One pass of multiplications (or divisions) serves the whole list.
template <std::size_t N>
constexpr std::array<Pow10Form, N> pow10_forms(const std::array<int, N> &exps, bool negative,
                                               int bits) {
    std::array<Pow10Form, N> out{};
    BigNat b;
    if (negative)
        b.set_pow2(kTinyScaleBits);
    else
        b.set(1);
    int at = 0;
    for (std::size_t i = 0; i < N; ++i) {
        for (; at < exps[i]; ++at) {
            if (negative) {
                b.divmod(10);
            } else {
                const bool fits = b.mul(10);
                TARVEX_ASSERT(fits);
            }
        }
        // floor(2^N / 10^t) is never exact for t > 0: the true value lies above it.
        Rounded r = big_round_top(b, bits, negative && at > 0);
        out[i] = {r.sig, negative ? r.bitlen - kTinyScaleBits : r.bitlen};
    }
    return out;
}

template <int Lo, int Hi> constexpr std::array<int, std::size_t{Hi - Lo + 1}> int_range() {
    std::array<int, std::size_t{Hi - Lo + 1}> a{};
    for (int i = Lo; i <= Hi; ++i)
        a[static_cast<std::size_t>(i - Lo)] = i;
    return a;
}

// Forms of 10^kCvtasPtenMin .. 10^kCvtasPtenMax in that order.
constexpr std::array<Pow10Form, kCvtasPtenCount> pten_forms(int bits) {
    std::array<Pow10Form, kCvtasPtenCount> a{};
    auto up = pow10_forms(int_range<0, kCvtasPtenMax>(), false, bits);
    auto down = pow10_forms(int_range<1, -kCvtasPtenMin>(), true, bits);
    for (int k = 0; k <= kCvtasPtenMax; ++k)
        a[cvtas_pten_index(k)] = up[static_cast<std::size_t>(k)];
    for (int t = 1; t <= -kCvtasPtenMin; ++t)
        a[cvtas_pten_index(-t)] = down[static_cast<std::size_t>(t - 1)];
    return a;
}

constexpr double binary64_from_form(Pow10Form f) { // f normal, 53-bit significand
    return std::bit_cast<double>(numcore::binary64_bits(f.sig, f.bexp - 53));
}

} // namespace cvtas_detail

// The decimal exponents of the coarse tables used beyond 10^+-47.
inline constexpr std::array<int, 13> cvtas_huge_pten_64_dexp = {27,  55,  77,  105, 133, 161, 188,
                                                                214, 242, 269, 297, 320, 345};
inline constexpr std::array<int, 15> cvtas_tiny_pten_64_dexp = {
    25, 53, 81, 104, 132, 157, 184, 210, 233, 261, 289, 314, 342, 367, 395};

// The map ranges: every h + j and t + j with 0 <= j <= 27 of the coarse tables.
constexpr int kCvtasHugeMapSize = 345 + 27 + 1;
constexpr int kCvtasTinyMapSize = 395 + 1;

namespace cvtas_detail {
inline constexpr std::array<Pow10Form, kCvtasPtenCount> kPten53 = pten_forms(53);
inline constexpr std::array<Pow10Form, kCvtasPtenCount> kPten64 = pten_forms(64);
inline constexpr std::array<Pow10Form, 13> kHuge64 =
    pow10_forms(cvtas_huge_pten_64_dexp, false, 64);
inline constexpr std::array<Pow10Form, 15> kTiny64 = pow10_forms(cvtas_tiny_pten_64_dexp, true, 64);

template <std::size_t N> constexpr std::array<uint64_t, N> sigs(const std::array<Pow10Form, N> &f) {
    std::array<uint64_t, N> a{};
    for (std::size_t i = 0; i < N; ++i)
        a[i] = f[i].sig;
    return a;
}
template <std::size_t N> constexpr std::array<int16_t, N> bexps(const std::array<Pow10Form, N> &f) {
    std::array<int16_t, N> a{};
    for (std::size_t i = 0; i < N; ++i)
        a[i] = static_cast<int16_t>(f[i].bexp);
    return a;
}
} // namespace cvtas_detail

// Nearest binary64 value of 10^k at cvtas_pten_index(k); read through cvtas_pten.
inline constexpr std::array<double, kCvtasPtenCount> cvtas_pten_t = [] {
    std::array<double, kCvtasPtenCount> a{};
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = cvtas_detail::binary64_from_form(cvtas_detail::kPten53[i]);
    return a;
}();

// 10^k = cvtas_pten_64[i] * 2^(cvtas_pten_64_bexp[i] - 64), i = cvtas_pten_index(k), the
// significand rounded to nearest; exact for 0 <= k <= 27. Read through cvtas_pten64.
inline constexpr std::array<uint64_t, kCvtasPtenCount> cvtas_pten_64 =
    cvtas_detail::sigs(cvtas_detail::kPten64);
inline constexpr std::array<int16_t, kCvtasPtenCount> cvtas_pten_64_bexp =
    cvtas_detail::bexps(cvtas_detail::kPten64);

// The nearest binary64 value of 10^k.
constexpr double cvtas_pten(int64_t k) {
    return cvtas_pten_t[cvtas_pten_index(k)];
}

// 10^k as a 64-bit significand with its top bit set: value = sig * 2^(bexp - 64).
struct cvtas_pow10_64 {
    uint64_t sig;
    int bexp;
};
constexpr cvtas_pow10_64 cvtas_pten64(int64_t k) {
    const std::size_t i = cvtas_pten_index(k);
    return {cvtas_pten_64[i], cvtas_pten_64_bexp[i]};
}

// The same form for 10^h, h from cvtas_huge_pten_64_dexp, and for 10^-t, t from
// cvtas_tiny_pten_64_dexp.
inline constexpr std::array<uint64_t, 13> cvtas_huge_pten_64 =
    cvtas_detail::sigs(cvtas_detail::kHuge64);
inline constexpr std::array<int16_t, 13> cvtas_huge_pten_64_bexp =
    cvtas_detail::bexps(cvtas_detail::kHuge64);
inline constexpr std::array<uint64_t, 15> cvtas_tiny_pten_64 =
    cvtas_detail::sigs(cvtas_detail::kTiny64);
inline constexpr std::array<int16_t, 15> cvtas_tiny_pten_64_bexp =
    cvtas_detail::bexps(cvtas_detail::kTiny64);

// cvtas_huge_pten_64_map[k]: index of the largest h not above k (k >= 27).
inline constexpr std::array<uint8_t, kCvtasHugeMapSize> cvtas_huge_pten_64_map = [] {
    std::array<uint8_t, kCvtasHugeMapSize> a{};
    for (int k = 0; k < kCvtasHugeMapSize; ++k) {
        uint8_t idx = 0;
        for (std::size_t i = 0; i < cvtas_huge_pten_64_dexp.size(); ++i)
            if (cvtas_huge_pten_64_dexp[i] <= k) idx = static_cast<uint8_t>(i);
        a[static_cast<std::size_t>(k)] = idx;
    }
    return a;
}();

// cvtas_tiny_pten_64_map[-k]: index of the smallest t not below -k.
inline constexpr std::array<uint8_t, kCvtasTinyMapSize> cvtas_tiny_pten_64_map = [] {
    std::array<uint8_t, kCvtasTinyMapSize> a{};
    for (int m = 0; m < kCvtasTinyMapSize; ++m) {
        uint8_t idx = 0;
        for (std::size_t i = cvtas_tiny_pten_64_dexp.size(); i-- > 0;)
            if (cvtas_tiny_pten_64_dexp[i] >= m) idx = static_cast<uint8_t>(i);
        a[static_cast<std::size_t>(m)] = idx;
    }
    return a;
}();

// The special values the conversion delivers, as bit patterns and as binary64.
enum : int {
    kCvtasPlusZero = 0,
    kCvtasMinusZero = 1,
    kCvtasPlusNan = 2,  // quiet NaN, sign bit clear
    kCvtasMinusNan = 3, // quiet NaN, sign bit set
    kCvtasPlusInf = 4,
    kCvtasMinusInf = 5,
};
inline constexpr std::array<uint64_t, 6> cvtas_globals_bits = {
    0x0000000000000000u, 0x8000000000000000u, 0x7FF8000000000000u,
    0xFFF8000000000000u, 0x7FF0000000000000u, 0xFFF0000000000000u};
inline constexpr std::array<double, 6> cvtas_globals_t = [] {
    std::array<double, 6> a{};
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = std::bit_cast<double>(cvtas_globals_bits[i]);
    return a;
}();
