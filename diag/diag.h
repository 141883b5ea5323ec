// Diagnostics: the conditions and the status-or-report decision, messages
// and reports, the stack listing, the layer's allocator, environment values,
// and the process-wide state the life cycle (process/process.h) sets and the
// reports read.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "diag/for_msg.h"
#include "platform/for_sys.h"

struct LUB;
struct for_lub_flags;

// ---------------------------------------------------------------------------
// Process-wide state of the life cycle that the reports read.
// ---------------------------------------------------------------------------
// The signal information and saved machine context of the signal being handled.
struct for_ctx_pair {
    siginfo_t *info;
    void *uctx;
};
// Exception context record: allocated zeroed at start-up, freed by the
// unit-closing routine.
struct for_excpt_info {
    for_ctx_pair *ctx;
    int32_t in_progress;
};
extern for_excpt_info *for__l_excpt_info;
// Frees the exception context record, once: every end of the process does.
void for__free_exception_record();
extern int32_t for__l_exit_hand_decl; // units-used flag: set when a unit is first taken
// The unit-closing routine, as the reports reach it: a severe report runs it
// before the process ends. Start-up registers for__exit_handler; until then
// (a program that never started the layer) a report closes nothing.
using for_unit_closer = int32_t (*)(int32_t a, int32_t b);
extern for_unit_closer for__l_close_units;
// The last step of every end that follows the unit-closing routine: exit with
// the status, or abort. The fuzz build (TARVEX_IN_PROCESS_ENDS) runs the whole
// tool many times in one process: there a harness may take these ends over
// (the hook must not return) and put the process-wide state back as at
// start-up before the next run (process/process.h).
#if TARVEX_IN_PROCESS_ENDS
using for_end_hook = void (*)(int status, bool by_abort);
extern for_end_hook for__l_end_hook;
[[noreturn]] void for__end_process(int status, bool by_abort);
void for__reset_diag_state();
#else
[[noreturn]] inline void for__end_process(int status, bool by_abort) {
    if (by_abort) for__sys_abort();
    for__sys_exit(status);
}
#endif

// The longest environment value the layer takes, in characters. A size
// variable's value is copied with its NUL into a buffer of this many bytes, so
// it takes one character less.
constexpr size_t kMaxEnvValue = 260;

// The value of an environment variable when it has 1 to kMaxEnvValue
// characters, its length in *len when len is not null; null otherwise.
const char *for__env_value(const char *name, size_t *len);

// An environment variable is "on" when defined, at most kMaxEnvValue characters
// long, and it begins with T, t, Y or y, or is all decimal digits with a nonzero value.
bool for_check_env_name(const char *name);
// An environment value as an integer, converted like free-form input from a
// copy in a buffer of kMaxEnvValue bytes. False for a value that does not fit
// the buffer or is not an integer.
bool for__env_integer(const char *value, int32_t *out);

// The layer's allocator. Each call marks the thread as inside the system
// allocator, so that a signal arriving then is deferred and re-sent after.
// Return 0 or kNoMemory; a request for 0 bytes gives a null pointer and 0.
int for__get_vm(size_t size, void **out);
int for__realloc_vm(size_t size, void **inout);
void for__free_vm(void *p);
extern thread_local volatile int32_t for__l_in_allocator; // the allocator mark
extern volatile sig_atomic_t for__l_deferred_signal;      // the deferred signal flag
extern volatile sig_atomic_t for__signal_num;
extern volatile sig_atomic_t for__l_free_keeps_memory; // set while SIGABRT is reported

// ---------------------------------------------------------------------------
// Error conditions and messages.
// ---------------------------------------------------------------------------
struct for_msg_row {
    int32_t number;
    int32_t severity;
    const char *text;
};
// Clean-up stages of the report decision.
enum : int { kCleanNone = 0, kCleanRelease = 1, kCleanUndoOpen = 2, kCleanClose = 3 };

// The status-or-report decision at the end of a failing statement on a unit
// (recio/unit/for_io_return.cpp): lets go of the unit as `stage` says, then
// gives the statement its status value or reports the condition.
int32_t for__io_return(int stage, int32_t cond, int32_t status_value, LUB *lub);
// The decision of for__io_return: whether the statement's handling flags take
// the condition (then `status` is what the statement gets, and nothing is
// reported) or it is reported. `flags` null: a statement without a unit;
// `read`: a read statement, for which too many records is an end of file.
struct for_io_decision {
    bool handled;
    int32_t status;
};
for_io_decision for__io_decide(int32_t cond, int32_t status_value, const for_lub_flags *flags,
                               bool read);
// The longest part of a file name a report copies.
constexpr size_t kMaxNameCopy = 4146;
// The lines a report of the unit's condition begins with: the system's text
// for its saved system error, then what else is wrong in plain words (its
// saved detail, naming the file by the last part of `name`), each on a line
// of its own on standard error; both are cleared.
void for__write_unit_lines(LUB *lub, const char *name);
void for__issue_diagnostic(int32_t number, int argc, ...);
const char *for__get_msg(int32_t number, int argc, ...);
void for__message_catalog_close();

// Built-in texts (diag/for_msg_table.cpp). Prefixes are printf formats over the
// message number; row lookup is a linear search on the low 16 bits.
extern const char *const severity_table[5];
extern const char forrtl_header[];                    // "forrtl: ", the system error line's prefix
extern const for_msg_row for__msg_not_found;          // severity 4, "Message not found\n"
extern const char for__segv_default_msg[];            // "segmentation fault occurred"
const for_msg_row *for__find_msg_row(int32_t number); // null when the number has no row
// Specifier name that accompanies messages 103 and 104; set by whoever raises them.
extern const char *for__l_specifier_name;
// Set by the signal handler's immediate end (a fault inside the handler): the
// emission then returns after writing the report instead of ending the process.
extern volatile sig_atomic_t for__l_diag_return_only;
// Where reports must not go: standard error, and the files of FORT0 and
// FOR_DIAGNOSTIC_LOG_FILE, when one is a file a refused OPEN leaves alone.
enum : int { kReportsAvoidStderr = 1, kReportsAvoidFiles = 2 };
extern volatile sig_atomic_t for__l_report_avoid;

// ---------------------------------------------------------------------------
// Stack listing: appends the listing to a 16384-byte message buffer.
// ---------------------------------------------------------------------------
constexpr size_t kMsgBufferSize = 16384;
int tbk_stack_trace(const for_ctx_pair *ctx, char *buffer, int zero);
