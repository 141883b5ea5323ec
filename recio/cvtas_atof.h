// Decimal text to binary64: the real-number conversion behind free-form input.
// Results are fixed bit for bit, including where the general case is one unit off.
#pragma once

#include <cstddef>
#include <cstdint>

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
