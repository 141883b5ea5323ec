// The excited-state block filter: copies every state header and the
// coefficient lines that reach the threshold, and records each state's
// largest orbital pair.
#include <cmath>
#include <cstring>

#include "tool/driver.h"
#include "tool/tool_data.h"

namespace {

constexpr char kHeaderText[] = " Excited State";
constexpr int64_t kHeaderLen = sizeof kHeaderText - 1;
static_assert(kHeaderLen == 14);

// The coefficient stands in or after character 18 of a coefficient line.
constexpr int64_t kCoefFrom = 17;
constexpr int64_t kCoefLen = 200 - kCoefFrom; // 183

char TRIMTMP[200]; // a line without its trailing blanks, as it is echoed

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

} // namespace

void tarvex_block_filter() {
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

        for (;;) {
            // This read takes no status: the file may not end inside a block.
            tool_read_fmt_text(kUnitInput, kCwFmtRead, kFmtCoefLine, C200TMP, sizeof C200TMP);
            if (read_coefficient() != 0) break;
            if (std::fabs(COEFF) >= THRESH) echo_coefficient_line();
            if (std::fabs(COEFF) > std::fabs(COEFMAX)) take_largest();
        }

        tool_write_lis_empty(kUnitConsoleOut);
        tool_write_lis_empty(kUnitNewOut);
        write_pair_record();
    }
}
