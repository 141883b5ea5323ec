// Condition numbers of the run-time layer. Every layer operation returns 0 or
// one of these; only the report decision (for__io_return, diag/diag.h) turns one into text.
#pragma once

#include <cstdint>

enum : int32_t {
    kCondEndOfFile = -1,   // end-of-file class, no row of its own
    kCondEndOfRecord = -2, // end-of-record class, no row of its own

    kInternalCheck = 8,          // internal consistency check failure
    kPermissionDenied = 9,       // permission to access file denied
    kCannotOverwrite = 10,       // cannot overwrite existing file
    kEndOfFileDuringRead = 24,   // end-of-file during read
    kTooManyRecords = 27,        // too many records in I/O statement
    kCloseError = 28,            // CLOSE error
    kFileNotFound = 29,          // file not found
    kOpenFailure = 30,           // open failure
    kMixedAccessModes = 31,      // mixed file access modes
    kErrorDuringWrite = 38,      // error during write
    kErrorDuringRead = 39,       // error during read
    kRecursiveIo = 40,           // recursive I/O operation
    kNoMemory = 41,              // insufficient virtual memory
    kNoSuchDevice = 42,          // no such device
    kFileNameSpec = 43,          // the file name cannot be used
    kOpenKeywordValue = 45,      // keyword value error in OPEN statement
    kInconsistentOpen = 46,      // inconsistent OPEN/CLOSE parameters
    kWriteToReadOnly = 47,       // write to READONLY file
    kListSyntax = 59,            // list-directed I/O syntax error
    kFormatTypeMismatch = 61,    // format/variable-type mismatch
    kFormatSyntax = 62,          // syntax error in format (a malformed format program)
    kOutputConversion = 63,      // output conversion error
    kInputConversion = 64,       // input conversion error
    kFloatingInvalid = 65,       // floating invalid
    kOutputOverflowsRecord = 66, // output statement overflows record
    kInputTooMuchData = 67,      // input statement requires too much data
    kSigInt = 69,                // process interrupted (SIGINT)
    kIntegerOverflow = 70,       // integer overflow
    kIntegerDivide = 71,         // integer divide by zero
    kFloatingOverflow = 72,      // floating overflow
    kFloatingDivide = 73,        // floating divide by zero
    kFloatingUnderflow = 74,     // floating underflow
    kFloatingException = 75,     // floating point exception
    kAbortTrap = 76,             // Abort trap signal
    kSigTerm = 78,               // process killed (SIGTERM)
    kSigQuit = 79,               // process quit (SIGQUIT)
    kTerminatorIgnored = 96,     // FOR_FMT_TERMINATOR malformed (warning)
    kNoFileBuffer = 98,          // cannot allocate memory for the file buffer
    kFmtReclSyntax = 99,         // FORT_FMT_RECL erroneous syntax
    kSpecifierValue103 = 103,    // specifier messages with three arguments
    kSpecifierValue104 = 104,
    kNoDataEdit = 105,        // no data-edit-descriptor for a data item
    kBlocksizeSyntax = 106,   // FORT_BLOCKSIZE erroneous syntax
    kBuffercountSyntax = 107, // FORT_BUFFERCOUNT erroneous syntax
    kCannotStat = 108,        // cannot stat file
    kBufferingThresholdSyntax = 119,
    kSigTrapBounds = 138,      // array index out of bounds (SIGTRAP)
    kFloatingInexact = 140,    // floating inexact
    kLockContention = 152,     // unresolved contention for a global resource
    kSegvBounds = 154,         // array index out of bounds
    kIllegalInstruction = 168, // Program Exception - illegal instruction
    kSigSegv = 174,            // SIGSEGV, %s
    kFormattedToUnformatted = 257,
    kDirectToKeyed = 258,
    kSequentialToDirect = 259,
    kEndOfRecordDuringRead = 268,
    kOpenInChildIo = 274,
    kCloseInChildIo = 275,
    kMessageNotFound = 500,
    kNoMessageBuffer = 503,
    kUnknownText = 513,
    kCloseNotOpen = 529,
    kTooManyOpenFiles = 603,
    kEndOfFileEncountered = 613,
    kEndOfRecordEncountered = 758,
};

// Lines in plain words that go before a report, for a refusal that no system
// error explains (a unit's saved_detail). Each text takes the file's name,
// another unit's number (or a count) and a limit, and may leave the last out.
extern const char kNoteInputOfRun[];       // the file is one a unit of the run reads
extern const char kNoteFileOfUnit[];       // the file is one another unit of the run writes
extern const char kNoteWrittenElsewhere[]; // another process holds the file's lock
extern const char kNoteOtherNotEmptied[];  // the file of another output could not be emptied
extern const char kNoteReadOnly[];         // the file may not be written by this user
extern const char kNoteReportsGoThere[];   // the file is where the run's reports go
extern const char kNoteStandardOutput[];   // the file is the run's standard output
// A name longer than the program can hold (its length in detail_unit, the
// limit in detail_limit); the second when it fills all the program read.
extern const char kNoteNameTooLong[];
extern const char kNoteNameFillsLine[];
