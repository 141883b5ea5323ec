// The handler of the fatal signals: turns each into its numbered report,
// closes the units and ends the process the way the signal calls for.
#include <elf.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "diag/diag.h"
#include "diag/tbk.h"
#include "platform/for_sys.h"

int32_t for__segv_condition(int sig, int machine, int first_byte) {
    if (sig != SIGSEGV) return 0;
    // 0x62 is the bounds-check instruction of 32-bit x86 only; on x86-64 it
    // begins AVX-512 instructions, which the C library's routines use.
    if (machine == EM_386 && first_byte == 0x62) return kSegvBounds;
    return kSigSegv;
}

namespace {

#if defined(__i386__)
constexpr int kThisMachine = EM_386;
#elif defined(__x86_64__)
constexpr int kThisMachine = EM_X86_64;
#else
constexpr int kThisMachine = EM_NONE;
#endif

constexpr int kRepeatLimit = 1000;

volatile sig_atomic_t s_handler_guard;
volatile sig_atomic_t s_nested_segv; // a fault while the nested 174 report itself runs
// Repeat detector of deferrals: a fault inside the allocator recurs at the
// same instruction each time the handler returns.
uintptr_t s_last_deferred_pc;
int s_repeat_count;

uintptr_t saved_pc(const void *uctx) {
    if (!uctx) return 0;
    return static_cast<uintptr_t>(
        static_cast<const ucontext_t *>(uctx)->uc_mcontext.gregs[REG_RIP]);
}

// Reads one byte at `addr` without faulting: the kernel copies it into a pipe
// or refuses with EFAULT when the address is not readable.
bool probe_byte(uintptr_t addr, unsigned char *out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    bool ok =
        write(fds[1], reinterpret_cast<const void *>(addr), 1) == 1 && read(fds[0], out, 1) == 1;
    close(fds[0]);
    close(fds[1]);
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
        const uintptr_t pc = kThisMachine == EM_386 ? saved_pc(uctx) : 0;
        if (pc && probe_byte(pc, &op)) first = op;
        return {for__segv_condition(sig, kThisMachine, first), false};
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

void write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t k = for__sys_write(fd, p, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += k;
        n -= static_cast<size_t>(k);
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
    write_all(1, text, static_cast<size_t>(s.p - text));
}

void free_exception_record() {
    if (for__l_excpt_info) {
        for_excpt_info *rec = for__l_excpt_info;
        for__l_excpt_info = nullptr;
        for__free_vm(rec);
    }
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
        _exit(kSigSegv);
    }

    if (for__l_in_allocator) {
        bool handle_now = false;
        const uintptr_t pc = saved_pc(uctx);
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
        signal(SIGABRT, SIG_IGN);
        for__l_free_keeps_memory = 1;
    }

    if (c.message == kSigSegv)
        for__issue_diagnostic(c.message, 1, for__segv_default_msg);
    else
        for__issue_diagnostic(c.message, 0);
    asm volatile("" ::: "memory");

    for__exit_handler(0, 0);
    free_exception_record();
    if (c.abort_end) {
        signal(SIGABRT, SIG_DFL);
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
