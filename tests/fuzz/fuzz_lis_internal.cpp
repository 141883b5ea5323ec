// Fuzzer of free-form READs from internal texts, as the block filter makes
// them: one real from characters 18 to 200 of a line, and an integer, an
// 80-character text and an integer from the whole 200-character line.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "diag/diag.h"
#include "process/process.h"
#include "recio/num/cvtas_atof.h"
#include "recio/xfer/for_items.h"
#include "recio/recio.h"

namespace {

constexpr uint64_t kCw = kCwErr | kCwEnd | kCwEor | kCwUndelimChar | kCwPad | kCwMinusZero;
constexpr double kOldReal = -12345.678;
constexpr int32_t kOldInt = -777;

bool allowed_status(int s) {
    return s == 0 || s == -1 || s == 59 || s == 64;
}

uint64_t bits_of(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

[[noreturn]] void fail(const char *what, const std::string &line, long a = 0, long b = 0) {
    std::fprintf(stderr, "%s (%ld, %ld) for the line \"%s\"\n", what, a, b, line.c_str());
    std::abort();
}

// Blanks between values of an internal text.
bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// An exactly-sized heap copy, so that a read one byte off either end is caught.
std::unique_ptr<char[]> heap_copy(const char *s, size_t n) {
    std::unique_ptr<char[]> p(new char[n]);
    std::memcpy(p.get(), s, n);
    return p;
}

bool simple_real(const std::string &t) {
    size_t i = 0, n = t.size();
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    size_t digits = 0;
    while (i < n && t[i] >= '0' && t[i] <= '9')
        ++i, ++digits;
    if (i < n && t[i] == '.') {
        ++i;
        while (i < n && t[i] >= '0' && t[i] <= '9')
            ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E' || t[i] == 'd' || t[i] == 'D')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        size_t ed = 0;
        while (i < n && t[i] >= '0' && t[i] <= '9')
            ++i, ++ed;
        if (ed == 0) return false;
    }
    return i == n;
}

bool simple_int(const std::string &t) {
    size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    if (t.size() - i < 1 || t.size() - i > 9) return false;
    for (; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9') return false;
    return true;
}

bool separator_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '>' || c == '<' ||
           c == '=' || c == '~' || c == '|';
}

// Token from p up to a blank, comma, slash or the end; its end in *stop.
std::string token(const std::string &s, size_t p, size_t *stop) {
    size_t q = p;
    while (q < s.size() && !blank(s[q]) && s[q] != ',' && s[q] != '/')
        ++q;
    *stop = q;
    return s.substr(p, q - p);
}

size_t skip_blanks(const std::string &s, size_t p) {
    while (p < s.size() && blank(s[p]))
        ++p;
    return p;
}

// R3: one real from the 183 characters after the first 17.
void real_from_183(const std::string &line) {
    const std::string text = line.substr(17);
    auto buf = heap_copy(text.data(), text.size());
    auto value = std::make_unique<double>(kOldReal);
    for_desc t = for_text_item(buf.get(), static_cast<int64_t>(text.size()));
    for_desc items[2] = {for_real_item(value.get()), for_end_mark()};
    for_stmt st{};
    const int s = for_read_int_lis(&st, &t, kCw, items);
    if (!allowed_status(s)) fail("real: status outside the set", line, s);
    if (std::memcmp(buf.get(), text.data(), text.size()) != 0) fail("real: the text changed", line);
    const size_t p = skip_blanks(text, 0);
    // A complex constant gives its real part to the item before the rest of
    // it is checked; elsewhere a failed READ leaves the item alone.
    const bool complex = text.find('(') != std::string::npos;
    if (s != 0 && !complex && bits_of(*value) != bits_of(kOldReal))
        fail("real: a failed READ changed the item", line, s);

    if (p == text.size()) {
        if (s != -1) fail("real: a blank text is not end of file", line, s);
        return;
    }
    if (text[p] == ',' || text[p] == '/') {
        if (s != 0 || bits_of(*value) != bits_of(kOldReal))
            fail("real: a null value or slash must leave the item", line, s);
        return;
    }
    size_t stop;
    const std::string tok = token(text, p, &stop);
    if (stop < text.size() && text[stop] == '\n') return; // where a line feed ends a value is open
    if (!simple_real(tok)) return;
    int cs = 0;
    const double want =
        cvtas_a_to_t(tok.data(), tok.size(), kCvtOptsListDirected, 0, 0, nullptr, &cs);
    if (cs != 0) {
        if (s != 64) fail("real: a failed conversion is not error 64", line, s, cs);
        return;
    }
    if (s != 0) fail("real: a plain number was refused", line, s);
    if (bits_of(*value) != bits_of(want)) fail("real: wrong value", line);
}

// R4: integer, 80-character text, integer from the whole line.
void pair_from_200(const std::string &line) {
    auto buf = heap_copy(line.data(), line.size());
    auto iocc = std::make_unique<int32_t>(kOldInt);
    auto iunocc = std::make_unique<int32_t>(kOldInt);
    std::unique_ptr<char[]> c80(new char[80]);
    std::memset(c80.get(), '@', 80);
    const std::string old80(80, '@');

    for_desc t = for_text_item(buf.get(), static_cast<int64_t>(line.size()));
    for_desc first[2] = {for_int_item(iocc.get()), for_more_mark()};
    for_desc second[2] = {for_text_item(c80.get(), 80), for_more_mark()};
    for_desc third[2] = {for_int_item(iunocc.get()), for_end_mark()};
    for_stmt st{};
    int failed_at = 0, s = for_read_int_lis(&st, &t, kCw, first);
    if (s != 0) {
        failed_at = 1;
    } else if ((s = for_read_int_lis_xmit(&st, second)) != 0) {
        failed_at = 2;
    } else if ((s = for_read_int_lis_xmit(&st, third)) != 0) {
        failed_at = 3;
    }
    if (!allowed_status(s)) fail("pair: status outside the set", line, s, failed_at);
    if (std::memcmp(buf.get(), line.data(), line.size()) != 0) fail("pair: the text changed", line);
    // The item that fails and those after it keep their values (a complex
    // constant may have given its real part to the first integer).
    const bool complex = line.find('(') != std::string::npos;
    if (failed_at == 1 && !complex && *iocc != kOldInt)
        fail("pair: failed first item changed", line, s);
    if (failed_at >= 1 && failed_at <= 2 && std::string(c80.get(), 80) != old80)
        fail("pair: failed or untouched text item changed", line, s, failed_at);
    if (failed_at >= 1 && *iunocc != kOldInt)
        fail("pair: failed or untouched third item changed", line, s);

    // A slash first ends the input: all three items keep their values.
    size_t p = skip_blanks(line, 0), stop;
    if (p < line.size() && line[p] == '/') {
        if (s != 0 || *iocc != kOldInt || *iunocc != kOldInt || std::string(c80.get(), 80) != old80)
            fail("pair: a slash must leave every item", line, s, failed_at);
        return;
    }
    // The usual shape «  45 -> 52   0.69976» has one reading only.
    const std::string t1 = token(line, p, &stop);
    if (!simple_int(t1) || stop >= line.size() || line[stop] != ' ') return;
    p = skip_blanks(line, stop);
    const std::string t2 = token(line, p, &stop);
    if (t2.empty() || t2.size() > 80 || stop >= line.size() || line[stop] != ' ') return;
    for (char c : t2)
        if (!separator_char(c)) return;
    p = skip_blanks(line, stop);
    const std::string t3 = token(line, p, &stop);
    if (!simple_int(t3) || (stop < line.size() && line[stop] != ' ')) return;
    if (s != 0) fail("pair: a plain pair line was refused", line, s, failed_at);
    if (*iocc != std::atoi(t1.c_str()) || *iunocc != std::atoi(t3.c_str()))
        fail("pair: wrong indices", line, *iocc, *iunocc);
    std::string want = t2 + std::string(80 - t2.size(), ' ');
    if (std::string(c80.get(), 80) != want) fail("pair: wrong separator text", line);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The fuzzer's own crash handling stays in place.
    setenv("FOR_IGNORE_EXCEPTIONS", "1", 1);
    for_rtl_init_(nullptr, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string line(reinterpret_cast<const char *>(data), size < 200 ? size : 200);
    line.resize(200, ' ');
    real_from_183(line);
    pair_from_200(line);
    return 0;
}
