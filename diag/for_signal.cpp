// Stand-in signal handler until the signal reports land: ends the process
// with the status the signal would give.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "diag/diag.h"

void for__signal_handler(int sig, siginfo_t *, void *) {
    switch (sig) {
    case SIGINT:
    case SIGTERM:
        _exit(1);
    case SIGILL:
        _exit(168);
    case SIGSEGV:
        _exit(174);
    default:
        signal(SIGABRT, SIG_DFL);
        abort();
    }
}
