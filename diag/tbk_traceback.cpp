// Entry of the stack listing: the trace guard and lock, verbose mode, the
// register dump of a signal report, and the space the listing may take in
// the message buffer, with room always kept for the closing text.
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>

#include <cstring>

#include "diag/diag.h"
#include "diag/tbk.h"
#include "platform/cpu.h"

namespace {

constexpr char kTerminated[] = "\nStack trace terminated abnormally.\n";
constexpr char kOverflow[] = "\nStack trace buffer overflow; further frames not shown.\n";
// Room for the longer of the two closing texts: the overflow text has 56 characters, and its NUL
// makes 57. The walk never gets these bytes, so either text can be appended without a further
// check.
constexpr size_t kReserve =
    (sizeof(kTerminated) > sizeof(kOverflow) ? sizeof(kTerminated) : sizeof(kOverflow)) - 1 + 1;
static_assert(kReserve == 57);

volatile sig_atomic_t s_trace_guard;
pthread_mutex_t s_trace_lock = PTHREAD_MUTEX_INITIALIZER;

void put_named_hex(tbk_sink *s, const char *name, size_t width, uint64_t v, int digits) {
    tbk__put_field(s, name, width, true);
    tbk__puts(s, " 0x");
    tbk__put_hex(s, v, digits, false);
}

// The processor's register dump writes through this.
struct sink_out {
    tbk_sink *s;
    void text(const char *t) { tbk__puts(s, t); }
    void named_hex(const char *name, size_t width, uint64_t v, int digits) {
        put_named_hex(s, name, width, v, digits);
    }
    void hex(uint64_t v, int digits) { tbk__put_hex(s, v, digits, false); }
    void dec(int64_t v) { tbk__put_dec(s, v); }
};

} // namespace

void tbk__dump_context(tbk_sink *s, const void *uctx) {
    const ucontext_t *uc = static_cast<const ucontext_t *>(uctx);
    tbk__puts(s, "Alternate Signal Stack:\n\n");
    put_named_hex(s, "  ss_sp", 10, reinterpret_cast<uintptr_t>(uc->uc_stack.ss_sp), 16);
    put_named_hex(s, "  ss_flags", 12, static_cast<uint32_t>(uc->uc_stack.ss_flags), 8);
    put_named_hex(s, "  ss_size", 11, uc->uc_stack.ss_size, 16);
    sink_out out{s};
    for_cpu::dump_registers(out, uctx);
}

// Must stay a real frame: if it were inlined, the walk's fixed skip would also swallow the first
// frame worth showing.
__attribute__((noinline)) int tbk__trace_stack(char *buffer, int verbose) {
    const size_t used = strnlen(buffer, kMsgBufferSize - 1);
    const size_t space = kMsgBufferSize - used;
    char *const end = buffer + used;
    // The bounded scan keeps space at 1 or more, so space - 1 cannot wrap. With 20 bytes left, 19
    // characters of the note and a NUL fit.
    if (space <= kReserve) {
        const size_t n = space - 1 < sizeof(kOverflow) - 1 ? space - 1 : sizeof(kOverflow) - 1;
        memcpy(end, kOverflow, n);
        end[n] = '\0';
        return 0;
    }
    tbk_walk_state st{end, space - kReserve - 1, 0, verbose, 0, 0};
    const int r = tbk__display_stack(&st);
    asm volatile("" ::: "memory");
    // A frame counts in written only once its text is complete, so after an interrupted walk the
    // closing text overwrites the half-written frame.
    char *tail = end + st.written;
    if (r == kWalkInterrupted) {
        memcpy(tail, kTerminated, sizeof(kTerminated));
    } else if (r == kWalkFull) {
        memcpy(tail, kOverflow, sizeof(kOverflow));
    } else {
        *tail = '\0';
    }
    return 0;
}

// Returns 0 whether or not a listing was made. The guard turns a second caller away instead of
// letting it wait, since a signal handler waiting for a lock its own thread holds would never
// return.
__attribute__((noinline)) int tbk_stack_trace(const for_ctx_pair *ctx, char *buffer, int zero) {
    (void)zero;
    // A report raised while a listing is produced (a signal during the walk's
    // set-up, a fault in the formatter) gets no listing of its own.
    if (__atomic_exchange_n(&s_trace_guard, 1, __ATOMIC_SEQ_CST) != 0) return 0;
    const int verbose = for_check_env_name("TBK_ENABLE_VERBOSE_STACK_TRACE") ||
                        for_check_env_name("FOR_ENABLE_VERBOSE_STACK_TRACE");
    if (verbose && ctx && ctx->info && ctx->info->si_signo != 0 && ctx->uctx) {
        const size_t used = strnlen(buffer, kMsgBufferSize - 1);
        // One byte is held back for the NUL. The listing measures the buffer again afterwards, so
        // a long dump leaves fewer frames room.
        tbk_sink s{buffer + used, kMsgBufferSize - 1 - used, 0};
        tbk__puts(&s, "\nHex Dump of User Context at Exception:\n\n");
        tbk__dump_context(&s, ctx->uctx);
        *s.p = '\0';
    }
    pthread_mutex_lock(&s_trace_lock);
    tbk__trace_stack(buffer, verbose);
    asm volatile("" ::: "memory");
    pthread_mutex_unlock(&s_trace_lock);
    // Cleared only after the unlock: a signal arriving between the two in the opposite order could
    // pass the guard and block on the lock.
    __atomic_store_n(&s_trace_guard, 0, __ATOMIC_SEQ_CST);
    return 0;
}
