// Common declarations of the text record I/O layer: the unit connection
// record (LUB), the unit table, item descriptors, statement control word bits
// and the layer's internal operations shared between its modules.
//
// The layer's rooms (recio/README.md; doc/ARCHITECTURE.md has the whole map,
// the road of one run and the glossary of the names):
//   xfer/    the statements, the format interpreter, the free-form scanner
//   unit/    the unit table, OPEN and CLOSE, the connection procedure
//   stream/  records in and out of a descriptor, compressed input
//   num/     decimal conversion both ways
//   gzip/    the gzip decoder
// check.h holds the checked preconditions; platform/ the system calls.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Statement control word: one 64-bit options word per I/O statement.
// Bits 0, 1, 21 and 25 are the handling options; the others are this layer's
// choice of encoding for the remaining options the tool's statements carry.
// ---------------------------------------------------------------------------
enum : uint64_t {
    kCwErr = 1ull << 0,          // the statement handles errors itself
    kCwEnd = 1ull << 1,          // the statement handles end of file itself
    kCwEor = 1ull << 21,         // the statement handles end of record itself (reads)
    kCwCvtTol = 1ull << 25,      // an output conversion error (63) is not reported (writes)
    kCwPad = 1ull << 8,          // pad mode: short input records read as blank-padded
    kCwCompiledFmt = 1ull << 9,  // the format is a compiled format program
    kCwMinusZero = 1ull << 10,   // a negative value edited as all zeros keeps its minus
    kCwUndelimChar = 1ull << 11, // free-form input accepts undelimited character values
    kCwWarnClose = 1ull << 12,   // CLOSE of a unit that is not open gives message 529
};
// Handling bits copied into the unit by read and by write statements.
constexpr uint64_t kCwReadHandling = kCwErr | kCwEnd | kCwEor;
constexpr uint64_t kCwWriteHandling = kCwErr | kCwEnd | kCwCvtTol;
constexpr uint64_t kCwOpenHandling = kCwErr | kCwEnd; // OPEN and CLOSE

// ---------------------------------------------------------------------------
// Item descriptors.
// ---------------------------------------------------------------------------
enum : uint8_t {
    kDescEnd = 0,    // marks the end of the statement (free-form sequences); no item
    kDescMore = 1,   // more items follow in a further call (free-form sequences)
    kTypeInt4 = 9,   // 32-bit signed integer
    kTypeReal8 = 48, // binary64 real
    kTypeChar = 56,  // fixed-length text
};
enum : uint8_t {
    kDescLast = 1,    // formatted statements: this is the statement's last item
    kDescByValue = 2, // the value is carried in the descriptor (v.i4 / v.r8)
};
struct for_desc {
    uint8_t code;  // one of the codes above
    uint8_t flags; // kDescLast, kDescByValue
    int64_t len;   // length of a character item
    union {
        void *addr;
        int32_t i4;
        double r8;
    } v;
};

// ---------------------------------------------------------------------------
// Record properties.
// ---------------------------------------------------------------------------
enum : uint8_t {
    kRecFixed = 1,
    kRecVariable = 2,
    kRecSegmented = 3,
    kRecVariable4 = 4,
    kRecStream = 5,
    kRecStreamLF = 6,
    kRecStreamCR = 7,
    kRecStreamCRLF = 8,
};
enum : uint8_t { kCcUndecided = 0, kCcFortran = 1, kCcList = 2, kCcNone = 3 };
enum : uint8_t { kOrgSequential = 1 };
enum : int64_t { kKindStdStream = 1, kKindFormattedSeq = 3 };

// Statement kinds recorded in the unit while a statement holds it.
enum : uint8_t {
    kStmtNone = 0,
    kStmtReadSeqFmt = 1,
    kStmtWriteSeqFmt = 2,
    kStmtReadSeqLis = 3,
    kStmtWriteSeqLis = 4,
    kStmtReadIntLis = 5,
    kStmtOpen = 9,
    kStmtClose = 11,
};
inline bool for__is_read_kind(uint8_t k) {
    return k == kStmtReadSeqFmt || k == kStmtReadSeqLis || k == kStmtReadIntLis;
}

// Preconnection states.
enum : uint8_t { kPreOrdinary = 0, kPreConnectable = 1, kPreRedirected = 2 };

// Unit numbers with a fixed role.
enum : int32_t {
    kLunNested = -6,
    kLunInternal = -5,
    kLunRead = -4,
    kLunAccept = -3,
    kLunType = -2,
    kLunPrint = -1,
    kLunStderr = 0,
    kLunRead5 = 5,
    kLunPrint6 = 6,
};

constexpr size_t kBufferGuard = 16;         // 15 '#' and a NUL after the usable buffer
constexpr int64_t kDefaultRecl = 132;       // record length without RECL= or FORT_FMT_RECL
constexpr size_t kDefaultBufferUnit = 8192; // bytes per buffer block
constexpr uint64_t kDefaultBlockSize = 131072;
// The most of an input record a unit holds. The rest of a longer line, up to
// its terminator, is read and passed over: the record reads as its first
// kMaxHeldRecord bytes, so memory stays bounded whatever the line's length.
// Far above any real line: the READs of the input file look at the first 200
// characters, and a threshold is a few characters on the console.
constexpr size_t kMaxHeldRecord = 131072;
constexpr int64_t kDefaultListWidth = 80;
constexpr size_t kMaxPath = 4096;

// ---------------------------------------------------------------------------
// Locks: recursive for their owner thread; `held` tells who owns it.
// ---------------------------------------------------------------------------
struct for_lock {
    pthread_mutex_t mtx; // queues the threads that find the lock taken
    int32_t held;        // 0 free, else the number of the thread that holds it
    int32_t depth;       // times the owner took it (recursive locks)
};

struct LUB;
struct for_file_info;
struct for_compressed_input;

// Statement record: the caller's control block. Its first word is zeroed by
// the caller before a statement's begin call.
struct for_stmt {
    uint64_t word0;
    LUB *lub;
    int32_t lun;
    uint8_t kind;
    uint8_t items_done;   // formatted: data items transferred so far in this statement
    uint8_t value_class;  // free-form READ: what the last item met (kLis*; kLisNone: a slash)
    int64_t record_chars; // formatted READ: characters the last text item took from the record
};

// Per-statement format state of formatted transfer, kept with the unit. The
// byte fields follow d, so that a statement's start sets them in a store or two.
struct for_fmt_state {
    const uint32_t *base;      // start of the format program
    const uint32_t *pos;       // next word to interpret
    const uint32_t *reversion; // where interpretation restarts at the format end
    int64_t repeat;            // remaining repeat count of the current edit item
    int64_t w;                 // width
    int32_t d;                 // d, or m for integers
    uint8_t op;                // current edit operation code
    uint8_t data_seen;         // a data edit item applied since start or reversion
    uint8_t sign_mode;         // 0: no plus sign on positive numbers
    uint8_t round_mode;        // 0: nearest, ties to even
    uint8_t decimal_comma;     // 0: the point
    uint8_t minus_zero;        // keep the minus of a negative value edited as zeros
    uint8_t pad;               // input: a short record reads as padded with blanks
    // The text format whose whole walk the state holds from the formatted
    // READ of one text (every field above but the two modes), or null;
    // every other statement's start clears it.
    const uint32_t *walked;
};

// Zeroed work block of formatted transfer; the first word points back to the unit.
struct for_fmt_ctx {
    LUB *lub;
    for_fmt_state st;
};

// Value classes of the free-form scanner.
enum : uint8_t {
    kLisNone = 0,
    kLisNull = 1,
    kLisChar = 2,
    kLisLogical = 3,
    kLisNumeric = 4,
};

// Free-form scan state: one per unit, reset at every free-form statement.
// The per-value flags stand together, so that clearing them before each
// value is sought takes a store or two.
struct for_lis_state {
    LUB *owner;
    char *value_buf;          // 2050 bytes from the layer's allocator
    const char *record_begin; // first character of the current record
    const char *value_pos;    // current value's text
    int64_t value_len;
    const char *saved_pos; // value text a repeat count applies to
    int64_t saved_len;
    int32_t repeat; // more items that take the saved value
    int32_t error;  // condition recorded by the scanner
    // Per value.
    uint8_t value_class; // kLis*
    uint8_t int_form;    // numeric value without point and exponent letter
    uint8_t complex_open;
    uint8_t comma_consumed;
    uint8_t value_after_repeat;
    uint8_t double_quoted;
    uint8_t decimal_point_seen;
    uint8_t undelimited;
    uint8_t boundary_crossed;
    uint8_t repeat_prefix_seen;
    uint8_t repeat_read; // a repeat count was read with the current value
    // Per statement.
    uint8_t saved_class;
    uint8_t saved_int_form;
    uint8_t slash_seen;
    uint8_t record_started;
    uint8_t value_found;    // some value has been found in this statement
    uint8_t last_item_kind; // output: 0 none, 1 character, 2 other
    uint8_t internal;       // input comes from an internal text (unit -5)
    uint8_t allow_undelim;  // character items accept undelimited values
};

// Flags of a unit.
struct for_lub_flags {
    unsigned connected : 1;
    unsigned preconnect : 2; // kPre*
    unsigned read_only : 1;
    unsigned write_only : 1;
    unsigned fallback_read_only : 1;
    unsigned formatted : 1;
    unsigned unformatted : 1;
    unsigned sequential : 1;
    unsigned append : 1;
    unsigned stream : 1;
    unsigned direct : 1;
    unsigned keyed : 1;
    unsigned old_status : 1;
    unsigned scratch : 1;
    unsigned delete_on_close : 1;
    unsigned blank_null : 1;
    unsigned pad : 1;
    unsigned recl_defaulted : 1;
    unsigned err_handling : 1; // from the statement control word
    unsigned end_handling : 1;
    unsigned eor_handling : 1;
    unsigned cvt_tolerance : 1;
    unsigned seekable : 1;
    unsigned input_in_buffer : 1;
    unsigned output_held : 1;
    unsigned truncate_on_first_write : 1;
    unsigned closing : 1;
    unsigned at_initial_point : 1;
    unsigned buffered : 1;
    unsigned no_wrap_margin : 1;
    unsigned deleted : 1;
    unsigned regular_file : 1;      // the connected file is a regular file (file_dev, file_ino)
    unsigned pipe_file : 1;         // the connected file is a pipe (file_dev, file_ino)
    unsigned replace_pending : 1;   // STATUS replace: the file is emptied at the first record
    unsigned created : 1;           // the connection's OPEN made the file: it did not exist
    unsigned console_hold : 1;      // console output on a regular file, held (for_replace.h)
    unsigned hold_was_buffered : 1; // the buffering of the unit before the hold
};

// The per-unit connection record. Ownership: a connection owns `name`, the
// record buffer and `fmt_ctx` from connection to disconnection.
struct LUB {
    for_lock lock;
    LUB *chain; // next LUB of the same hashed chain

    char *buffer_start; // record buffer (usable part is buffer_size bytes)
    char *current;      // input: parse position; output: next byte to write
    char *held_end;     // output held for a later write, or null
    char *record_end;   // input: terminator of the record; output: record area limit
    char *high_water;   // furthest position written when `current` moved back, or null
    char *next_record;  // input: first byte after the last record's terminator
    char *data_end;     // input: end of valid bytes

    for_fmt_ctx *fmt_ctx; // formatted context (formatted connections)
    char *name;           // NUL-terminated file name, or `for__default_name_str`
    for_stmt *stmt;       // statement currently using the unit
    for_file_info *file_info;

    uint64_t read_ahead; // input bytes held after next_record
    int64_t record_number;
    int32_t fd;
    int64_t saved_errno; // system error of the last failing system call
    // What is wrong beyond the condition, in plain words, shown on a line
    // before the report (an output that is the file of another unit, damaged
    // compressed data): a printf format that may name the file by the last
    // part of its name (%s) and another unit (detail_unit, %d); null for none.
    const char *saved_detail;
    for_compressed_input *gz; // an input's compressed side (for_compressed.cpp), or null
    // The program's line in plain words for an end of file of this unit, set
    // by for_set_end_note; an end of file met then saves it as saved_detail.
    const char *end_detail;
    uint64_t buffer_size;
    uint64_t record_capacity; // bytes one record may occupy, terminator included
    int64_t recl;
    int64_t lun;
    int64_t kind; // kKindStdStream or kKindFormattedSeq
    uint64_t block_size;
    int64_t buffering_threshold;
    int64_t list_width; // free-form line width
    uint64_t file_dev;  // device and inode of the connected file, from fstat at connection
    uint64_t file_ino;
    int64_t detail_unit;  // the other unit saved_detail names
    int64_t detail_limit; // a limit saved_detail names
    int16_t name_len;
    int16_t child_depth;
    uint8_t record_type;
    uint8_t organization;
    uint8_t carriage_control;
    uint8_t delimiter;
    uint8_t stmt_kind;
    for_lub_flags flags;

    for_lis_state lis; // free-form scan state
};

// ---------------------------------------------------------------------------
// Unit table.
// ---------------------------------------------------------------------------
constexpr int kLubDirectSlots = 106; // units -6 .. 99
constexpr int kLubChains = 521;
constexpr int kLubTableSlots = kLubDirectSlots + kLubChains; // 627

// The slot of a unit from -6 to 99, which has one of its own.
constexpr int for__direct_slot(int32_t lun) {
    return lun + 6;
}

// A slot is a cache line: the lookup indexes by a shift.
struct alignas(64) for_lub_slot {
    for_lock lock;
    LUB *lub;
};
extern for_lub_slot for__lub_table[kLubTableSlots];

// The seven preconnected units, static for the life of the process.
extern LUB lub_read, lub_accept, lub_type, lub_print, lub_stderr, lub_read_5, lub_print_6;

// The record buffer's order. At the record stream's entry points the record
// lies in the buffer: current and record_end in [buffer_start, end], where end
// is buffer_start + buffer_size (the guard lies behind it); a unit without a
// buffer has none of these pointers. current may stand past record_end when a
// record outgrows it (which grows the buffer) and between records, once held
// output is written. When a record begins or is read, the whole order holds:
// buffer_start <= current <= record_end <= end, buffer_start <= data_end <= end.
// (The held input behind a record is checked where it is used: pointers that
// disagree make the buffer read afresh.)
inline bool for__record_in_buffer(const LUB *lub) {
    const char *start = lub->buffer_start;
    if (!start) return !lub->current && !lub->record_end;
    const char *end = start + lub->buffer_size;
    return start <= lub->current && lub->current <= end && start <= lub->record_end &&
           lub->record_end <= end;
}
inline bool for__record_in_order(const LUB *lub) {
    return lub->buffer_start && for__record_in_buffer(lub) && lub->current <= lub->record_end &&
           lub->buffer_start <= lub->data_end &&
           lub->data_end <= lub->buffer_start + lub->buffer_size;
}

extern const char for__default_name_str[]; // "\"Unknown\""
// The unit holds a name of its own, which it frees, rather than the default.
inline bool for__owns_name(const LUB *lub) {
    return lub->name && lub->name != for__default_name_str;
}

// Process-wide sizes from the environment (-1 unset, -2 malformed).
extern int64_t for__l_fmtrecl, for__l_ufmtrecl, for__l_blocksize, for__l_buffercount;

// The cap on the held part of an input record: kMaxHeldRecord, lowered only by
// tests to reach its boundaries with short records (at least 2).
extern size_t for__l_held_record_max;

// OPEN / CLOSE keywords.
enum : uint8_t {
    kKwFile = 1,
    kKwStatus = 2,
    kKwDefaultDir = 3,
    kKwDispose = 4,
    kKwIomsg = 5,
    // The most characters FILE= may have, trailing blanks aside: the length
    // of the program's own variable for the name. Its value is in `len`.
    kKwFileMax = 6,
};
struct for_keyword {
    uint8_t key;
    const char *text;
    int64_t len;
};

// Keyword codes of the open request.
enum : uint8_t {
    kStatusOld = 1,
    kStatusNew = 2,
    kStatusScratch = 3,
    kStatusUnknown = 4,
    kStatusReplace = 5
};
enum : uint8_t { kActionRead = 1, kActionReadWrite = 2, kActionWrite = 3 };
enum : uint8_t { kAccessSequential = 1 };
enum : uint8_t { kFormFormatted = 1 };
enum : uint8_t { kPadNo = 1, kPadYes = 2 };
enum : uint8_t { kDelimApostrophe = 1, kDelimNone = 2, kDelimQuote = 3 };
enum : uint8_t { kBlankZero = 1, kBlankNull = 2 };

// The seven console units: each reads or writes a standard stream of the
// process until its redirection variable names a file. The variables of -4 to
// -1 are looked at when the unit is first connected, those of 0, 5 and 6 at
// start-up. A connection on the stream takes `status` and `action` (0: none).
struct for_console_unit {
    int32_t lun;
    LUB *lub;
    int fd;
    const char *variable;
    bool variable_at_start;
    uint8_t status, action;
};
inline constexpr for_console_unit kConsoleUnits[] = {
    {kLunRead, &lub_read, 0, "FOR_READ", false, kStatusOld, kActionRead},
    {kLunAccept, &lub_accept, 0, "FOR_ACCEPT", false, kStatusOld, kActionRead},
    {kLunType, &lub_type, 1, "FOR_TYPE", false, kStatusUnknown, kActionWrite},
    {kLunPrint, &lub_print, 1, "FOR_PRINT", false, kStatusUnknown, kActionWrite},
    {kLunStderr, &lub_stderr, 2, "FORT0", true, kStatusUnknown, 0},
    {kLunRead5, &lub_read_5, 0, "FORT5", true, kStatusOld, kActionRead},
    {kLunPrint6, &lub_print_6, 1, "FORT6", true, kStatusUnknown, kActionWrite},
};

// The console unit of that number, null for any other unit.
constexpr const for_console_unit *for__console_unit(int64_t lun) {
    for (const for_console_unit &c : kConsoleUnits)
        if (c.lun == lun) return &c;
    return nullptr;
}

// Whether the unit of that number is a console unit, from its number alone:
// the record stream asks it without touching the units themselves.
constexpr bool for__is_console_lun(int64_t lun) {
    return lun == kLunRead || lun == kLunAccept || lun == kLunType || lun == kLunPrint ||
           lun == kLunStderr || lun == kLunRead5 || lun == kLunPrint6;
}
static_assert(
    [] {
        int in_table = 0, by_number = 0;
        for (const for_console_unit &c : kConsoleUnits) {
            if (!for__is_console_lun(c.lun)) return false;
            ++in_table;
        }
        for (int64_t lun = -8; lun <= 100; ++lun)
            by_number += for__is_console_lun(lun);
        return in_table == by_number;
    }(),
    "the console unit numbers are those of the table");

static_assert(
    [] {
        for (const for_console_unit &c : kConsoleUnits)
            if (for__direct_slot(c.lun) < 2 || for__direct_slot(c.lun) >= kLubDirectSlots)
                return false;
        return true;
    }(),
    "every console unit has a direct slot");

// Open request: every specifier 0 when not given.
struct for_open_req {
    uint8_t access, blank, carriagecontrol, dispose, form, organization, readonly;
    uint8_t recordtype, status, action, delim, pad, position, mode, share, buffered;
    uint8_t asynchronous, round, decimal, sign, encoding;
    uint8_t name_resolved;
    int64_t blocksize, buffercount, recl;
    const char *file;
    int64_t file_len;
    int64_t file_max; // FILE= longer than this, trailing blanks aside: 43 (0: no limit)
    const char *default_dir;
    int64_t default_dir_len;
};

// ---------------------------------------------------------------------------
// Unit table and statements (units, OPEN, CLOSE).
// ---------------------------------------------------------------------------
void for__preconnected_units_create();
void for__default_io_sizes_env_init();
int for__acquire_lun(int32_t lun, LUB **out, for_stmt *stmt, uint8_t kind);
void for__release_lun(int32_t lun);
// Callers copy the statement's kCwPad into lub->flags.pad first: the
// connection takes its pad mode from there.
int for__open_default(LUB *lub, int access, int status, int form);
void for__deallocate_lub(int32_t lun);
int for__get_next_lub(LUB **out, int64_t *cursor, uint8_t kind);
// Calls `visit` for every connected unit of the table but `self`, each under
// its slot lock and without its own lock, until `visit` returns true; returns
// whether one did. A slot that cannot be taken (a lookup interrupted by a
// signal) is passed over. What a connection fixed (descriptor, file identity,
// access flags) stays as it is while the unit is connected, so reading it
// needs no unit lock.
bool for__visit_connected_units(const LUB *self, bool (*visit)(LUB *unit, void *ctx), void *ctx);
int for__create_lub(int32_t lun, LUB **out);
int for_set_reentrancy(const int32_t *mode);
// The line in plain words (a printf format that may name the file by the last
// part of its name, %s) that a report of an end of file on the connected unit
// gives before it; null for none. An input found to be UTF-16 text says that
// instead. Returns 0, or the condition when the unit cannot be had.
int for_set_end_note(int32_t lun, const char *note);
// Like for__acquire_lun, but a unit that does not exist is not created: the
// result is then 0 with a null LUB (CLOSE).
int for__acquire_existing_lun(int32_t lun, LUB **out, for_stmt *stmt, uint8_t kind);

// Lock primitives of the layer. A lock the calling thread already holds (or
// is taking or giving when a signal interrupts it) gives kRecursiveIo unless
// `recursive`; a lock that cannot be taken gives kLockContention.
int for__lock_acquire(for_lock *lk, bool recursive);
void for__lock_release(for_lock *lk);
bool for__lock_held_by_self(const for_lock *lk);

// Copies a statement's handling options into the unit (reads: bits 0, 1, 21;
// writes: bits 0, 1, 25).
void for__set_handling(LUB *lub, uint64_t cw, bool read);
// Starts a transfer statement of the given kind: holds the unit, copies the
// handling options, connects a unit that is not yet connected. Returns 0 with
// the unit in *out, or the statement's result (a status, or it does not return).
int for__begin_transfer(for_stmt *stmt, int32_t lun, uint64_t cw, uint8_t kind, LUB **out);
// The same for a unit the statement already holds (for__acquire_lun done).
int for__begin_held_transfer(for_stmt *stmt, LUB *lub, uint64_t cw, uint8_t kind, LUB **out);

int for_open(for_stmt *stmt, int32_t lun, uint64_t cw, const for_keyword *kws, int nkws);
int for_close(for_stmt *stmt, int32_t lun, uint64_t cw, const for_keyword *kws, int nkws);

// ---------------------------------------------------------------------------
// Connection and disconnection procedures.
// ---------------------------------------------------------------------------
int for__close_proc(int disposition, LUB *lub);
// With forget = 1 a successful close also forgets the unit, which releases
// it. On an error the unit stays held, connected and named; the caller reports
// and then undoes the connection (for__undo_connection) and releases it.
int for__close_default(LUB *lub, int forget);
// Undoes a failed connection: frees the buffers, the formatted context and the
// name, closes a descriptor the connection opened (never 0, 1 or 2) and resets
// the unit to unconnected. The unit stays held.
void for__undo_connection(LUB *lub);

// Console line-sharing record: one per file name with a formatted connection.
struct for_file_info {
    for_file_info *next;
    char *name;
    int32_t refcount;
    int64_t partial_owner; // unit that owns a pending partial record
    uint8_t pending_line_end;
    uint8_t pending_partial;
    uint8_t read_marks; // the two read-side marks cleared by a report
};

// ---------------------------------------------------------------------------
// Record stream.
// ---------------------------------------------------------------------------
int for__get_s(LUB *lub, void *unused, int zero);
int for__read_input(int fd, char *dst, size_t count, size_t *got, LUB *lub);
void for__begin_record(LUB *lub);
int for__adjust_buffer(LUB *lub, size_t count);
int for__put_sf(LUB *lub);
// What the record stream does before it writes a record while the console's
// output is held (for__l_console_held: the console unit on a regular file,
// whose records wait until the run's other files are known) or to a file
// that OPEN replaced (the unit's replace_pending flag): write the held
// console text, empty the outputs replaced together (for__before_record,
// recio/unit/for_replace.h). The unit room registers it when it holds or
// marks; 0 or the condition that fails the record.
using for_unit_step = int (*)(LUB *lub);
extern for_unit_step for__l_before_record;
extern int for__l_console_held;
int for__write_output(LUB *lub, const char *data, size_t len);
// Old content beyond the first record written after the connection goes:
// the file is cut at the unit's position (a pipe or device: nothing to cut).
// Returns 0 or the system error.
int for__cut_after_first_write(LUB *lub);
int for__flush_readahead(LUB *lub, int zero);
// Reallocates the record buffer to new_size usable bytes, moving every pointer
// into it to the same offset and rewriting the guard. Returns 0 or kNoMemory.
int for__resize_buffer(LUB *lub, size_t new_size);
// Writes the 16-byte guard behind the usable part of the buffer.
void for__write_guard(LUB *lub);

// ---------------------------------------------------------------------------
// Formatted transfer (format programs: 32-bit little-endian words).
// ---------------------------------------------------------------------------
enum : uint8_t {
    kFmtIw = 0x24,
    kFmtFwd = 0x21,
    kFmtStart = 0x36,
    kFmtEnd = 0x37,
    kFmtA = 0x48,
};
int for_write_seq_fmt(for_stmt *stmt, int32_t lun, uint64_t cw, const for_desc *item,
                      const uint32_t *fmt);
int for_write_seq_fmt_xmit(for_stmt *stmt, const for_desc *item);
int for_read_seq_fmt(for_stmt *stmt, int32_t lun, uint64_t cw, const for_desc *item,
                     const uint32_t *fmt);
int for_read_seq_fmt_xmit(for_stmt *stmt, const for_desc *item);

// ---------------------------------------------------------------------------
// Free-form transfer. `items` is a sequence of descriptors ended by an entry
// whose code is kDescEnd (end of statement) or kDescMore (more items follow
// in a further call).
// ---------------------------------------------------------------------------
int for_read_seq_lis(for_stmt *stmt, int32_t lun, uint64_t cw, const for_desc *items);
int for_read_seq_lis_xmit(for_stmt *stmt, const for_desc *items);
int for_read_int_lis(for_stmt *stmt, const for_desc *text, uint64_t cw, const for_desc *items);
int for_read_int_lis_xmit(for_stmt *stmt, const for_desc *items);
int for_write_seq_lis(for_stmt *stmt, int32_t lun, uint64_t cw, const for_desc *items);
int for_write_seq_lis_xmit(for_stmt *stmt, const for_desc *items);
void for__lis_reset(LUB *lub);
// The calling thread's internal unit (-5), outside the unit table: the unit of
// free-form reads from an internal text. Zero-initialised, so it needs no
// per-thread constructor. Defined in the unit table (for_lub_mgt.cpp) and
// read by every internal READ: the layer is linked into the program itself,
// never into a shared object, so its address is a fixed offset of the
// thread's block, as if it were defined beside the reads.
extern constinit thread_local LUB for__internal_lub __attribute__((tls_model("local-exec")));
// Releases the calling thread's internal unit: frees a value buffer still
// held and unbinds the statement. Harmless when the unit is not held.
void for__release_internal_lub();
// Gives a free-form READ's value buffer back (for__lis_free_value_buf).
void for__lis_release_value_buf(LUB *lub);

// ---------------------------------------------------------------------------
// Text functions used by the tool (1-based positions; blank is code 32 only).
// ---------------------------------------------------------------------------
int64_t for_index(const char *s, int64_t slen, const char *sub, int64_t sublen);
int64_t for_len_trim(const char *s, int64_t len);
int64_t for_trim(char *dst, const char *s, int64_t len);
