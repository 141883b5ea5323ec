// Free-form input scanner: cuts the text of a unit's records or of an internal
// text into values at separators and converts each value to its item.
//
// The scan position is the unit's `current`; the record is [record_begin,
// record_end). A numeric or logical value is left in place in the record
// (value_pos/value_len point into it); a character value is copied into the
// statement's value buffer, which a delimited value may fill across records.
#include "recio/xfer/for_lis_scan.h"

#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "diag/diag.h"
#include "recio/check.h"
#include "recio/num/cvt_int.h"
#include "recio/num/cvtas_atof.h"

namespace {

using for_lis::blank_mask;
using for_lis::clear_value;
using for_lis::found_number;
using for_lis::kBlankClass;
using for_lis::num_class;
using for_lis::skip_blanks;
using namespace for_lis::num_classes;

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

inline bool is_blank(const for_lis_state &st, char c) {
    return (kBlankClass.c[static_cast<uint8_t>(c)] & blank_mask(st)) != 0;
}

inline bool is_logical_letter(char c) {
    return c == 'T' || c == 't' || c == 'F' || c == 'f';
}

inline bool is_exponent_letter(char c) {
    return c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q';
}

inline char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// The value buffer is obtained when the statement meets its first character
// value: numeric reads, the common case, never pay for it.
int ensure_value_buf(LUB *lub) {
    if (lub->lis.value_buf != nullptr) return 0;
    void *p = nullptr;
    const int c = for__get_vm(kLisValueBufSize, &p);
    if (c != 0) return c;
    lub->lis.value_buf = static_cast<char *>(p);
    return 0;
}

// Reads the next record of a unit into [current, record_end).
int next_unit_record(LUB *lub) {
    const int c = for__get_s(lub, nullptr, 0);
    if (c != 0) return c;
    ++lub->record_number;
    lub->lis.record_begin = lub->current;
    return 0;
}

// The record is used up while a value is sought: go on in the next one.
int leave_record(LUB *lub) {
    for_lis_state &st = lub->lis;
    if (st.internal) return kEndOfFileDuringRead;
    if (st.value_found) {
        st.boundary_crossed = 1;
        if (!st.comma_consumed) {
            // A comma at the end of the record separates the value found before
            // from whatever the next record holds.
            const char *q = lub->record_end;
            while (q > st.record_begin && is_blank(st, q[-1]))
                --q;
            if (q > st.record_begin && q[-1] == ',') st.comma_consumed = 1;
        }
    }
    const int c = next_unit_record(lub);
    if (c != 0) return c;
    st.record_started = 1;
    return 0;
}

// Delimited character value; `current` is at the opening delimiter.
int scan_delimited(LUB *lub) {
    for_lis_state &st = lub->lis;
    const int vc = ensure_value_buf(lub);
    if (vc != 0) return vc;
    const char delim = *lub->current;
    st.double_quoted = delim == '"';
    char *out = st.value_buf;
    int64_t n = 0;
    const char *p = lub->current + 1;
    for (;;) {
        const char *end = lub->record_end;
        while (p < end) {
            const char ch = *p;
            if (ch == delim) {
                if (p + 1 < end && p[1] == delim) {
                    if (n >= kLisMaxChars) return kListSyntax;
                    out[n++] = delim;
                    p += 2;
                    continue;
                }
                lub->current = const_cast<char *>(p + 1);
                st.value_class = kLisChar;
                st.value_pos = out;
                st.value_len = n;
                return 0;
            }
            // In an internal text a NUL or a line feed ends the record.
            if (st.internal && (ch == '\0' || ch == '\n')) return kListSyntax;
            if (n >= kLisMaxChars) return kListSyntax;
            out[n++] = ch;
            ++p;
        }
        // The value goes on in the next record; the boundary adds no character.
        if (st.internal) return kListSyntax;
        lub->current = const_cast<char *>(p);
        const int c = next_unit_record(lub);
        if (c == kEndOfFileDuringRead) return kListSyntax;
        if (c != 0) return c;
        p = lub->current;
    }
}

// Undelimited character value starting at `current`; it ends in its record.
int scan_undelimited(LUB *lub) {
    for_lis_state &st = lub->lis;
    const char *p = lub->current;
    const char *end = lub->record_end;
    const char *q = p;
    while (q < end) {
        const char ch = *q;
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\0' || ch == '/' || ch == ',') break;
        ++q;
    }
    const int64_t n = q - p;
    if (n > kLisMaxChars) return kListSyntax;
    const int vc = ensure_value_buf(lub);
    if (vc != 0) return vc;
    std::memcpy(st.value_buf, p, static_cast<size_t>(n));
    st.value_class = kLisChar;
    st.undelimited = 1;
    st.value_pos = st.value_buf;
    st.value_len = n;
    lub->current = const_cast<char *>(q);
    return 0;
}

// Logical value whose letter is at `letter`; the rest of its word is skipped.
void scan_logical(LUB *lub, const char *letter) {
    for_lis_state &st = lub->lis;
    const char *end = lub->record_end;
    TARVEX_ASSERT(letter >= lub->current && letter < end && is_logical_letter(*letter));
    const char *q = letter + 1;
    while (q < end) {
        const char ch = *q;
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == ')' || ch == '/' || ch == ',') break;
        ++q;
    }
    st.value_class = kLisLogical;
    st.value_pos = letter;
    st.value_len = 1;
    lub->current = const_cast<char *>(q);
}

// Infinity or NaN word starting at p (after an optional sign at its start).
void scan_word(LUB *lub, const char *p, const char *q) {
    for_lis_state &st = lub->lis;
    const char *end = lub->record_end;
    TARVEX_ASSERT(p <= q && q < end && num_class(*q) == kNumWord);
    const bool nan_word = *q == 'N' || *q == 'n';
    while (q < end) {
        const char ch = *q;
        if (ch == ' ' || ch == '\t' || ch == ')' || ch == '/' || ch == ',') break;
        if (nan_word && ch == '(') {
            const void *close = std::memchr(q, ')', static_cast<size_t>(end - q));
            if (close == nullptr) {
                q = end;
                break;
            }
            q = static_cast<const char *>(close) + 1;
            // On a unit the value ends after the parenthesis; in an internal
            // text the word goes on.
            if (!st.internal) break;
            continue;
        }
        ++q;
    }
    // A word is taken in integer form (an integer item refuses it); a point
    // cannot have been seen before it.
    found_number(lub, p, q, false, true);
}

// Length of the run of decimal digits at r. Eight bytes are tested at a time:
// a byte is a digit when its high nibble is 3 and adding 6 leaves it so. A carry
// out of a non-digit byte only disturbs bytes after the first non-digit.
inline const char *skip_digits(const char *r, const char *end) {
    TARVEX_ASSERT(r <= end);
    while (end - r >= 8) {
        uint64_t w;
        std::memcpy(&w, r, 8);
        const uint64_t hi = 0xF0F0F0F0F0F0F0F0ull, threes = 0x3030303030303030ull;
        const uint64_t bad = ((w & hi) ^ threes) | (((w + 0x0606060606060606ull) & hi) ^ threes);
        if (bad != 0) return r + (__builtin_ctzll(bad) >> 3);
        r += 8;
    }
    while (r < end && is_digit(*r))
        ++r;
    return r;
}

#if defined(__SSE2__)
// A number of fewer than 16 characters with 16 bytes of the record in view: all
// the rules of a numeric value are checked at once on bit masks of the digits,
// points, signs and exponent letters. Returns false (nothing changed) for
// anything else, which the character-wise rules then take.
inline bool scan_number_sse2(LUB *lub) {
    const char *p = lub->current;
    if (lub->record_end - p < 16) return false;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20)); // E, D, Q fold to e, d, q
    const __m128i exp_letter = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(lower, _mm_set1_epi8('e')),
                                                         _mm_cmpeq_epi8(lower, _mm_set1_epi8('d'))),
                                            _mm_cmpeq_epi8(lower, _mm_set1_epi8('q')));
    const __m128i sign =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')), _mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
    const __m128i point = _mm_cmpeq_epi8(v, _mm_set1_epi8('.'));
    unsigned d = static_cast<unsigned>(_mm_movemask_epi8(digit));
    unsigned e = static_cast<unsigned>(_mm_movemask_epi8(exp_letter));
    unsigned s = static_cast<unsigned>(_mm_movemask_epi8(sign));
    unsigned pt = static_cast<unsigned>(_mm_movemask_epi8(point));
    const unsigned n = static_cast<unsigned>(__builtin_ctz(~(d | e | s | pt)));
    if (n >= 16 || num_class(p[n]) != kNumEnd) return false;
    const unsigned in = (1u << n) - 1;
    d &= in;
    e &= in;
    s &= in;
    pt &= in;
    // No digit, two signs in a row, a second point or exponent letter, an
    // exponent letter without a digit before it or right after a sign, a sign
    // at the end.
    if (d == 0 || (s & (s << 1)) || (pt & (pt - 1)) || (e & (e - 1)) ||
        (e && ((d & (e - 1)) == 0 || ((s << 1) & e))) || (s >> (n - 1)))
        return false;
    found_number(lub, p, p + n, pt != 0, pt == 0 && e == 0);
    return true;
}
#endif

// Fast path for the usual shape of a number, [sign] digits [. digits] [letter
// [sign] digits], ending at a blank, tab, ")", "/", "," or the record's end.
// Every text it takes the full rules of scan_numeric accept too, with the same
// flags; anything else is left to them (returns false).
__attribute__((noinline)) bool scan_number_scalar(LUB *lub) {
    const char *p = lub->current;
    const char *end = lub->record_end;
    // A leading sign is skipped without a branch: signs come at random in
    // coefficient texts.
    const char *r = p + (num_class(*p) == kNumSign);
    const char *m = r;
    r = skip_digits(r, end);
    int64_t mantissa_digits = r - m;
    bool has_point = false, has_exp = false, ok = true;
    if (r < end && *r == '.') {
        has_point = true;
        const char *f = ++r;
        r = skip_digits(r, end);
        mantissa_digits += r - f;
    }
    if (r < end && num_class(*r) == kNumExponent) {
        has_exp = true;
        ++r;
        if (r < end && num_class(*r) == kNumSign) {
            const char *e = ++r;
            r = skip_digits(r, end);
            ok = r > e;
        } else {
            r = skip_digits(r, end);
        }
    }
    if (!ok || mantissa_digits == 0 || (r != end && num_class(*r) != kNumEnd)) return false;
    found_number(lub, p, r, has_point, !has_point && !has_exp);
    return true;
}

// The vector rules first; the character-wise ones, out of line, when the
// number is too long for them or too near the end of the record.
inline bool scan_number_fast(LUB *lub) {
#if defined(__SSE2__)
    if (scan_number_sse2(lub)) return true;
#endif
    return scan_number_scalar(lub);
}

// Numeric value starting at `current`. *star receives the asterisk that ends
// a repeat count, or null.
int scan_numeric(LUB *lub, const char **star) {
    const char *p = lub->current;
    const char *end = lub->record_end;
    *star = nullptr;

    // The value has at least its first character.
    const char *q = p + (num_class(*p) == kNumSign);
    if (q < end && num_class(*q) == kNumWord) {
        scan_word(lub, p, q);
        return 0;
    }
    if (scan_number_fast(lub)) return 0;

    // The full rules, checked without branches per character; only the end of
    // the value and a failure leave the loop.
    unsigned digit = 0, point = 0, exponent = 0, last_sign = 0, bad = 0;
    uint8_t k = kNumEnd;
    for (q = p; q < end; ++q) {
        k = num_class(*q);
        if (k >= kNumEnd) break;
        const unsigned is_sign = k == kNumSign, is_point = k == kNumPoint;
        const unsigned is_exp = k == kNumExponent;
        bad |= (is_sign & last_sign) | (is_point & point) |
               (is_exp & (exponent | (digit ^ 1u) | last_sign));
        digit |= k == kNumDigit;
        point |= is_point;
        exponent |= is_exp;
        last_sign = is_sign;
    }
    if (bad) return kListSyntax;
    if (q < end) {
        if (k == kNumStar)
            *star = q;
        else if (k != kNumEnd)
            return kListSyntax;
    }
    found_number(lub, p, q, point != 0, !point && !exponent);
    if (*star == nullptr && (!digit || last_sign)) return kListSyntax;
    return 0;
}

// Conversion of a numeric text to a 32-bit integer item: integer form through the
// integer conversion, real form through binary64 truncated toward zero.
int numeric_to_int(const char *text, int64_t len, bool int_form, int32_t *out) {
    if (int_form)
        return cvt_text_to_integer(text, static_cast<size_t>(len), out) ? 0 : kInputConversion;
    double d = 0.0;
    if (cvt_text_to_ieee_t_ex(text, static_cast<size_t>(len), 0, 0, kCvtOptsListDirected, &d) != 0)
        return kInputConversion;
    // Out of range, infinities and NaNs all give the most negative value.
    *out = (d > -2147483649.0 && d < 2147483648.0) ? static_cast<int32_t>(d) : INT32_MIN;
    return 0;
}

// Converts a found value to its item (the value is not null).
int convert(const for_desc *d, uint8_t cls, const char *pos, int64_t len, bool int_form) {
    switch (d->code) {
    case kTypeChar: {
        if (cls != kLisChar) return kListSyntax;
        char *dst = static_cast<char *>(d->v.addr);
        const int64_t want = d->len < 0 ? 0 : d->len;
        const int64_t n = len < want ? len : want;
        if (n > 0) std::memcpy(dst, pos, static_cast<size_t>(n));
        if (want > n) std::memset(dst + n, ' ', static_cast<size_t>(want - n));
        return 0;
    }
    case kTypeReal8: {
        double *dst = static_cast<double *>(d->v.addr);
        if (cls == kLisLogical) {
            *dst = (*pos == 'F' || *pos == 'f') ? 0.0 : -1.0;
            return 0;
        }
        if (cls != kLisNumeric) return kInputConversion;
        double v = 0.0;
        if (cvt_text_to_ieee_t_ex(pos, static_cast<size_t>(len), 0, 0, kCvtOptsListDirected, &v) !=
            0)
            return kInputConversion;
        *dst = v;
        return 0;
    }
    case kTypeInt4: {
        int32_t *dst = static_cast<int32_t *>(d->v.addr);
        if (cls == kLisLogical) {
            *dst = (*pos == 'F' || *pos == 'f') ? 0 : -1;
            return 0;
        }
        if (cls != kLisNumeric) return kInputConversion;
        int32_t v = 0;
        const int c = numeric_to_int(pos, len, int_form, &v);
        if (c != 0) return kInputConversion;
        *dst = v;
        return 0;
    }
    default:
        return kInputConversion;
    }
}

// The part of a complex constant after its real part: ", imaginary )". It is
// checked and skipped.
int skip_complex_rest(LUB *lub) {
    const char *p = lub->current;
    const char *end = lub->record_end;
    auto blanks = [&] {
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
    };
    blanks();
    if (p == end || *p != ',') return kListSyntax;
    ++p;
    blanks();
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p < end && (*p == 'I' || *p == 'i')) {
        static const char kInf[] = "INFINITY";
        size_t k = 0;
        while (p < end && k < sizeof kInf - 1 && upper(*p) == kInf[k]) {
            ++p;
            ++k;
        }
    } else if (p < end && (*p == 'N' || *p == 'n')) {
        if (end - p < 3 || upper(p[1]) != 'A' || upper(p[2]) != 'N') return kListSyntax;
        p += 3;
        if (p < end && *p == '(') {
            const void *close = std::memchr(p, ')', static_cast<size_t>(end - p));
            if (close == nullptr) return kListSyntax;
            p = static_cast<const char *>(close) + 1;
        }
    } else {
        bool digit = false;
        while (p < end && is_digit(*p))
            ++p, digit = true;
        if (p < end && *p == '.') {
            ++p;
            while (p < end && is_digit(*p))
                ++p, digit = true;
        }
        if (!digit) return kListSyntax;
        if (p < end && is_exponent_letter(*p)) {
            ++p;
            while (p < end && is_digit(*p))
                ++p;
        }
    }
    blanks();
    if (p == end || *p != ')') return kListSyntax;
    lub->current = const_cast<char *>(p + 1);
    return 0;
}

// The numeric value just scanned ends at the asterisk `star`: it is a repeat
// count. Leaves a null value when nothing follows the asterisk; otherwise marks
// that the repeated value follows.
int take_repeat_count(LUB *lub, const char *star, bool char_item) {
    for_lis_state &st = lub->lis;
    const char *end = lub->record_end;
    TARVEX_ASSERT(star < end && *star == '*' && star == st.value_pos + st.value_len);
    // A second count in front of the repeated value, or a count below 1, is refused.
    if (st.value_len == 0 || st.value_after_repeat) return kListSyntax;
    int32_t count = 0;
    const int c = numeric_to_int(st.value_pos, st.value_len, st.int_form, &count);
    if (c != 0) return c;
    if (count < 1) return kListSyntax;
    st.repeat = count;
    st.repeat_read = 1;
    if (char_item) st.repeat_prefix_seen = 1;
    st.value_class = kLisNone;
    st.int_form = 0;
    st.decimal_point_seen = 0;
    st.value_pos = nullptr;
    st.value_len = 0;
    const char *after = star + 1;
    lub->current = const_cast<char *>(after);
    if (after == end || *after == ' ' || *after == '\t') {
        st.value_class = kLisNull;
        return 0;
    }
    if (*after == ',') {
        lub->current = const_cast<char *>(after + 1);
        st.value_class = kLisNull;
        return 0;
    }
    st.value_after_repeat = 1;
    return 0;
}

// The steps of the value search. Each returns 0 or the condition that fails
// the statement; *again says that it consumed something that is not a value
// (a separator, a repeat count, a complex opening) and the search goes on.

// A numeric value at `current`, or a repeat count and what follows it.
int take_number(LUB *lub, bool char_item, bool *again) {
    const char *star = nullptr;
    int c = scan_numeric(lub, &star);
    if (c != 0 || star == nullptr) return c;
    c = take_repeat_count(lub, star, char_item);
    *again = c == 0 && lub->lis.value_class != kLisNull;
    return c;
}

// Is the comma at p a null value? Otherwise it ends the value before it.
bool comma_is_null(for_lis_state &st, const char *p) {
    if (st.comma_consumed) return true;
    if (p > st.record_begin) {
        const char prev = p[-1];
        if (prev == ',' || (prev == '*' && st.repeat > 0) || (st.internal && prev == '\n'))
            return true;
    }
    const char *q = p;
    while (q > st.record_begin && is_blank(st, q[-1]))
        --q;
    return q > st.record_begin && q[-1] == ',';
}

// The comma at p: a null value, or the separator after a value.
void take_comma(LUB *lub, const char *p, bool *again) {
    for_lis_state &st = lub->lis;
    lub->current = const_cast<char *>(p + 1);
    bool null_value;
    if (st.record_started) {
        st.record_started = 0;
        // A comma that starts a record ends the value of an earlier record.
        if (!st.internal && st.boundary_crossed && !st.comma_consumed) {
            *again = true;
            return;
        }
        null_value = true;
    } else {
        null_value = comma_is_null(st, p);
    }
    if (null_value) {
        st.value_class = kLisNull;
        return;
    }
    st.comma_consumed = 1; // this comma ends the previous value
    *again = true;
}

// A character item where undelimited text is allowed: the text, unless it
// starts with a repeat count.
int take_undelimited(LUB *lub, const char *p, bool *again) {
    const char *end = lub->record_end;
    bool count = false;
    if (!lub->lis.repeat_prefix_seen && is_digit(*p)) {
        const char *q = p;
        while (q < end && is_digit(*q))
            ++q;
        count = q < end && *q == '*';
    }
    if (!count) return scan_undelimited(lub);
    return take_number(lub, true, again);
}

// The "(" of a complex constant; its real part follows.
int open_complex(LUB *lub, const char *p, bool *again) {
    for_lis_state &st = lub->lis;
    if (st.complex_open) return kListSyntax;
    st.complex_open = 1;
    lub->current = const_cast<char *>(p + 1);
    *again = true;
    return 0;
}

// One step from the first character that is not a blank, at p.
int take_at(LUB *lub, const char *p, bool char_item, bool *again) {
    for_lis_state &st = lub->lis;
    TARVEX_ASSERT(p == lub->current && p < lub->record_end);
    const char ch = *p;
    if (!char_item && num_class(ch) <= kNumSign) {
        // A digit or a sign: the common case of a number.
        if (scan_number_fast(lub)) return 0;
        return take_number(lub, false, again);
    }
    switch (ch) {
    case ',':
        take_comma(lub, p, again);
        return 0;
    case '/':
        st.slash_seen = 1;
        lub->current = const_cast<char *>(p + 1);
        return 0;
    case '\'':
    case '"':
        return scan_delimited(lub);
    default:
        break;
    }
    if (char_item && st.allow_undelim) return take_undelimited(lub, p, again);
    if (is_logical_letter(ch)) {
        scan_logical(lub, p);
        return 0;
    }
    if (ch == '.' && p + 1 < lub->record_end && is_logical_letter(p[1])) {
        scan_logical(lub, p + 1);
        return 0;
    }
    if (ch == '(') return open_complex(lub, p, again);
    if (ch == ')') return kListSyntax;
    return take_number(lub, char_item, again);
}

// Finds the next value for an item: blanks are passed, a used-up record gives
// way to the next, and the step at the first other character either ends the
// search or consumes a separator, a repeat count or a complex opening.
int find_value(LUB *lub, bool char_item) {
    for (;;) {
        const char *p = skip_blanks(lub);
        int c;
        bool again = false;
        if (p == lub->record_end) {
            c = leave_record(lub); // the search goes on in the next record
            again = c == 0;
        } else {
            c = take_at(lub, p, char_item, &again);
        }
        if (!again) return c;
    }
}

// The value of a repeat count once more: the saved one, converted again.
int replay_repeated(LUB *lub, const for_desc *d) {
    for_lis_state &st = lub->lis;
    --st.repeat;
    lub->stmt->value_class = st.saved_class;
    if (st.saved_class == kLisNull) return 0;
    return convert(d, st.saved_class, st.saved_pos, st.saved_len, st.saved_int_form);
}

// A numeric or logical value lies in the record, a character value in the
// value buffer.
void check_found_value(const LUB *lub) {
    const for_lis_state &st = lub->lis;
    TARVEX_ASSERT(st.value_len >= 0);
    TARVEX_ASSERT(st.value_class != kLisChar || st.value_len <= kLisMaxChars);
    TARVEX_ASSERT(
        st.value_class != kLisNumeric ||
        (st.value_pos >= st.record_begin && st.value_pos + st.value_len <= lub->record_end));
}

// A real from a number: the short conversion where it serves, else the full
// one. A failed conversion leaves the item unchanged.
int store_real(const for_lis_state &st, const for_desc *d) {
    double v;
    const size_t len = static_cast<size_t>(st.value_len);
    if (!cvtas_short_convert(st.value_pos, len, kCvtOptsListDirected, 0, 0, &v) &&
        cvt_text_to_ieee_t_ex(st.value_pos, len, 0, 0, kCvtOptsListDirected, &v) != 0)
        return kInputConversion;
    *static_cast<double *>(d->v.addr) = v;
    return 0;
}

// Stores the value found in the item (a null value leaves it as it is); the
// real part of a complex constant then passes the rest of the constant.
int store_value(LUB *lub, const for_desc *d) {
    const for_lis_state &st = lub->lis;
    if (st.value_class == kLisNull) return 0;
    const int c = d->code == kTypeReal8 && st.value_class == kLisNumeric
                      ? store_real(st, d)
                      : convert(d, st.value_class, st.value_pos, st.value_len, st.int_form);
    if (c != 0) return c;
    if (st.complex_open && d->code == kTypeReal8) return skip_complex_rest(lub);
    return 0;
}

// A value read with a repeat count is kept for the items that take it again.
void keep_for_repeat(for_lis_state &st) {
    if (!st.repeat_read) return;
    --st.repeat;
    st.saved_pos = st.value_pos;
    st.saved_len = st.value_len;
    st.saved_class = st.value_class;
    st.saved_int_form = st.int_form;
}

// The next value of the input for the item: found, checked and stored.
int read_new_value(LUB *lub, const for_desc *d) {
    for_lis_state &st = lub->lis;
    clear_value(st);
    if (const int c = find_value(lub, d->code == kTypeChar)) return c;
    check_found_value(lub);
    st.value_found = 1;
    if (st.slash_seen) {
        lub->stmt->value_class = kLisNone;
        return 0;
    }
    lub->stmt->value_class = st.value_class;
    // The real part of a complex constant must be a number.
    if (st.complex_open && st.value_class != kLisNumeric) return kListSyntax;
    if (const int c = store_value(lub, d)) return c;
    keep_for_repeat(st);
    st.record_started = 0;
    return 0;
}

// One item of a free-form READ under the full rules: 0, or the condition that
// fails the statement, with its status value in *status_value.
__attribute__((noinline)) int read_item(LUB *lub, const for_desc *d, int32_t *status_value) {
    for_lis_state &st = lub->lis;
    if (st.slash_seen) return 0;
    int c;
    if (st.repeat > 0) {
        c = replay_repeated(lub, d);
        if (c == 0) return 0;
    } else if (st.internal && lub->current >= lub->record_end) {
        // The internal text has no record left for this item.
        st.error = kEndOfFileDuringRead;
        *status_value = kInputTooMuchData;
        return kEndOfFileDuringRead;
    } else {
        c = read_new_value(lub, d);
        if (c == 0) return 0;
    }
    st.error = c;
    *status_value = c;
    return c;
}

} // namespace

void for__lis_reset(LUB *lub) {
    for_lis::reset(lub);
}

namespace {

// The items from d on under the full rules.
__attribute__((noinline)) int read_items(LUB *lub, const for_desc *d, bool *done,
                                         int32_t *status_value) {
    for (;; ++d) {
        if (d->code <= kDescMore) {
            *done = d->code == kDescEnd;
            return 0;
        }
        if (const int c = read_item(lub, d, status_value)) {
            *done = false;
            return c;
        }
    }
}

} // namespace

int for__lis_read_items(LUB *lub, const for_desc *items, bool *done, int32_t *status_value) {
    return for_lis::read_items(lub, items, done, status_value);
}

int for__lis_read_items_full(LUB *lub, const for_desc *items, bool *done, int32_t *status_value) {
    return read_items(lub, items, done, status_value);
}
