// The tool's run-wide variables, its table of compiled formats and the
// control words of its I/O statements, shared by the run driver and the filter.
#pragma once

#include <cstdint>

#include "recio/xfer/for_items.h"
#include "recio/recio.h"

// Run-wide variables: static for the whole process, no heap use.
extern char C200TMP[200];   // the current line
extern char C4096TMP[4096]; // the line typed at the path prompt
extern char C80TMP[80];     // separator token of the line that set the largest pair
extern double THRESH;       // threshold typed by the user, compared as it is
extern int32_t NSTATE;      // state headers found so far
extern double COEFF;        // coefficient of the current line
extern double COEFMAX;      // signed coefficient of largest magnitude in the current state
extern int32_t IOCC;        // orbital pair that last set COEFMAX
extern int32_t IUNOCC;
// TARVEX_PERCENT, read once when the run starts: kept lines show their
// contribution and every block ends with its sums. Off, the output is the
// plain listing.
extern bool LPERCENT;

// Nine compiled formats in one 128-byte table: seven text formats (A), the
// pair format (3I8,F10.5), one more text format.
constexpr int kFmtTableWords = 32;
extern const uint32_t kFormatTable[kFmtTableWords];
// Format of each formatted statement, by its place in the table.
inline constexpr const uint32_t *kFmtBanner = kFormatTable + 0;
inline constexpr const uint32_t *kFmtPath = kFormatTable + 3;
inline constexpr const uint32_t *kFmtSearch = kFormatTable + 6;         // section search
inline constexpr const uint32_t *kFmtHeaderScan = kFormatTable + 9;     // status-taking read
inline constexpr const uint32_t *kFmtHeaderConsole = kFormatTable + 12; // header echo
inline constexpr const uint32_t *kFmtHeaderNewOut = kFormatTable + 15;
inline constexpr const uint32_t *kFmtCoefLine = kFormatTable + 18; // read inside a block
inline constexpr const uint32_t *kFmtPair = kFormatTable + 21;
inline constexpr const uint32_t *kFmtClosing = kFormatTable + 29;

// Statement control words. Every statement keeps the minus sign of negative
// values edited as zeros; writes never report output conversion errors;
// reads pad short records; free-form reads take undelimited texts.
constexpr uint64_t kCwStatusHandling = kCwErr | kCwEnd | kCwEor;
constexpr uint64_t kCwFmtWrite = kCwCvtTol | kCwMinusZero | kCwCompiledFmt;
constexpr uint64_t kCwLisWrite = kCwCvtTol | kCwMinusZero;
constexpr uint64_t kCwFmtRead = kCwPad | kCwMinusZero | kCwCompiledFmt;
constexpr uint64_t kCwLisRead = kCwPad | kCwMinusZero | kCwUndelimChar;
constexpr uint64_t kCwOpenStmt = kCwPad; // connections get pad mode on
constexpr uint64_t kCwCloseStmt = 0;

// Unit numbers of the tool.
constexpr int32_t kUnitConsoleIn = kLunRead;   // -4
constexpr int32_t kUnitConsoleOut = kLunPrint; // -1
constexpr int32_t kUnitInput = 10;
constexpr int32_t kUnitNewOut = 11;
constexpr int32_t kUnitPairs = 12;

// Statement helpers: each one is a whole statement with a fresh control block.
// Their return value is the statement's status (0 unless it handles its own
// conditions; a statement that does not ends the process inside the layer).
int tool_write_fmt_text(int32_t lun, const uint32_t *fmt, const char *text, int64_t len);
int tool_write_lis_text(int32_t lun, const char *text, int64_t len);
int tool_write_lis_empty(int32_t lun);
// A line read into `buf` is the record's characters and blanks after them;
// `from_record`, when given, gets how many came from the record.
// In line: the filter reads every line of the file through it.
inline int tool_read_fmt_text(int32_t lun, uint64_t cw, const uint32_t *fmt, char *buf, int64_t len,
                              int64_t *from_record = nullptr) {
    for_stmt st;
    st.word0 = 0;
    st.record_chars = len;
    const for_desc item = for_text_item(buf, len, kDescLast);
    const int c = for_read_seq_fmt(&st, lun, cw, &item, fmt);
    if (from_record != nullptr) *from_record = c == 0 ? st.record_chars : len;
    return c;
}
// Position of `pat` in a line of `len` characters read that way, as for_index
// gives it for the whole line: past the record's characters there are only
// blanks, where a pattern ending in a non-blank cannot end. The search still
// covers sixteen starts where the line has them, so that it always takes
// for_index's vector path.
inline int64_t tool_find_in_line(const char *line, int64_t len, int64_t from_record,
                                 const char *pat, int64_t patlen) {
    int64_t n = len;
    if (patlen > 0 && pat[patlen - 1] != ' ') {
        n = from_record > patlen + 15 ? from_record : patlen + 15;
        if (n > len) n = len;
    }
    return for_index(line, n, pat, patlen);
}
