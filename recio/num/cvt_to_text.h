// Output editing of numbers: Iw of 32-bit integers and Fw.d of binary64 reals,
// the latter from the exactly rounded decimal digits of the binary value.
#pragma once

#include <cstdint>

// Option bits of the editing routines.
enum : uint32_t {
    kCvtPlusSign = 1u << 0,     // a non-negative number gets a plus sign
    kCvtFixed = 1u << 1,        // fixed-point form (Fw.d); the only real form edited here
    kCvtDecimalComma = 1u << 2, // the decimal symbol is the comma
    kCvtMinusZero = 1u << 3,    // a negative value edited as all zeros keeps its minus
    kCvtRoundShift = 4,         // bits 4-6: rounding mode (kCvtRound*)
    kCvtRoundBits = 7u << kCvtRoundShift,
};
constexpr uint32_t kCvtIntOptions = kCvtPlusSign;
constexpr uint32_t kCvtRealOptions =
    kCvtPlusSign | kCvtFixed | kCvtDecimalComma | kCvtMinusZero | kCvtRoundBits;

// Rounding modes.
enum : uint32_t {
    kCvtRoundNearest = 0,    // nearest, ties to even (the default)
    kCvtRoundUp = 1,         // towards plus infinity
    kCvtRoundDown = 2,       // towards minus infinity
    kCvtRoundZero = 3,       // towards zero
    kCvtRoundCompatible = 4, // nearest, ties away from zero
    kCvtRoundProcessor = 5,  // processor-defined: nearest, ties to even
};

// Return codes of the editing routines.
enum : int {
    kCvtOk = 0,
    kCvtAsterisks = 2, // the field was too narrow and holds w asterisks
    kCvtBadOption = 4, // option bits outside the defined ones
    kCvtBadWidth = 6,  // negative w, m or d
    kCvtNaN = 10,      // "NaN" was written
    kCvtInfinity = 12, // "Infinity" or "Inf" was written
};

// Iw.m: the value right-justified in w characters with at least m digits.
int cvt_integer_to_text(int32_t value, int64_t w, int64_t m, uint32_t options, char *out);

// Fw.d of *value into the w characters at out (kCvtFixed must be set).
int cvt_ieee_t_to_text_ex(const double *value, int64_t w, int64_t d, uint32_t options, char *out);

// Rounding decision mask of a rounding mode; the index into it has value 8 for a
// negative number, 4 when the discarded part is neither zero nor one half of a
// unit of the last kept digit, 2 when the last kept digit is odd and 1 when the
// discarded part is at least one half. 0 for an unknown mode.
uint16_t cvtas_round_mask(uint32_t mode);

// Value classes of the digit generation.
enum : uint8_t {
    kCvtasOrdinary = 0, // at least one nonzero digit
    kCvtasZero = 1,     // the value is zero or rounds to zero at d fraction digits
    kCvtasNaN = 2,      // not a number
    kCvtasInfinity = 3, // an infinity
    kCvtasTooLong = 4,  // the rounded value has more digits than the buffer takes
};
struct cvtas_digits {
    int64_t ndigits;  // digits in the buffer, the first nonzero (0 for kCvtasZero)
    int64_t point;    // digits before the decimal point: ndigits - d (may be <= 0)
    uint8_t negative; // the sign bit of the value
    uint8_t cls;      // kCvtas*
};

// Digits of x rounded once at the d-th fraction digit by the rounding mode of
// `options`: the integer round(|x| * 10^d), written without leading zeros into
// digits[0, cap). Works in fixed stack storage only. Returns 0, or kCvtBadWidth
// for a negative d or cap and kCvtBadOption for an unknown rounding mode.
int cvtas_t_to_a(double x, int64_t d, uint32_t options, char *digits, int64_t cap,
                 cvtas_digits *out);
