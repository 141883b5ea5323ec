// Diagnostics and process life cycle: start-up, shutdown, the layer's
// allocator, environment switches, the report decision, messages and the
// stack listing.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "diag/for_msg.h"

struct LUB;
struct for_lub_flags;

// ---------------------------------------------------------------------------
// Start-up, signals and shutdown.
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
extern int32_t for__l_exit_hand_decl; // units-used flag
extern int32_t for__l_argc;
extern char **for__l_argv;

int for_rtl_init_(int32_t *argc, char **argv);
int32_t for_rtl_finish_();
int32_t for__exit_handler(int32_t a, int32_t b);
[[noreturn]] void for_exit(const int32_t *status);
void for__signal_handler(int sig, siginfo_t *info, void *uctx);
// The condition of a SIGSEGV (0 for another signal): 154, array index out of
// bounds, where the faulting instruction is the bounds check (first byte 0x62
// on EM_386), else 174. machine is the ELF machine code of the processor;
// first_byte the faulting instruction's first byte, or -1 when unreadable.
int32_t for__segv_condition(int sig, int machine, int first_byte);

// The last step of every end that follows the unit-closing routine: exit with
// the status, or abort. The fuzz build (TARVEX_IN_PROCESS_ENDS) runs the whole
// tool many times in one process: there a harness may take these ends over
// (the hook must not return) and put the process-wide state back as at
// start-up before the next run.
#if TARVEX_IN_PROCESS_ENDS
using for_end_hook = void (*)(int status, bool by_abort);
extern for_end_hook for__l_end_hook;
[[noreturn]] void for__end_process(int status, bool by_abort);
// Forgets every unit (closing their descriptors without writing held
// output), the sizes and options read from the environment, the diagnostics,
// signal and allocator state and the start-up mark.
void for__reset_process_state();
void for__reset_units();
void for__reset_open_state();
void for__reset_diag_state();
void for__reset_signal_state();
#else
[[noreturn]] inline void for__end_process(int status, bool by_abort) {
    if (by_abort) abort();
    exit(status);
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
