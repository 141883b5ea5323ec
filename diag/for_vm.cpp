// The layer's allocator. Every call marks the thread as being inside the
// system allocator so that the signal handler defers a signal arriving then;
// the deferred signal is re-sent here once the system allocator has returned.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "diag/diag.h"
#include "platform/for_sys.h"

// Volatile: the compiler takes malloc for a call that reads none of our
// memory and would otherwise drop the store in front of it.
thread_local volatile int32_t for__l_in_allocator = 0;
volatile sig_atomic_t for__l_deferred_signal = 0;
volatile sig_atomic_t for__signal_num = 0;
volatile sig_atomic_t for__l_free_keeps_memory = 0;

namespace {

// Leaves the allocator: clears the mark, then delivers a signal that the
// handler put aside while the mark was set.
inline void leave_allocator() {
    for__l_in_allocator = 0;
    if (for__l_deferred_signal) {
        const int sig = for__signal_num;
        for__l_deferred_signal = 0;
        for__signal_num = 0;
        for__sys_kill(for__sys_getpid(), sig);
    }
}

} // namespace

int for__get_vm(size_t size, void **out) {
    *out = nullptr;
    if (size == 0) return 0;
    for__l_in_allocator = 1;
    void *p = malloc(size);
    leave_allocator();
    if (!p) return kNoMemory;
    *out = p;
    return 0;
}

int for__realloc_vm(size_t size, void **inout) {
    if (size == 0) {
        for__free_vm(*inout);
        *inout = nullptr;
        return 0;
    }
    for__l_in_allocator = 1;
    void *p = realloc(*inout, size);
    leave_allocator();
    if (!p) return kNoMemory; // the old block stays valid and owned by the caller
    *inout = p;
    return 0;
}

void for__free_vm(void *p) {
    // While an abort is being reported the heap may be damaged: keep the memory.
    if (!p || for__l_free_keeps_memory) return;
    for__l_in_allocator = 1;
    free(p);
    leave_allocator();
}
