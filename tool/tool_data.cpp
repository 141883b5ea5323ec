// Storage of the tool's run-wide variables and formats, and the one-item
// statement shapes that the run driver and the filter share.
#include "tool/tool_data.h"

char C200TMP[200];
char C4096TMP[4096];
char C80TMP[80];
double THRESH;
int32_t NSTATE = 0;
// The pair record of a state that takes no pair before any pair of the run
// has been taken shows orbitals 0 and 0; see the README.
double COEFF = 0.0;
double COEFMAX = 0.0;
int32_t IOCC = 0;
int32_t IUNOCC = 0;
bool LPERCENT = false;

namespace {
constexpr uint32_t kA1 = 0x00010048u; // A, repeat count 1 in bytes 2-3
constexpr uint32_t kI = kFmtIw;       // Iw, operands r and w follow
constexpr uint32_t kF5 = 0x05000021u; // Fw.d with d = 5 in byte 3
} // namespace

alignas(8) const uint32_t kFormatTable[kFmtTableWords] = {
    kFmtStart, kA1, kFmtEnd,                         // banner
    kFmtStart, kA1, kFmtEnd,                         // path
    kFmtStart, kA1, kFmtEnd,                         // section search
    kFmtStart, kA1, kFmtEnd,                         // header scan
    kFmtStart, kA1, kFmtEnd,                         // header to the console
    kFmtStart, kA1, kFmtEnd,                         // header to new.out
    kFmtStart, kA1, kFmtEnd,                         // coefficient line
    kFmtStart, kI,  3,       8, kF5, 1, 10, kFmtEnd, // (3I8,F10.5)
    kFmtStart, kA1, kFmtEnd,                         // closing text
};
static_assert(sizeof kFormatTable == 128, "the format table is 128 bytes");

int tool_write_fmt_text(int32_t lun, const uint32_t *fmt, const char *text, int64_t len) {
    for_stmt st;
    st.word0 = 0;
    const for_desc item = for_text_item(text, len, kDescLast);
    return for_write_seq_fmt(&st, lun, kCwFmtWrite, &item, fmt);
}

int tool_write_lis_text(int32_t lun, const char *text, int64_t len) {
    for_stmt st;
    st.word0 = 0;
    const for_desc items[] = {for_text_item(text, len), for_end_mark()};
    return for_write_seq_lis(&st, lun, kCwLisWrite, items);
}

int tool_write_lis_empty(int32_t lun) {
    for_stmt st;
    st.word0 = 0;
    const for_desc end = for_end_mark();
    return for_write_seq_lis(&st, lun, kCwLisWrite, &end);
}
