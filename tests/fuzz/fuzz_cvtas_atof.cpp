// Fuzzer of the decimal conversion: an independent reading of the text gives
// the digits and the power of ten; the exact cases must equal strtod bit for
// bit, every other finite case must lie within one unit in the last place.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "recio/num/cvtas_atof.h"

namespace {

struct Ref {
    bool neg = false, plus = false;
    enum { kNumber, kInf, kNan, kBadWord } kind = kNumber;
    std::string digits; // significant digits, leading zeros dropped
    int64_t k = 0;      // power of ten of the last digit in `digits`
    bool garbage = false;
};

bool space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
unsigned char lower(unsigned char c) {
    return static_cast<unsigned char>(c | 0x20u);
}

bool word(const unsigned char *p, const unsigned char *e, const char *w) {
    for (; *w; ++w, ++p)
        if (p >= e || lower(*p) != static_cast<unsigned char>(*w)) return false;
    return true;
}

// The syntax as free-form input asks for it: blanks skipped in front, a blank
// inside the number is the digit 0, E, D and Q are exponent letters, and a
// sign directly followed by a digit starts an exponent too.
Ref parse(const unsigned char *p, const unsigned char *e) {
    Ref r;
    while (p < e && space(*p))
        ++p;
    if (p < e && (*p == '+' || *p == '-')) {
        r.neg = *p == '-';
        r.plus = *p == '+';
        ++p;
    }
    if (p < e && (lower(*p) == 'i' || lower(*p) == 'n')) {
        if (lower(*p) == 'i') {
            if (!word(p, e, "inf")) return r.kind = Ref::kBadWord, r;
            p += 3;
            if (p < e && lower(*p) == 'i') {
                if (!word(p, e, "inity")) return r.kind = Ref::kBadWord, r;
                p += 5;
            }
            r.kind = Ref::kInf;
        } else {
            if (!word(p, e, "nan")) return r.kind = Ref::kBadWord, r;
            p += 3;
            r.kind = Ref::kNan;
            if (p < e && *p == '(') {
                const unsigned char *q = p + 1;
                while (q < e && (digit(*q) || (lower(*q) >= 'a' && lower(*q) <= 'z') || *q == '_'))
                    ++q;
                if (q < e && *q == ')')
                    p = q + 1;
                else
                    return r.garbage = true, r;
            }
        }
        r.garbage = p != e;
        return r;
    }
    int64_t frac = 0;
    bool point = false, any = false;
    for (; p < e; ++p) {
        unsigned char c = *p;
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (!digit(c) && c != ' ') break;
        if (c == ' ') c = '0';
        any = true;
        if (point) ++frac;
        if (r.digits.empty() && c == '0') continue;
        r.digits.push_back(static_cast<char>(c));
    }
    int64_t expo = 0;
    if (any && p < e) {
        const unsigned char c = lower(*p);
        auto dig = [&](const unsigned char *q) { return q < e && (digit(*q) || *q == ' '); };
        const bool letter = c == 'e' || c == 'd' || c == 'q';
        if (letter || ((*p == '+' || *p == '-') && dig(p + 1))) {
            if (letter) ++p;
            bool en = false;
            if (p < e && (*p == '+' || *p == '-')) en = *p++ == '-';
            for (; dig(p); ++p)
                if (expo < 1000000000) expo = expo * 10 + (*p == ' ' ? 0 : *p - '0');
            if (en) expo = -expo;
        }
    }
    r.k = expo - frac;
    r.garbage = p != e;
    return r;
}

uint64_t bits_of(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// Distance in representable values between two doubles of the same sign.
uint64_t ulp_distance(double a, double b) {
    const uint64_t x = bits_of(a) & ~(uint64_t{1} << 63), y = bits_of(b) & ~(uint64_t{1} << 63);
    return x > y ? x - y : y - x;
}

[[noreturn]] void fail(const char *what, const uint8_t *data, size_t size, double got,
                       double want) {
    std::fprintf(stderr, "%s: text \"%.*s\" gave %a (%016llx), expected %a (%016llx)\n", what,
                 static_cast<int>(size), reinterpret_cast<const char *>(data), got,
                 static_cast<unsigned long long>(bits_of(got)), want,
                 static_cast<unsigned long long>(bits_of(want)));
    std::abort();
}

bool exact_in_binary64(const std::string &digits) {
    if (digits.size() > 19) return false;
    const uint64_t d = std::strtoull(digits.c_str(), nullptr, 10);
    if (d == 0) return true;
    const int bits = 64 - __builtin_clzll(d) - __builtin_ctzll(d);
    return bits <= 53;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 400) return -1;
    const char *text = reinterpret_cast<const char *>(data);
    const char *end = nullptr;
    int status = -99;
    const double v = cvtas_a_to_t(text, size, kCvtOptsListDirected, 0, 0, &end, &status);
    if (end < text || end > text + size) std::abort();
    if (status != kCvtStatusOk && status != kCvtStatusInvalid && status != kCvtStatusOverflow)
        std::abort();
    double v2 = -7.0;
    const int rc = cvt_text_to_ieee_t_ex(text, size, 0, 0, kCvtOptsListDirected, &v2);
    if (size > 0 && (rc != (status != 0) || bits_of(v2) != bits_of(v))) std::abort();

    // Without the free-form options the scan must still stay inside the text.
    int status0 = 0;
    const char *end0 = nullptr;
    (void)cvtas_a_to_t(text, size, 0, 0, 0, &end0, &status0);
    if (end0 < text || end0 > text + size) std::abort();

    // The scan alone ends where the conversion ends, and the computation from it
    // gives the conversion's value.
    cvtas_decimal num;
    cvtas_scan_decimal(text, size, kCvtOptsListDirected, 0, 0, &num);
    bool overflow = false;
    const uint64_t computed = cvtas_decimal_to_bits(num, &overflow);
    const int status_from_scan = num.end != text + size ? kCvtStatusInvalid
                                 : overflow             ? kCvtStatusOverflow
                                                        : kCvtStatusOk;
    if (num.end != end || computed != bits_of(v) || status != status_from_scan)
        fail("scan and computation", data, size, std::bit_cast<double>(computed), v);

    const Ref r = parse(data, data + size);
    const uint64_t sign = uint64_t{1} << 63;
    static constexpr uint8_t kKindOf[] = {kCvtasNumber, kCvtasInfWord, kCvtasNanWord,
                                          kCvtasBadWord};
    if (num.kind != kKindOf[r.kind]) fail("kind of the scanned text", data, size, v, 0.0);
    switch (r.kind) {
    case Ref::kBadWord:
        if (status != kCvtStatusInvalid || bits_of(v) != 0) fail("prefix word", data, size, v, 0.0);
        return 0;
    case Ref::kInf: {
        const double want = r.neg ? -INFINITY : INFINITY;
        if (bits_of(v) != bits_of(want) || status != (r.garbage ? kCvtStatusInvalid : kCvtStatusOk))
            fail("infinity", data, size, v, want);
        return 0;
    }
    case Ref::kNan: {
        const uint64_t want = r.plus ? 0x7FF8000000000000u : 0xFFF8000000000000u;
        if (bits_of(v) != want || status != (r.garbage ? kCvtStatusInvalid : kCvtStatusOk))
            fail("nan", data, size, v, 0.0);
        return 0;
    }
    case Ref::kNumber:
        break;
    }
    if (r.garbage != (status == kCvtStatusInvalid))
        fail("status of trailing text", data, size, v, 0.0);
    if (r.digits.empty()) {
        if (bits_of(v) != (r.neg ? sign : 0) || num.n != 0) fail("zero", data, size, v, 0.0);
        return 0;
    }

    // Beyond 38 significant digits only a nonzero digit matters (sticky).
    const size_t n_all = r.digits.size();
    const size_t n = n_all < 38 ? n_all : 38;
    const bool sticky = r.digits.find_first_not_of('0', n) != std::string::npos;
    const int64_t k = r.k + static_cast<int64_t>(n_all - n);
    const std::string kept = r.digits.substr(0, n);
    // The scan's D, n, k and sticky digit are those of the independent reading.
    const std::string kept_hi = kept.substr(0, 19);
    const std::string kept_lo = n > 19 ? kept.substr(19) : "0";
    if (num.n != static_cast<int>(n) || num.k != k || num.sticky != sticky || num.neg != r.neg ||
        num.hi != std::strtoull(kept_hi.c_str(), nullptr, 10) ||
        num.lo != std::strtoull(kept_lo.c_str(), nullptr, 10))
        fail("scanned digits", data, size, v, 0.0);

    // The correctly rounded value of every digit written, by the C library.
    char ref_text[512];
    std::snprintf(ref_text, sizeof ref_text, "%s%se%lld", r.neg ? "-" : "", r.digits.c_str(),
                  static_cast<long long>(r.k));
    const double want = std::strtod(ref_text, nullptr);

    // The C library's reading of the original text, where it takes all of it,
    // keeps this reference honest.
    if (std::memchr(data, 'x', size) == nullptr && std::memchr(data, 'X', size) == nullptr &&
        std::memchr(data, ' ', size) == nullptr && std::memchr(data, 0, size) == nullptr) {
        std::string raw(text, size);
        char *stop = nullptr;
        const double lib = std::strtod(raw.c_str(), &stop);
        if (stop == raw.c_str() + raw.size() && !r.garbage && bits_of(lib) != bits_of(want))
            fail("reference disagrees with strtod", data, size, lib, want);
    }

    const int64_t kn = k + static_cast<int64_t>(n);
    if (kn < -323) {
        if (bits_of(v) != (r.neg ? sign : 0) || status != (r.garbage ? kCvtStatusInvalid : 0))
            fail("underflow to zero", data, size, v, want);
        return 0;
    }
    if (kn > 309) {
        if (!std::isinf(v) || std::signbit(v) != r.neg ||
            status != (r.garbage ? kCvtStatusInvalid : kCvtStatusOverflow))
            fail("overflow", data, size, v, want);
        return 0;
    }
    const bool exact_case = !sticky && exact_in_binary64(kept) && k >= -22 && k <= 22;
    if (exact_case || k == 0) {
        if (bits_of(v) != bits_of(want)) fail("exact case", data, size, v, want);
    } else {
        if (std::signbit(v) != r.neg || ulp_distance(v, want) > 1)
            fail("general case", data, size, v, want);
    }
    if (!r.garbage && status != (std::isinf(v) ? kCvtStatusOverflow : kCvtStatusOk))
        fail("status", data, size, v, want);
    return 0;
}
