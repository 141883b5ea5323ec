// The number core that decimal input and output editing share: 128-bit
// integers and bit lengths, the fields of a binary64 value, the integer
// powers of ten, and the fixed-size big integer behind the compile-time power
// tables and the exact digit fallback. Everything here is constexpr and works
// in fixed storage.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "recio/check.h"

namespace numcore {

__extension__ typedef unsigned __int128 u128;

// Bits needed for v; 0 for 0.
constexpr int bit_length(uint64_t v) {
    return 64 - std::countl_zero(v);
}
constexpr int bit_length(u128 v) {
    const uint64_t hi = static_cast<uint64_t>(v >> 64);
    return hi != 0 ? 128 - std::countl_zero(hi) : bit_length(static_cast<uint64_t>(v));
}

// Significant bits of v: from its highest to its lowest set bit (v nonzero).
constexpr int significant_bits(uint64_t v) {
    TARVEX_ASSERT(v != 0);
    return 64 - std::countl_zero(v) - std::countr_zero(v);
}

// ---- binary64 ----------------------------------------------------------------

constexpr int kBinary64FracBits = 52;
constexpr uint64_t kBinary64FracMask = (uint64_t{1} << kBinary64FracBits) - 1;
constexpr uint64_t kBinary64Hidden = uint64_t{1} << kBinary64FracBits;
constexpr int kBinary64ExpField = 0x7ff;   // the exponent field of infinities and NaNs
constexpr int kBinary64MinUnitExp = -1074; // the unit of subnormals is 2^-1074
constexpr uint64_t kBinary64SignBit = uint64_t{1} << 63;
constexpr uint64_t kBinary64InfBits = uint64_t{kBinary64ExpField} << kBinary64FracBits;

// A binary64 value as sign, integer significand and the exponent of its unit:
// |x| = m * 2^e, m below 2^53 (below 2^52 for subnormals and zeros).
struct Binary64 {
    uint64_t m;
    int e;
    bool sign;
    bool nan;
    bool inf;
};

constexpr Binary64 decode_binary64(double x) {
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    Binary64 r{};
    r.sign = (bits & kBinary64SignBit) != 0;
    const int field = static_cast<int>((bits >> kBinary64FracBits) & kBinary64ExpField);
    const uint64_t frac = bits & kBinary64FracMask;
    if (field == kBinary64ExpField) {
        r.nan = frac != 0;
        r.inf = frac == 0;
    } else if (field == 0) {
        r.m = frac;
        r.e = kBinary64MinUnitExp;
    } else {
        r.m = frac | kBinary64Hidden;
        r.e = field - 1 + kBinary64MinUnitExp;
    }
    return r;
}

// The bit pattern of the non-negative value m * 2^e, e >= -1074, m normalised
// (2^52 <= m <= 2^53) or, at e = -1074, subnormal (m < 2^52). The hidden bit
// of m adds into the exponent field, so m = 2^53 (a carry out of the top of a
// rounded significand) moves one exponent up by itself, and a value beyond
// the largest finite one comes out at or above the infinity's pattern.
constexpr uint64_t binary64_bits(uint64_t m, int e) {
    TARVEX_ASSERT(e >= kBinary64MinUnitExp);
    TARVEX_ASSERT(m <= 2 * kBinary64Hidden);
    TARVEX_ASSERT(m >= kBinary64Hidden || e == kBinary64MinUnitExp);
    return (static_cast<uint64_t>(e - kBinary64MinUnitExp) << kBinary64FracBits) + m;
}

// ---- integer powers of ten ----------------------------------------------------

inline constexpr std::array<uint64_t, 20> kPow10U64 = [] {
    std::array<uint64_t, 20> a{};
    uint64_t v = 1;
    for (uint64_t &x : a) {
        x = v;
        v *= 10; // wraps once, after 10^19, and is not used then
    }
    return a;
}();

// 10^k as an integer, 0 <= k <= 19.
constexpr uint64_t pow10_u64(int64_t k) {
    TARVEX_ASSERT(k >= 0 && k <= 19);
    return kPow10U64[static_cast<size_t>(k)];
}

// ---- big integer --------------------------------------------------------------

// A natural number of up to Limbs x 64 bits in fixed storage, little-endian;
// only the limbs below n are ever read. The operations that can outgrow the
// storage return false and then leave the number unspecified.
template <int Limbs> struct BigUint {
    static constexpr int kLimbs = Limbs;
    uint64_t w[static_cast<std::size_t>(Limbs)];
    int n; // limbs in use; w[n-1] != 0 unless n == 0

    constexpr void set(uint64_t v) {
        w[0] = v;
        n = v != 0 ? 1 : 0;
    }

    // 2^e, e < Limbs x 64.
    constexpr void set_pow2(int e) {
        TARVEX_ASSERT(e >= 0 && e < Limbs * 64);
        const int top = e / 64;
        for (int i = 0; i < top; ++i)
            w[i] = 0;
        w[top] = uint64_t{1} << (e % 64);
        n = top + 1;
    }

    constexpr bool mul(uint64_t f) {
        uint64_t carry = 0;
        for (int i = 0; i < n; ++i) {
            const u128 t = static_cast<u128>(w[i]) * f + carry;
            w[i] = static_cast<uint64_t>(t);
            carry = static_cast<uint64_t>(t >> 64);
        }
        if (carry != 0) {
            if (n == Limbs) return false;
            w[n++] = carry;
        }
        return true;
    }

    constexpr bool mul_pow5(int64_t e) {
        constexpr uint64_t k5_27 = 7450580596923828125ull;
        while (e >= 27) {
            if (!mul(k5_27)) return false;
            e -= 27;
        }
        uint64_t f = 1;
        while (e-- > 0)
            f *= 5;
        return f == 1 || mul(f);
    }

    // Floor division by div (nonzero); returns the remainder.
    constexpr uint64_t divmod(uint64_t div) {
        TARVEX_ASSERT(div != 0);
        uint64_t rem = 0;
        for (int i = n - 1; i >= 0; --i) {
            const u128 cur = (static_cast<u128>(rem) << 64) | w[i];
            w[i] = static_cast<uint64_t>(cur / div);
            rem = static_cast<uint64_t>(cur % div);
        }
        trim();
        return rem;
    }

    constexpr bool shl(int s) {
        TARVEX_ASSERT(s >= 0);
        if (n == 0) return true;
        const int limbs = s / 64, bits = s % 64;
        const int top = n + limbs + 1;
        if (top > Limbs) return false;
        w[top - 1] = 0;
        for (int i = n - 1; i >= 0; --i) {
            const uint64_t v = w[i];
            w[i + limbs + 1] |= bits != 0 ? v >> (64 - bits) : 0;
            w[i + limbs] = v << bits;
        }
        for (int i = 0; i < limbs; ++i)
            w[i] = 0;
        n = top;
        trim();
        return true;
    }

    constexpr void shr(int64_t s) {
        TARVEX_ASSERT(s >= 0);
        const int64_t limbs = s / 64;
        const int bits = static_cast<int>(s % 64);
        if (limbs >= n) {
            n = 0;
            return;
        }
        const int kept = n - static_cast<int>(limbs);
        for (int i = 0; i < kept; ++i) {
            const uint64_t lo = w[i + limbs];
            const uint64_t hi = i + limbs + 1 < n ? w[i + limbs + 1] : 0;
            w[i] = bits != 0 ? (lo >> bits) | (hi << (64 - bits)) : lo;
        }
        n = kept;
        trim();
    }

    constexpr bool add_one() {
        for (int i = 0; i < n; ++i)
            if (++w[i] != 0) return true;
        if (n == Limbs) return false;
        w[n++] = 1;
        return true;
    }

    constexpr int bit_length() const {
        return n == 0 ? 0 : (n - 1) * 64 + numcore::bit_length(w[n - 1]);
    }

    // Bit i (i >= 0).
    constexpr bool bit(int64_t i) const {
        TARVEX_ASSERT(i >= 0);
        const int64_t limb = i / 64;
        return limb < n && ((w[limb] >> (i % 64)) & 1u) != 0;
    }

    // Any of bits 0 .. i-1 set?
    constexpr bool any_below(int64_t i) const {
        TARVEX_ASSERT(i >= 0);
        const int64_t limb = i / 64;
        for (int64_t j = 0; j < limb && j < n; ++j)
            if (w[j] != 0) return true;
        return limb < n && (i % 64) != 0 && (w[limb] & ((uint64_t{1} << (i % 64)) - 1)) != 0;
    }

    // Bits pos .. pos+63 (pos >= 0).
    constexpr uint64_t bits64(int pos) const {
        TARVEX_ASSERT(pos >= 0);
        const int i = pos / 64, s = pos % 64;
        const uint64_t lo = i < n ? w[i] >> s : 0;
        const uint64_t hi = (s != 0 && i + 1 < n) ? w[i + 1] << (64 - s) : 0;
        return lo | hi;
    }

    constexpr void trim() {
        while (n > 0 && w[n - 1] == 0)
            --n;
    }
};

} // namespace numcore
