// The run driver: banner, the path and threshold dialogue, the search for the
// excited-state section, the three files, the closing texts and the pause.
#include "tool/driver.h"

#include "diag/diag.h"
#include "platform/cpu.h"
#include "tool/tool_data.h"

namespace {

// Literal texts; their lengths are part of the console layout.
constexpr char kT1[] = " Tarvex: Simplify the configuration coefficients in output file of "
                       "Gaussian CIS/TD task with IOp(9/40=x)";
constexpr char kT2[] = "Written by the Tarvex authors; contact: the Tarvex project's issue tracker";
constexpr char kT3[] = "Version 1.0.0, first released 2026-12-22, last updated 2026-12-22";
constexpr char kT4[] =
    "Input the Gaussian output file that utilized IOp(9/40=x), e.g. C:\\nico.out";
constexpr char kT5[] = "Input threshold of absolute of configuration coefficients, e.g. 0.1";
constexpr char kT6[] = " Excitation energies and oscillator strengths";
constexpr char kT7[] = "Done! Simplified file has been exported to new.out in current folder";
constexpr char kT8[] =
    " largest_pair.txt records largest contribution MO pair, the first column is "
    "index of excited state, the last two columns are index of occupied MO and "
    "unoccupied MO, the final column is coefficient";
constexpr char kT9[] = "Press ENTER to exit";
// The line before the report of an input that ends before the section marker.
constexpr char kNoSection[] =
    "%s has no line 'Excitation energies and oscillator strengths': it is "
    "not the output of a CIS or TD calculation, or the job has not "
    "reached that section yet";

constexpr int64_t len_of(const char *s) {
    int64_t n = 0;
    while (s[n])
        ++n;
    return n;
}
static_assert(len_of(kT1) == 104);
static_assert(len_of(kT4) == 74);
static_assert(len_of(kT5) == 67);
static_assert(len_of(kT6) == 45);
static_assert(len_of(kT7) == 68);
static_assert(len_of(kT8) == 196);
static_assert(len_of(kT9) == 19);
// The credit and release lines stay within one free-form record of 80.
static_assert(len_of(kT2) <= 79 && len_of(kT3) <= 79);

constexpr char kNewOut[] = "new.out";
constexpr char kPairs[] = "largest_pair.txt";
constexpr char kStatusOldText[] = "old";
constexpr char kStatusReplaceText[] = "replace";

void open_unit(int32_t lun, const char *file, int64_t file_len, const char *status) {
    for_stmt st;
    st.word0 = 0;
    const for_keyword kws[2] = {{kKwFile, file, file_len}, {kKwStatus, status, len_of(status)}};
    for_open(&st, lun, kCwOpenStmt, kws, 2);
}

// The input, named by the line typed at the path prompt. A name is at most
// 200 characters: a longer line (trailing blanks aside) opens nothing and
// ends the run with its length, rather than opening what its first 200
// characters name.
constexpr int64_t kPathMax = sizeof C200TMP;

void open_input() {
    for_stmt st;
    st.word0 = 0;
    const for_keyword kws[3] = {{kKwFile, C4096TMP, sizeof C4096TMP},
                                {kKwStatus, kStatusOldText, len_of(kStatusOldText)},
                                {kKwFileMax, nullptr, kPathMax}};
    for_open(&st, kUnitInput, kCwOpenStmt, kws, 3);
}

void close_unit(int32_t lun) {
    for_stmt st;
    st.word0 = 0;
    for_close(&st, lun, kCwCloseStmt, nullptr, 0);
}

} // namespace

void tarvex_run_driver() {
    // Subnormal operands count as zero and subnormal results become zero.
    for_cpu::set_flush_to_zero();
    const int32_t mode = 2; // per-thread statement state, real unit locks
    for_set_reentrancy(&mode);
    LPERCENT = for_check_env_name("TARVEX_PERCENT");

    tool_write_fmt_text(kUnitConsoleOut, kFmtBanner, kT1, len_of(kT1));
    tool_write_lis_text(kUnitConsoleOut, kT2, len_of(kT2));
    tool_write_lis_text(kUnitConsoleOut, kT3, len_of(kT3));
    tool_write_lis_empty(kUnitConsoleOut);

    tool_write_lis_text(kUnitConsoleOut, kT4, len_of(kT4));
    tool_read_fmt_text(kUnitConsoleIn, kCwFmtRead, kFmtPath, C4096TMP, sizeof C4096TMP);
    open_input();

    tool_write_lis_text(kUnitConsoleOut, kT5, len_of(kT5));
    {
        for_stmt st;
        st.word0 = 0;
        static constexpr for_desc items[] = {for_real_item(&THRESH), for_end_mark()};
        for_read_seq_lis(&st, kUnitConsoleIn, kCwLisRead, items);
    }

    // Skip to the line after the section marker; an end of file here ends the
    // process before either output file exists, with a line that says why.
    for_set_end_note(kUnitInput, kNoSection);
    int64_t n = 0;
    do {
        tool_read_fmt_text(kUnitInput, kCwFmtRead, kFmtSearch, C200TMP, sizeof C200TMP, &n);
    } while (tool_find_in_line(C200TMP, sizeof C200TMP, n, kT6, len_of(kT6)) == 0);
    for_set_end_note(kUnitInput, nullptr);

    open_unit(kUnitNewOut, kNewOut, len_of(kNewOut), kStatusReplaceText);
    open_unit(kUnitPairs, kPairs, len_of(kPairs), kStatusReplaceText);

    tarvex_block_filter();

    close_unit(kUnitPairs);
    close_unit(kUnitNewOut);
    close_unit(kUnitInput);

    tool_write_lis_text(kUnitConsoleOut, kT7, len_of(kT7));
    tool_write_fmt_text(kUnitConsoleOut, kFmtClosing, kT8, len_of(kT8));
    tool_write_lis_text(kUnitConsoleOut, kT9, len_of(kT9));
    {
        for_stmt st;
        st.word0 = 0;
        static constexpr for_desc end = for_end_mark();
        for_read_seq_lis(&st, kUnitConsoleIn, kCwLisRead, &end);
    }
}
