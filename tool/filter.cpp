// The excited-state block filter: copies every state header and the
// coefficient lines that reach the threshold, and records each state's
// largest orbital pair.
#include <cmath>
#include <cstring>

#include "recio/num/cvt_to_text.h"
#include "tool/driver.h"
#include "tool/tool_data.h"

namespace {

constexpr char kHeaderText[] = " Excited State";
constexpr int64_t kHeaderLen = sizeof kHeaderText - 1;
static_assert(kHeaderLen == 14);

// The coefficient stands in or after character 18 of a coefficient line.
constexpr int64_t kCoefFrom = 17;
constexpr int64_t kCoefLen = 200 - kCoefFrom; // 183

// A kept line with its contribution: three blanks, F5.1 and "%".
constexpr int64_t kPercentGap = 3;
constexpr int64_t kPercentWidth = 5;
constexpr int64_t kPercentTail = kPercentGap + kPercentWidth + 1;

// A line without its trailing blanks, as it is echoed (and its contribution).
char TRIMTMP[200 + kPercentTail];

void echo_header() {
    const int64_t n = for_trim(TRIMTMP, C200TMP, sizeof C200TMP);
    tool_write_fmt_text(kUnitConsoleOut, kFmtHeaderConsole, TRIMTMP, n);
    tool_write_fmt_text(kUnitNewOut, kFmtHeaderNewOut, TRIMTMP, n);
}

void echo_coefficient_line() {
    const int64_t n = for_trim(TRIMTMP, C200TMP, sizeof C200TMP);
    tool_write_lis_text(kUnitConsoleOut, TRIMTMP, n);
    tool_write_lis_text(kUnitNewOut, TRIMTMP, n);
}

// The coefficient, read from characters 18 to 200 as one internal record.
// Items that name run-wide variables are constants, made at compile time.
int read_coefficient() {
    for_stmt st;
    st.word0 = 0;
    static constexpr for_desc text = for_text_item(C200TMP + kCoefFrom, kCoefLen);
    static constexpr for_desc items[] = {for_real_item(&COEFF), for_end_mark()};
    const int c = for_read_int_lis(&st, &text, kCwLisRead | kCwStatusHandling, items);
    if (c != 0) return c;
    // Only a number makes a coefficient line: a logical value, a null value
    // or a slash would leave COEFF invented or stale, so they end the block
    // just as a failing read does.
    return st.value_class == kLisNumeric ? 0 : -1;
}

// The program that writes these files prints an unoccupied index of three
// digits or more right after the arrow («135 ->136  0.68620»), so the pair
// read takes «->136» as the separator and the coefficient as the index. When
// the separator is an arrow followed only by digits of a 32-bit integer,
// those digits are the index; anything else leaves the value read alone.
void mend_glued_index() {
    const int64_t n = for_len_trim(C80TMP, sizeof C80TMP);
    if (n < 3) return;
    const bool arrow =
        (C80TMP[0] == '-' && C80TMP[1] == '>') || (C80TMP[0] == '<' && C80TMP[1] == '-');
    if (!arrow) return;
    int64_t value = 0;
    for (int64_t i = 2; i < n; ++i) {
        const char c = C80TMP[i];
        if (c < '0' || c > '9') return;
        value = value * 10 + (c - '0');
        if (value > 2147483647) return;
    }
    IUNOCC = static_cast<int32_t>(value);
}

// The pair: occupied index, separator token and unoccupied index of the line.
void read_pair() {
    // C80TMP is looked at only by the mend; blanked first, a null value for the
    // separator cannot leave the token of an earlier line for it to find.
    memset(C80TMP, ' ', sizeof C80TMP);
    for_stmt st;
    st.word0 = 0;
    static constexpr for_desc text = for_text_item(C200TMP, sizeof C200TMP);
    static constexpr for_desc occupied[] = {for_int_item(&IOCC), for_more_mark()};
    static constexpr for_desc separator[] = {for_text_item(C80TMP, sizeof C80TMP), for_more_mark()};
    static constexpr for_desc unoccupied[] = {for_int_item(&IUNOCC), for_end_mark()};
    if (for_read_int_lis(&st, &text, kCwLisRead, occupied) != 0) return;
    if (for_read_int_lis_xmit(&st, separator) != 0) return;
    if (for_read_int_lis_xmit(&st, unoccupied) != 0) return;
    mend_glued_index();
}

void take_largest() {
    COEFMAX = COEFF;
    const int64_t l = for_len_trim(C200TMP, sizeof C200TMP);
    // Spin letters would stop the integer reads; every capital A and B goes.
    for (int64_t i = 0; i < l; ++i)
        if (C200TMP[i] == 'A' || C200TMP[i] == 'B') C200TMP[i] = ' ';
    read_pair();
}

// ---------------------------------------------------------------------------
// Contribution percentages (LPERCENT). A coefficient c of a closed-shell
// state stands for two spin orbitals, so its line contributes 200 c^2 %; in
// an open-shell state, whose indices carry A and B, 100 c^2 %. A
// de-excitation ("<-") contributes negatively. The figures of a state add up
// to about 100 % when Gaussian lists all of it.

double PCTWEIGHT; // 200, or 100 for an open-shell state; 0 before its first line
double PCTKEPT;   // the state's kept contributions, summed
double PCTLISTED; // all its listed contributions, summed

// The orbital part of a coefficient line: what stands before character 18,
// where the coefficient is looked for.
bool has_spin_label(const char *line) {
    for (int64_t i = 1; i < kCoefFrom; ++i)
        if ((line[i] == 'A' || line[i] == 'B') && line[i - 1] >= '0' && line[i - 1] <= '9')
            return true;
    return false;
}
// The first arrow of the orbital part decides; a line without one counts as
// an excitation. Every line of a block asks, so the search goes by memchr.
bool is_de_excitation(const char *line) {
    const char *end = line + kCoefFrom;
    for (const char *p = line;; ++p) {
        p = static_cast<const char *>(memchr(p, '-', static_cast<size_t>(end - p)));
        if (p == nullptr) return false;
        if (p > line && p[-1] == '<') return true;
        if (p + 1 < end && p[1] == '>') return false;
    }
}

// The contribution of the current line. The state's first coefficient line
// decides whether it is open-shell, so that every line can be written as it
// is read.
double contribution() {
    if (PCTWEIGHT == 0.0) PCTWEIGHT = has_spin_label(C200TMP) ? 100.0 : 200.0;
    const double w = is_de_excitation(C200TMP) ? -PCTWEIGHT : PCTWEIGHT;
    return w * (COEFF * COEFF);
}

// F5.1 through the layer's fixed-point editing, with the statements' rule for
// a negative value that rounds to zero (-0.0). A figure that does not fit
// (1000 % or more, -100 % or less) or is not a number shows as asterisks.
void edit_percent(double v, char *out) {
    if (!std::isfinite(v)) {
        memset(out, '*', static_cast<size_t>(kPercentWidth));
        return;
    }
    cvt_ieee_t_to_text_ex(&v, kPercentWidth, 1, kCvtFixed | kCvtMinusZero, out);
}

void echo_coefficient_line_with(double pct) {
    int64_t n = for_trim(TRIMTMP, C200TMP, sizeof C200TMP);
    memset(TRIMTMP + n, ' ', static_cast<size_t>(kPercentGap));
    n += kPercentGap;
    edit_percent(pct, TRIMTMP + n);
    n += kPercentWidth;
    TRIMTMP[n++] = '%';
    tool_write_lis_text(kUnitConsoleOut, TRIMTMP, n);
    tool_write_lis_text(kUnitNewOut, TRIMTMP, n);
}

// The state's last line: « kept 93.4 % of 99.8 % listed», and when the
// listing holds less than 95 % of the state (Gaussian printed only the
// coefficients above its own cut-off) a hint how to get the rest.
struct sums_text {
    const char *text;
    int64_t len;
};
template <size_t N> constexpr sums_text text_of(const char (&s)[N]) {
    return {s, static_cast<int64_t>(N) - 1};
}
constexpr sums_text kSumsKept = text_of("kept ");
constexpr sums_text kSumsOf = text_of(" % of ");
constexpr sums_text kSumsListed = text_of(" % listed");
constexpr sums_text kSumsShort = text_of("; rerun with a larger IOp(9/40=N) for the rest");
constexpr int64_t kSumsMax =
    kSumsKept.len + kSumsOf.len + kSumsListed.len + kSumsShort.len + 2 * kPercentWidth;
// One free-form record: the leading blank and the text within 80 columns.
static_assert(kSumsMax <= 79);
char SUMSTMP[static_cast<size_t>(kSumsMax)];

int64_t put_text(int64_t at, sums_text t) {
    memcpy(SUMSTMP + at, t.text, static_cast<size_t>(t.len));
    return at + t.len;
}
// A figure without its leading blanks.
int64_t put_figure(int64_t at, double v) {
    char field[kPercentWidth];
    edit_percent(v, field);
    int64_t b = 0;
    while (b < kPercentWidth - 1 && field[b] == ' ')
        ++b;
    return put_text(at, {field + b, kPercentWidth - b});
}

void write_sums_line() {
    int64_t n = put_text(0, kSumsKept);
    n = put_figure(n, PCTKEPT);
    n = put_text(n, kSumsOf);
    n = put_figure(n, PCTLISTED);
    n = put_text(n, kSumsListed);
    // "Under 95 %" as the figure shows it: the double nearest 94.95 lies
    // above 94.95, so exactly the sums shown as 94.9 or less are below it
    // (and those too far below zero to show); not a number never is.
    if (PCTLISTED < 94.95) n = put_text(n, kSumsShort);
    tool_write_lis_text(kUnitConsoleOut, SUMSTMP, n);
    tool_write_lis_text(kUnitNewOut, SUMSTMP, n);
}

// The pair record of the state (3I8,F10.5).
void write_pair_record() {
    for_stmt st;
    st.word0 = 0;
    const for_desc state = for_int_value(NSTATE);
    const for_desc occupied = for_int_value(IOCC);
    const for_desc unoccupied = for_int_value(IUNOCC);
    const for_desc coefficient = for_real_value(COEFMAX, kDescLast);
    for_write_seq_fmt(&st, kUnitPairs, kCwFmtWrite, &state, kFmtPair);
    for_write_seq_fmt_xmit(&st, &occupied);
    for_write_seq_fmt_xmit(&st, &unoccupied);
    for_write_seq_fmt_xmit(&st, &coefficient);
}

// The filter, with or without the contributions: chosen once per run, so the
// plain listing's per-line path has no test of the switch.
template <bool kPercent> void filter_blocks() {
    for (;;) {
        // The header-level read handles end of file itself: it ends the filter.
        // An error while reading the file is reported like any other, so that a
        // run whose input could not be read to its end never says "Done!".
        int64_t n = 0;
        if (tool_read_fmt_text(kUnitInput, kCwFmtRead | kCwEnd, kFmtHeaderScan, C200TMP,
                               sizeof C200TMP, &n) != 0)
            return;
        if (tool_find_in_line(C200TMP, sizeof C200TMP, n, kHeaderText, kHeaderLen) == 0) continue;
        echo_header();
        ++NSTATE;
        COEFMAX = +0.0;
        if constexpr (kPercent) PCTWEIGHT = PCTKEPT = PCTLISTED = 0.0;

        for (;;) {
            // This read takes no status: the file may not end inside a block.
            tool_read_fmt_text(kUnitInput, kCwFmtRead, kFmtCoefLine, C200TMP, sizeof C200TMP);
            if (read_coefficient() != 0) break;
            if constexpr (kPercent) {
                const double pct = contribution();
                PCTLISTED += pct;
                if (std::fabs(COEFF) >= THRESH) {
                    PCTKEPT += pct;
                    echo_coefficient_line_with(pct);
                }
            } else {
                if (std::fabs(COEFF) >= THRESH) echo_coefficient_line();
            }
            if (std::fabs(COEFF) > std::fabs(COEFMAX)) take_largest();
        }

        if constexpr (kPercent) write_sums_line();
        tool_write_lis_empty(kUnitConsoleOut);
        tool_write_lis_empty(kUnitNewOut);
        write_pair_record();
    }
}

} // namespace

void tarvex_block_filter() {
    if (LPERCENT)
        filter_blocks<true>();
    else
        filter_blocks<false>();
}
