// Start-up and shutdown of the run-time layer: the signal handlers on their
// alternate stack, the preconnected console units and the size variables.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "diag/diag.h"
#include "process/process.h"
#include "platform/for_sys.h"
#include "recio/recio.h"
#include "recio/unit/for_lub_mgt.h"
#include "recio/unit/for_open_proc.h"

int32_t for__l_argc = 0;
char **for__l_argv = nullptr;

namespace {

constexpr size_t kAltStackSize = 81920;
alignas(16) char g_alt_stack[kAltStackSize];

// Start-up guard: the body of start-up runs once per process.
pthread_mutex_t g_init_lock = PTHREAD_MUTEX_INITIALIZER;
int32_t g_init_done = 0;

// A process started with standard input, output or error closed (`2>&-`, a
// daemon) gets them on /dev/null, so that no file connection can be handed
// descriptor 0, 1 or 2 and reports cannot land in a user's file.
void fill_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (for__sys_fcntl(fd, F_GETFD, 0) != -1 || errno != EBADF) continue;
        int got;
        do {
            got = for__sys_open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        } while (got < 0 && errno == EINTR);
        if (got < 0) continue; // the connection procedure still keeps files above 2
        if (got != fd) {
            for__sys_dup2(got, fd);
            for__sys_close(got);
        }
    }
}

void install_handlers() {
    stack_t ss{};
    ss.ss_sp = g_alt_stack;
    ss.ss_size = kAltStackSize;
    ss.ss_flags = 0;
    for__sys_sigaltstack(&ss, nullptr);

    struct sigaction act {};
    act.sa_sigaction = for__signal_handler;
    act.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART | SA_NODEFER;
    sigemptyset(&act.sa_mask);

    static const int kSignals[] = {SIGFPE, SIGILL, SIGSEGV, SIGABRT, SIGTERM, SIGQUIT, SIGINT};
    for (int sig : kSignals) {
        struct sigaction old {};
        for__sys_sigaction(sig, &act, &old);
        // A process started with these ignored (for example in the background)
        // keeps ignoring them.
        if ((sig == SIGQUIT || sig == SIGINT) && !(old.sa_flags & SA_SIGINFO) &&
            old.sa_handler == SIG_IGN)
            for__sys_set_disposition(sig, SIG_IGN);
    }
    // A closed console pipe (`tarvex | head`) makes the failing write an
    // ordinary write error, reported and followed by the unit closing.
    for__sys_set_disposition(SIGPIPE, SIG_IGN);
}

} // namespace

int for_rtl_init_(int32_t *argc, char **argv) {
    const int32_t threaded = 2;
    for_set_reentrancy(&threaded);

    if (pthread_mutex_lock(&g_init_lock) != 0) {
        const int32_t status = kLockContention;
        for_exit(&status);
    }
    if (g_init_done) {
        pthread_mutex_unlock(&g_init_lock);
        return 0;
    }

    fill_standard_descriptors();
    // The reports end a severe condition through the unit-closing routine.
    for__l_close_units = for__exit_handler;

    void *rec = nullptr;
    if (for__get_vm(sizeof(for_excpt_info), &rec) == 0 && rec) {
        memset(rec, 0, sizeof(for_excpt_info));
        for__l_excpt_info = static_cast<for_excpt_info *>(rec);
    }

    if (!for_check_env_name("FOR_IGNORE_EXCEPTIONS")) install_handlers();

    if (argc) {
        for__l_argc = *argc;
        for__l_argv = argv;
    } else {
        for__l_argc = 0;
        for__l_argv = nullptr;
    }

    for__preconnected_units_create();
    for__default_io_sizes_env_init();

    g_init_done = 1;
    pthread_mutex_unlock(&g_init_lock);
    return 0;
}

int32_t for_rtl_finish_() {
    for__message_catalog_close();
    for__exit_handler(0, 0);
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    for__sys_sigaltstack(&ss, nullptr);
    return 0;
}

#if TARVEX_IN_PROCESS_ENDS
void for__reset_process_state() {
    for__reset_units();
    for__reset_open_state();
    for__reset_diag_state();
    for__reset_signal_state();
    for__free_exception_record();
    for__l_exit_hand_decl = 0;
    for__l_argc = 0;
    for__l_argv = nullptr;
    for__l_in_allocator = 0;
    for__l_deferred_signal = 0;
    for__signal_num = 0;
    for__l_free_keeps_memory = 0;
    g_init_done = 0;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    for__sys_sigaltstack(&ss, nullptr);
}
#endif
