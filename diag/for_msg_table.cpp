// Built-in message texts: the severity prefixes and the rows of every
// condition this layer raises, in ascending number order.
#include "diag/diag.h"

// Holds the built-in wording of reports as constant data: prefixes indexed by severity, message
// rows keyed by condition number, and notes printed ahead of a report. for__issue_diagnostic looks
// up a number here, picks the prefix by the row's severity and formats the row's text behind it
// with the caller's arguments. Prefixes and row texts are also the defaults handed to catgets, so
// a message catalogue can replace the wording but not the severity.
const char *const severity_table[5] = {
    "forrtl: ",
    "forrtl: info (%i): ",
    "forrtl: warning (%i): ",
    "forrtl: error (%i): ",
    "forrtl: severe (%i): ",
};

// Starts the lines written before a report, which carry no condition number.
const char forrtl_header[] = "forrtl: ";
const char for__segv_default_msg[] = "segmentation fault occurred";

// Stands in for a number that has no row; the prefix still shows the number
// asked for, and the extra line feed leaves an empty line after the report.
const for_msg_row for__msg_not_found = {kMessageNotFound, 4, "Message not found\n"};

namespace {

// The severity decides more than the prefix: 3 and 4 ask for a stack listing, and 4 also ends the
// process unless for__l_diag_return_only is set. Texts are printf formats whose arguments arrive
// through a va_list, so the compiler cannot check them; for__io_return passes the unit and then
// the file name, hence %d before %s. Condition 63 on unit 6 with file a.out gives "forrtl: error
// (63): output conversion error, unit 6, file a.out". The kNoMessageBuffer row has to stay, as
// report_without_buffer uses it without a null test.
constexpr for_msg_row kRows[] = {
    {kInternalCheck, 4, "internal consistency check failure, file %s, line %d"},
    {kPermissionDenied, 4, "permission to access file denied, unit %d, file %s"},
    {kCannotOverwrite, 4, "cannot overwrite existing file, unit %d, file %s"},
    {kEndOfFileDuringRead, 4, "end-of-file during read, unit %d, file %s"},
    {kTooManyRecords, 4, "too many records in I/O statement, unit %d, file %s"},
    {kCloseError, 4, "CLOSE error, unit %d, file %s"},
    {kFileNotFound, 4, "file not found, unit %d, file %s"},
    {kOpenFailure, 4, "open failure, unit %d, file %s"},
    {kMixedAccessModes, 4, "mixed file access modes, unit %d, file %s"},
    {kErrorDuringWrite, 4, "error during write, unit %d, file %s"},
    {kErrorDuringRead, 4, "error during read, unit %d, file %s"},
    {kRecursiveIo, 4, "recursive I/O operation, unit %d, file %s"},
    {kNoMemory, 4, "insufficient virtual memory"},
    {kNoSuchDevice, 4, "no such device, unit %d, file %s"},
    {kFileNameSpec, 4, "file name specification error, unit %d, file %s"},
    {kOpenKeywordValue, 4, "keyword value error in OPEN statement, unit %d, file %s"},
    {kInconsistentOpen, 4, "inconsistent OPEN/CLOSE parameters, unit %d, file %s"},
    {kWriteToReadOnly, 4, "write to READONLY file, unit %d, file %s"},
    {kListSyntax, 4, "list-directed I/O syntax error, unit %d, file %s"},
    {kFormatTypeMismatch, 4, "format/variable-type mismatch, unit %d, file %s"},
    {kOutputConversion, 3, "output conversion error, unit %d, file %s"},
    {kInputConversion, 4, "input conversion error, unit %d, file %s"},
    {kFloatingInvalid, 3, "floating invalid"},
    {kOutputOverflowsRecord, 4, "output statement overflows record, unit %d, file %s"},
    {kInputTooMuchData, 4, "input statement requires too much data, unit %d, file %s"},
    {kSigInt, 3, "process interrupted (SIGINT)"},
    {kIntegerOverflow, 4, "integer overflow"},
    {kIntegerDivide, 4, "integer divide by zero"},
    {kFloatingOverflow, 3, "floating overflow"},
    {kFloatingDivide, 3, "floating divide by zero"},
    {kFloatingUnderflow, 3, "floating underflow"},
    {kFloatingException, 3, "floating point exception"},
    {kAbortTrap, 3, "Abort trap signal"},
    {kSigTerm, 3, "process killed (SIGTERM)"},
    {kSigQuit, 3, "process quit (SIGQUIT)"},
    {kTerminatorIgnored, 2, "FOR_FMT_TERMINATOR environment variable was ignored:erroneous syntax"},
    {kNoFileBuffer, 4,
     "cannot allocate memory for the file buffer - out of memory, unit %d, file %s"},
    {kFmtReclSyntax, 4, "FORT_FMT_RECL environment variable has erroneous syntax"},
    {kNoDataEdit, 4,
     "there is no data-edit-descriptor to match a data-item in the I/O list, unit %d, file %s"},
    {kBlocksizeSyntax, 4, "FORT_BLOCKSIZE environment variable has erroneous syntax"},
    {kBuffercountSyntax, 4, "FORT_BUFFERCOUNT environment variable has erroneous syntax"},
    {kCannotStat, 4, "cannot stat file, unit %d, file %s"},
    {kBufferingThresholdSyntax, 4,
     "The FORT_BUFFERING_THRESHOLD environment variable has erroneous syntax"},
    {kSigTrapBounds, 4, "array index out of bounds (SIGTRAP)"},
    {kFloatingInexact, 3, "floating inexact"},
    {kLockContention, 4, "unresolved contention for a global resource of the I/O layer"},
    {kSegvBounds, 4, "array index out of bounds"},
    {kIllegalInstruction, 4, "Program Exception - illegal instruction"},
    {kSigSegv, 4, "SIGSEGV, %s"},
    {kFormattedToUnformatted, 4,
     "formatted I/O to unit open for unformatted transfers, unit %d, file %s"},
    {kDirectToKeyed, 4, "direct-access I/O to unit open for keyed access, unit %d, file %s"},
    {kSequentialToDirect, 4,
     "sequential-access I/O to unit open for direct access, unit %d, file %s"},
    {kEndOfRecordDuringRead, 4, "end of record during read, unit %d, file %s"},
    {kOpenInChildIo, 4, "OPEN operation is forbidden while in child IO"},
    {kCloseInChildIo, 4, "CLOSE operation is forbidden while in child IO"},
    {kMessageNotFound, 4, "Message not found"},
    {kNoMessageBuffer, 4,
     "no memory could be had for the message buffer; message #%d = hex %8.8x."},
    {kUnknownText, 1, "Unknown"},
    {kCloseNotOpen, 1, "Attempt to close unit %d, which was not open."},
    {kTooManyOpenFiles, 4, "too many open files"},
    {kEndOfFileEncountered, 4, "end of file encountered"},
    {kEndOfRecordEncountered, 4, "End of record encountered"},
};

// The comparison is strict, so a repeated number fails as well as a misplaced one; the lookup
// would only ever reach the first of two equal rows.
constexpr bool rows_ascending() {
    for (size_t i = 1; i < sizeof(kRows) / sizeof(kRows[0]); ++i)
        if (kRows[i - 1].number >= kRows[i].number) return false;
    return true;
}
// Checked at compile time: a row added out of place stops the build.
static_assert(rows_ascending(), "message rows must stay in ascending number order");

} // namespace

const char kNoteInputOfRun[] = "%s is the input file of this run (unit %d); it is left as it is";
const char kNoteFileOfUnit[] = "%s is also the file of unit %d of this run; it is left as it is";
const char kNoteWrittenElsewhere[] = "%s is being written by another process; it is left as it is";
// "%.0s" takes the file's name and shows none of it.
const char kNoteNameTooLong[] =
    "%.0sthe name typed has %d characters, more than the %d a name may have; nothing is opened";
const char kNoteNameFillsLine[] = "%.0sthe name typed has %d characters or more, more than the %d "
                                  "a name may have; nothing is opened";
const char kNoteReadOnly[] =
    "%s is read-only; it and every other output of this run are left as they were";
const char kNoteReportsGoThere[] =
    "%s is also where the reports of this run go; it is left as it is";
const char kNoteStandardOutput[] =
    "%s is also the standard output of this run; it is left as it is";
const char kNoteOtherNotEmptied[] =
    "%s is left as it was: the file of unit %d, replaced with it, could not be emptied";

// Only the low 16 bits select the row, so 65599 (0x1003F) finds row 63. The result points into the
// constant table and is never freed.
const for_msg_row *for__find_msg_row(int32_t number) {
    const int32_t wanted = number & 0xffff;
    for (const for_msg_row &row : kRows)
        if (row.number == wanted) return &row;
    // The end-of-file and end-of-record classes, -1 and -2, end up here as 65535 and 65534.
    // find_message then substitutes for__msg_not_found, while for__get_msg returns an empty
    // string.
    return nullptr;
}
