// The handler of the fatal signals: turns each into its numbered report,
// closes the units and ends the process the way the signal calls for.
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "diag/diag.h"
#include "process/process.h"
#include "diag/tbk.h"
#include "platform/cpu.h"
#include "platform/for_sys.h"

int32_t for__segv_condition(int sig, int bounds_opcode, int first_byte) {
    if (sig != SIGSEGV) return 0;
    if (bounds_opcode >= 0 && first_byte == bounds_opcode) return kSegvBounds;
    return kSigSegv;
}

namespace {

constexpr int kRepeatLimit = 1000;

volatile sig_atomic_t s_handler_guard;
volatile sig_atomic_t s_nested_segv; // a fault while the nested 174 report itself runs
// Repeat detector of deferrals: a fault inside the allocator recurs at the
// same instruction each time the handler returns.
uintptr_t s_last_deferred_pc;
int s_repeat_count;

// Reads one byte at `addr` without faulting: the kernel copies it into a pipe
// or refuses with EFAULT when the address is not readable.
bool probe_byte(uintptr_t addr, unsigned char *out) {
    int fds[2];
    if (for__sys_pipe(fds) != 0) return false;
    bool ok = for__sys_write(fds[1], reinterpret_cast<const void *>(addr), 1) == 1 &&
              for__sys_read(fds[0], out, 1) == 1;
    for__sys_close(fds[0]);
    for__sys_close(fds[1]);
    return ok;
}

struct choice {
    int32_t message;
    bool abort_end;
};

choice choose(int sig, const siginfo_t *info, const void *uctx) {
    switch (sig) {
    case SIGINT:
        return {kSigInt, false};
    case SIGTERM:
        return {kSigTerm, false};
    case SIGQUIT:
        return {kSigQuit, true};
    case SIGABRT:
        return {kAbortTrap, true};
    case SIGILL:
        return {kIllegalInstruction, false};
    case SIGSEGV: {
        // The faulting instruction is looked at only where it can be the bounds check.
        int first = -1;
        unsigned char op = 0;
        const uintptr_t pc = for_cpu::kBoundsCheckOpcode >= 0 ? for_cpu::saved_pc(uctx) : 0;
        if (pc && probe_byte(pc, &op)) first = op;
        return {for__segv_condition(sig, for_cpu::kBoundsCheckOpcode, first), false};
    }
    case SIGFPE:
        if (!info) return {kFloatingException, true};
        switch (info->si_code) {
        case FPE_INTDIV:
            return {kIntegerDivide, true};
        case FPE_INTOVF:
            return {kIntegerOverflow, true};
        case FPE_FLTDIV:
            return {kFloatingDivide, true};
        case FPE_FLTOVF:
            return {kFloatingOverflow, true};
        case FPE_FLTUND:
            return {kFloatingUnderflow, true};
        case FPE_FLTRES:
            return {kFloatingInexact, true};
        case FPE_FLTINV:
            return {kFloatingInvalid, true};
        case FPE_FLTSUB:
            return {kSigTrapBounds, true};
        default:
            // Floating-point traps are never enabled here, so the saved state
            // is not examined further.
            return {kFloatingException, true};
        }
    default:
        return {kFloatingException, true};
    }
}

// FOR_DUMP_EXCEPTION_INFO: the signal and its saved state on standard output.
void dump_exception_info(int sig, const siginfo_t *info, const void *uctx) {
    static char text[4096];
    tbk_sink s{text, sizeof(text), 0};
    tbk__puts(&s, "Signal number: ");
    tbk__put_dec(&s, sig);
    tbk__puts(&s, "\n");
    if (info) {
        tbk__puts(&s, "si_signo: ");
        tbk__put_dec(&s, info->si_signo);
        tbk__puts(&s, "  si_errno: ");
        tbk__put_dec(&s, info->si_errno);
        tbk__puts(&s, "  si_code: ");
        tbk__put_dec(&s, info->si_code);
        tbk__puts(&s, "  si_addr: 0x");
        tbk__put_hex(&s, reinterpret_cast<uintptr_t>(info->si_addr), 16, false);
        tbk__puts(&s, "\n");
    }
    tbk__puts(&s, "\n");
    if (uctx) tbk__dump_context(&s, uctx);
    for__sys_write_all(1, text, static_cast<size_t>(s.p - text));
}

} // namespace

void for__signal_handler(int sig, siginfo_t *info, void *uctx) {
    if (__atomic_exchange_n(&s_handler_guard, 1, __ATOMIC_SEQ_CST) != 0) {
        if (sig != SIGSEGV) return; // a second signal during a report is dropped
        // A fault inside the handler: report it and leave at once, since
        // closing the units could fault again.
        if (!__atomic_exchange_n(&s_nested_segv, 1, __ATOMIC_SEQ_CST)) {
            for__l_diag_return_only = 1;
            for__issue_diagnostic(kSigSegv, 1, for__segv_default_msg);
        }
        for__sys_immediate_exit(kSigSegv);
    }

    if (for__l_in_allocator) {
        bool handle_now = false;
        const uintptr_t pc = for_cpu::saved_pc(uctx);
        if (!uctx) {
            s_last_deferred_pc = 0;
        } else if (pc == s_last_deferred_pc) {
            if (s_repeat_count >= kRepeatLimit)
                handle_now = true;
            else
                ++s_repeat_count;
        } else {
            s_last_deferred_pc = pc;
            s_repeat_count = 0;
        }
        if (!handle_now) {
            for__signal_num = sig;
            for__l_deferred_signal = 1;
            __atomic_store_n(&s_handler_guard, 0, __ATOMIC_SEQ_CST);
            return;
        }
        for__l_deferred_signal = 0;
        for__signal_num = 0;
    }

    for_ctx_pair pair{info, uctx};
    if (for__l_excpt_info) for__l_excpt_info->ctx = &pair;

    if (for_check_env_name("FOR_DUMP_EXCEPTION_INFO")) dump_exception_info(sig, info, uctx);

    const choice c = choose(sig, info, uctx);
    if (for__l_excpt_info && (c.message == kFloatingOverflow || c.message == kFloatingDivide ||
                              c.message == kFloatingUnderflow || c.message == kFloatingInexact ||
                              (sig == SIGFPE && info && info->si_code == FPE_FLTINV)))
        for__l_excpt_info->in_progress = 1;

    if (sig == SIGABRT) {
        // The report's own abort() must not come back here, and memory the
        // interrupted code was freeing stays where it is.
        for__sys_set_disposition(SIGABRT, SIG_IGN);
        for__l_free_keeps_memory = 1;
    }

    if (c.message == kSigSegv)
        for__issue_diagnostic(c.message, 1, for__segv_default_msg);
    else
        for__issue_diagnostic(c.message, 0);
    asm volatile("" ::: "memory");

    for__exit_handler(0, 0);
    for__free_exception_record();
    if (c.abort_end) {
        for__sys_set_disposition(SIGABRT, SIG_DFL);
        for__end_process(1, true);
    }
    for__end_process(1, false);
}

#if TARVEX_IN_PROCESS_ENDS
void for__reset_signal_state() {
    s_handler_guard = 0;
    s_nested_segv = 0;
    s_last_deferred_pc = 0;
    s_repeat_count = 0;
}
#endif
