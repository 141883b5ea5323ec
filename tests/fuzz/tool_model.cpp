// The model of one run (tool_model.h). Where the README leaves the exact
// result to the free-form reader's finer rules (quotes, parentheses, repeat
// counts with odd parts, tabs and other control characters near a value, an
// index in exponent form, a pair line with fewer than three values), the
// model stops being exact at that line: what it has shown so far stays the
// expected beginning of the real output.
#include "tests/fuzz/tool_model.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "recio/num/cvtas_atof.h"
#include "support/cpu_test.h"

namespace toolmodel {
namespace {

constexpr char kBanner[] = " Tarvex: Simplify the configuration coefficients in output file of "
                           "Gaussian CIS/TD task with IOp(9/40=x)";
constexpr char kCredit[] =
    " Written by the Tarvex authors; contact: the Tarvex project's issue tracker";
constexpr char kVersion[] = " Version 1.0.0, first released 2026-12-22, last updated 2026-12-22";
constexpr char kAskPath[] =
    " Input the Gaussian output file that utilized IOp(9/40=x), e.g. C:\\nico.out";
constexpr char kAskThreshold[] =
    " Input threshold of absolute of configuration coefficients, e.g. 0.1";
constexpr char kDone[] = " Done! Simplified file has been exported to new.out in current folder";
constexpr char kLegend[] =
    " largest_pair.txt records largest contribution MO pair, the first column is "
    "index of excited state, the last two columns are index of occupied MO and "
    "unoccupied MO, the final column is coefficient";
constexpr char kPressEnter[] = " Press ENTER to exit";
constexpr char kMarker[] = " Excitation energies and oscillator strengths";
constexpr char kHeader[] = " Excited State";

constexpr size_t kLineChars = 200; // lines are read up to their 200th character
constexpr size_t kCoefFrom = 17;   // the coefficient is looked for from character 18 on

// Whether only line ends (line feeds, carriage returns), and no more of them
// than the tool looks ahead (the 131072 bytes it holds of a line), follow.
bool only_line_ends_after(const std::string &in, size_t p) {
    return in.size() - p <= 131072 && in.find_first_not_of("\r\n", p) == std::string::npos;
}

// The input's lines as the tool reads them: split at line feeds, one
// carriage return before the line feed dropped, a line of only Ctrl-Z ending
// the file when only line ends follow it; each cut to 200 characters and
// padded with blanks.
std::vector<std::string> lines_of(const std::string &in) {
    std::vector<std::string> out;
    size_t p = 0;
    while (p < in.size()) {
        const size_t lf = in.find('\n', p);
        std::string l = in.substr(p, lf == std::string::npos ? std::string::npos : lf - p);
        p = lf == std::string::npos ? in.size() : lf + 1;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l == "\x1a" && only_line_ends_after(in, p)) break;
        l.resize(kLineChars, ' ');
        out.push_back(l);
    }
    return out;
}

std::string trim(const std::string &s) {
    size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ')
        --n;
    return s.substr(0, n);
}

// Characters whose meaning to the free-form reader the model leaves open.
bool unsettled(unsigned char c) {
    return c < 0x20 || c >= 0x7f || c == '\'' || c == '"' || c == '(' || c == ')' || c == ';';
}

bool is_separator(char c) {
    return c == ' ' || c == ',' || c == '/';
}

// What the coefficient field of a line holds.
enum class Field { kNumber, kNotNumber, kUnknown };

Field coefficient(const std::string &line, double *value) {
    size_t i = kCoefFrom;
    while (i < line.size() && line[i] == ' ')
        ++i;
    if (i == line.size() || line[i] == ',' || line[i] == '/') return Field::kNotNumber;
    size_t end = i;
    while (end < line.size() && !is_separator(line[end]))
        ++end;
    for (size_t k = kCoefFrom; k < end; ++k)
        if (unsettled(static_cast<unsigned char>(line[k]))) return Field::kUnknown;
    std::string tok = line.substr(i, end - i);
    const size_t star = tok.find('*');
    if (star != std::string::npos) {
        // A repeat count: digits, at least 1, then the value itself.
        const std::string count = tok.substr(0, star);
        if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos ||
            count.find_first_not_of('0') == std::string::npos || count.size() > 9)
            return Field::kUnknown;
        tok = tok.substr(star + 1);
        if (tok.empty()) return Field::kNotNumber; // "2*" with nothing after it
        if (tok.find('*') != std::string::npos) return Field::kUnknown;
    }
    // A number has a digit, or is one of the words Inf, Infinity and NaN.
    std::string word = tok.substr(tok[0] == '+' || tok[0] == '-' ? 1 : 0);
    for (char &ch : word)
        ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
    if (tok.find_first_of("0123456789") == std::string::npos && word != "INF" &&
        word != "INFINITY" && word != "NAN")
        return Field::kNotNumber;
    // A sign as the last character («0D-», «1.5e+») is a syntax error of the
    // free-form reader, although the conversion alone would read the number.
    if (tok.back() == '+' || tok.back() == '-') return Field::kNotNumber;
    const char *stop = nullptr;
    int status = 0;
    *value = cvtas_a_to_t(tok.data(), tok.size(), kCvtOptsListDirected, 0, 0, &stop, &status);
    return status == 0 && stop == tok.data() + tok.size() ? Field::kNumber : Field::kNotNumber;
}

// An orbital index as the free-form reader takes a plain token: an integer,
// or a decimal number without exponent cut toward zero. False: not settled.
bool index_value(const std::string &tok, int32_t *out) {
    size_t i = 0;
    bool neg = false;
    if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) neg = tok[i++] == '-';
    int64_t v = 0;
    size_t digits = 0;
    while (i < tok.size() && tok[i] >= '0' && tok[i] <= '9') {
        v = v * 10 + (tok[i++] - '0');
        ++digits;
        if (v > 2147483648LL) return false;
    }
    if (i < tok.size() && tok[i] == '.') {
        ++i;
        while (i < tok.size() && tok[i] >= '0' && tok[i] <= '9') {
            ++i;
            ++digits;
        }
    }
    if (i != tok.size() || digits == 0) return false;
    if (neg) v = -v;
    if (v > INT32_MAX || v < INT32_MIN) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// The pair of the line with the largest coefficient. False: not settled.
bool read_pair(std::string line, int32_t *occ, int32_t *unocc) {
    const size_t l = trim(line).size();
    for (size_t i = 0; i < l; ++i)
        if (line[i] == 'A' || line[i] == 'B') line[i] = ' ';
    std::vector<std::string> toks;
    size_t i = 0;
    while (toks.size() < 3) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        if (i == line.size()) return false;
        size_t end = i;
        while (end < line.size() && line[end] != ' ')
            ++end;
        std::string tok = line.substr(i, end - i);
        for (char c : tok)
            if (unsettled(static_cast<unsigned char>(c)) || c == ',' || c == '/' || c == '*')
                return false;
        toks.push_back(tok);
        i = end;
    }
    if (toks[1].size() > 80) return false;
    if (!index_value(toks[0], occ) || !index_value(toks[2], unocc)) return false;
    // The glued unoccupied index: an arrow directly followed by digits.
    const std::string &sep = toks[1];
    if (sep.size() >= 3 && (sep.compare(0, 2, "->") == 0 || sep.compare(0, 2, "<-") == 0) &&
        sep.find_first_not_of("0123456789", 2) == std::string::npos) {
        int64_t v = 0;
        for (size_t k = 2; k < sep.size(); ++k) {
            v = v * 10 + (sep[k] - '0');
            if (v > INT32_MAX) return false;
        }
        *unocc = static_cast<int32_t>(v);
    }
    return true;
}

std::string int_field(int32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%8d", v);
    return std::strlen(b) > 8 ? std::string(8, '*') : b;
}

// Five decimals in ten columns, ties to even, a minus sign also on a value
// that rounds to zero (not on -0.0 itself).
std::string coefficient_field(double v) {
    if (std::isnan(v)) return "       NaN";
    if (std::isinf(v)) return v < 0 ? " -Infinity" : "  Infinity";
    char b[400];
    std::snprintf(b, sizeof b, "%s%.5f", v < 0 ? "-" : "", std::fabs(v));
    if (std::strlen(b) > 10) return std::string(10, '*');
    char r[16];
    std::snprintf(r, sizeof r, "%10s", b);
    return r;
}

// A contribution percentage as F5.1: one decimal, ties to even, in five
// columns; asterisks for what does not fit or is not a finite number. A
// negative value that rounds to zero keeps its minus, zero itself has none.
std::string percent_field(double v) {
    if (!std::isfinite(v)) return "*****";
    if (v == 0) v = 0.0;
    char b[400];
    std::snprintf(b, sizeof b, "%5.1f", v);
    return std::strlen(b) > 5 ? "*****" : b;
}

std::string without_leading_blanks(const std::string &s) {
    const size_t p = s.find_first_not_of(' ');
    return p == std::string::npos ? s : s.substr(p);
}

// The orbital part of a coefficient line, characters 1 to 17: whether a digit
// there is followed by a spin letter, and whether its first arrow is "<-".
bool spin_labelled(const std::string &line) {
    for (size_t i = 1; i < kCoefFrom; ++i)
        if ((line[i] == 'A' || line[i] == 'B') &&
            std::isdigit(static_cast<unsigned char>(line[i - 1])))
            return true;
    return false;
}
bool backward(const std::string &line) {
    const std::string part = line.substr(0, kCoefFrom);
    const size_t de = part.find("<-"), ex = part.find("->");
    return de != std::string::npos && (ex == std::string::npos || de < ex);
}

// Subnormal numbers count as zero in the tool's comparisons.
double flushed(double v) {
    return std::fpclassify(v) == FP_SUBNORMAL ? 0.0 : v;
}

struct Run {
    const Settings &s;
    Expected e;

    // A free-form line: a leading blank, the text in pieces of at most 79
    // characters, each on its own line (one line without folding).
    std::string lis(const std::string &text, const std::string &end) const {
        if (text.empty() || s.no_wrap) return " " + text + end;
        std::string out;
        for (size_t p = 0; p < text.size(); p += 79)
            out += " " + text.substr(p, 79) + end;
        return out;
    }
    void both(const std::string &console_text, const std::string &new_out_text) {
        e.console += console_text;
        e.new_out += new_out_text;
    }
    void end_run(int status, const std::string &report) {
        e.status = status;
        e.report = report;
    }
};

// UTF-16 text by its first 64 bytes: a byte order mark, or a first line
// (up to a line feed as a UTF-16 unit) with a NUL in every other byte.
std::string utf16_form(const std::string &in) {
    const std::string p = in.substr(0, 64);
    if (p.compare(0, 2, "\xff\xfe") == 0 || p.compare(0, 2, "\xfe\xff") == 0) return "";
    size_t line = 0;
    while (line + 1 < p.size() && p.compare(line, 2, std::string("\n\0", 2)) != 0 &&
           p.compare(line, 2, std::string("\0\n", 2)) != 0)
        line += 2;
    if (line < 2) return "no";
    bool low = true, high = true;
    for (size_t i = 0; i < line; i += 2) {
        low = low && p[i] != '\0' && p[i + 1] == '\0';
        high = high && p[i] == '\0' && p[i + 1] != '\0';
    }
    return low ? "LE" : high ? "BE" : "no";
}

std::string no_marker_note(const std::string &input, const Settings &s) {
    const std::string form = s.unpacked ? "no" : utf16_form(input);
    if (form != "no")
        return "forrtl: the input is UTF-16 text, which is not read: convert it to UTF-8 first "
               "(iconv -f UTF-16" +
               form + " -t UTF-8 FILE > FILE.txt)";
    return "forrtl: " + s.name +
           " has no line 'Excitation energies and oscillator strengths': it is not the output "
           "of a CIS or TD calculation, or the job has not reached that section yet";
}

// The fuzzer's thresholds are all plain numbers or NaN.
double threshold_value(const std::string &t) {
    int status = 0;
    return cvtas_a_to_t(t.data(), t.size(), kCvtOptsListDirected, 0, 0, nullptr, &status);
}

void filter(Run &r, const std::vector<std::string> &lines, size_t at, double thresh) {
    int32_t nstate = 0, iocc = 0, iunocc = 0;
    const std::string eof10 = "forrtl: severe (24): end-of-file during read, unit 10, file ";
    while (at < lines.size()) {
        const std::string &line = lines[at++];
        if (line.find(kHeader) == std::string::npos) continue;
        const std::string head = trim(line);
        r.both(head + r.s.end_console, head + r.s.end_new_out);
        ++nstate;
        double coefmax = 0.0;
        double weight = 0, kept_sum = 0, listed_sum = 0; // the state's percentages
        for (;;) {
            if (at == lines.size()) return r.end_run(24, eof10);
            const std::string &c = lines[at++];
            double coeff = 0;
            const Field f = coefficient(c, &coeff);
            if (f == Field::kUnknown) {
                r.e.exact = false;
                return;
            }
            if (f == Field::kNotNumber) break;
            std::string kept = trim(c);
            if (r.s.percent) {
                // The first line of the state says whether it is open-shell.
                if (weight == 0) weight = spin_labelled(c) ? 100 : 200;
                const double pct = (backward(c) ? -weight : weight) * (coeff * coeff);
                listed_sum += pct;
                if (std::fabs(flushed(coeff)) >= thresh) {
                    kept_sum += pct;
                    kept += "   " + percent_field(pct) + "%";
                }
            }
            if (std::fabs(flushed(coeff)) >= thresh)
                r.both(r.lis(kept, r.s.end_console), r.lis(kept, r.s.end_new_out));
            if (std::fabs(flushed(coeff)) > std::fabs(coefmax)) {
                coefmax = coeff;
                if (!read_pair(c, &iocc, &iunocc)) {
                    r.e.exact = false;
                    return;
                }
            }
        }
        if (r.s.percent) {
            const std::string listed = percent_field(listed_sum);
            std::string sums = "kept " + without_leading_blanks(percent_field(kept_sum)) +
                               " % of " + without_leading_blanks(listed) + " % listed";
            // Under 95 % as the figure shows it; asterisks stand for a sum
            // too large, or too far below zero, to show.
            if (listed == "*****" ? listed_sum < 0 : std::atof(listed.c_str()) < 95.0)
                sums += "; rerun with a larger IOp(9/40=N) for the rest";
            r.both(r.lis(sums, r.s.end_console), r.lis(sums, r.s.end_new_out));
        }
        r.both(r.lis("", r.s.end_console), r.lis("", r.s.end_new_out));
        r.e.pairs += int_field(nstate) + int_field(iocc) + int_field(iunocc) +
                     coefficient_field(coefmax) + r.s.end_pairs;
    }
}

} // namespace

Expected run(const std::string &input, const Settings &settings) {
    // The tool's processor mode: subnormal operands and results are zero.
    const cputest::FloatMode mode(true);
    Run r{settings, {}};
    const std::string &end = settings.end_console;
    r.e.console_head = std::string(kBanner) + end + r.lis(kCredit + 1, end) +
                       r.lis(kVersion + 1, end) + r.lis("", end) + r.lis(kAskPath + 1, end) +
                       r.lis(kAskThreshold + 1, end);
    r.e.console = r.e.console_head;
    r.e.console_closing = r.lis(kDone + 1, end) + kLegend + end + r.lis(kPressEnter + 1, end);
    const double thresh = flushed(threshold_value(settings.threshold));

    const std::vector<std::string> lines = lines_of(input);
    size_t at = 0;
    while (at < lines.size() && lines[at].find(kMarker) == std::string::npos)
        ++at;
    if (at == lines.size()) {
        r.end_run(24, "forrtl: severe (24): end-of-file during read, unit 10, file ");
        r.e.note = no_marker_note(input, settings);
    } else {
        r.e.files_made = true;
        filter(r, lines, at + 1, thresh);
        if (r.e.exact && r.e.status == 0) r.e.console += r.e.console_closing;
    }
    return r.e;
}

} // namespace toolmodel
