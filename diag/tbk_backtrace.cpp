// The walk of the stack listing: collects every frame's return address with
// the unwinder, then formats the frames below the listing machinery, with
// every signal but the harmless ones diverted so that a fault or an interrupt
// only cuts it short.
#include <setjmp.h>
#include <signal.h>
#include <pthread.h>
#include <unwind.h>

#include <cstring>

#include "diag/diag.h"
#include "diag/tbk.h"
#include "platform/for_sys.h"

namespace {

constexpr int kMaxSignal = 64;
constexpr int kChunkEntries = 24;

// Frames are collected into chunks from the layer's allocator, one more
// chunk each time the last one is full.
struct tbk_chunk {
    tbk_chunk *next;
    uintptr_t pc[kChunkEntries];
};

// Process-wide state of the one walk that can run at a time (the trace
// guard and lock serialise listings).
sigjmp_buf s_jump;
volatile sig_atomic_t s_armed;
struct sigaction s_saved[kMaxSignal + 1];
bool s_have_saved[kMaxSignal + 1];
tbk_chunk *s_head;
tbk_chunk *s_tail;
size_t s_count;
bool s_collect_failed;

void jump_back(int, siginfo_t *, void *) {
    if (s_armed) siglongjmp(s_jump, 1);
}

// An asynchronous signal that jumped out of the system allocator would leave
// it locked, so none may arrive while a chunk is obtained or given back.
void *get_chunk() {
    sigset_t all, old;
    sigfillset(&all);
    for__sys_pthread_sigmask(SIG_BLOCK, &all, &old);
    void *p = nullptr;
    if (for__get_vm(sizeof(tbk_chunk), &p) != 0) p = nullptr;
    for__sys_pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return p;
}

_Unwind_Reason_Code collect(_Unwind_Context *ctx, void *) {
    const size_t slot = s_count % kChunkEntries;
    if (slot == 0) {
        tbk_chunk *c = static_cast<tbk_chunk *>(get_chunk());
        if (!c) {
            s_collect_failed = true;
            return _URC_END_OF_STACK;
        }
        c->next = nullptr;
        if (s_tail)
            s_tail->next = c;
        else
            s_head = c;
        s_tail = c;
    }
    s_tail->pc[slot] = static_cast<uintptr_t>(_Unwind_GetIP(ctx));
    ++s_count;
    return _URC_NO_REASON;
}

int format_frames(tbk_walk_state *st) {
    size_t index = 0;
    for (tbk_chunk *c = s_head; c; c = c->next) {
        for (int i = 0; i < kChunkEntries && index < s_count; ++i, ++index) {
            if (index < static_cast<size_t>(kTbkSkippedFrames)) continue;
            const uintptr_t pc = c->pc[i];
            if (pc == 0) return kWalkDone;
            if (tbk__format_frame(st, pc)) return kWalkFull;
        }
    }
    return kWalkDone;
}

} // namespace

bool tbk__keeps_action_during_walk(int sig) {
    // A signal whose default is to be ignored (a child that ended, a window
    // resized, urgent socket data, a continue) says nothing about the walk;
    // diverted, it would cut the listing short.
    return sig == SIGCHLD || sig == SIGWINCH || sig == SIGURG || sig == SIGCONT;
}

__attribute__((noinline)) int tbk__backtrace(tbk_walk_state *st) {
    struct sigaction divert;
    memset(&divert, 0, sizeof(divert));
    divert.sa_sigaction = jump_back;
    divert.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&divert.sa_mask);

    s_head = s_tail = nullptr;
    s_count = 0;
    s_collect_failed = false;
    s_armed = 0;
    for (int sig = 1; sig <= kMaxSignal; ++sig)
        s_have_saved[sig] = !tbk__keeps_action_during_walk(sig) &&
                            for__sys_sigaction(sig, &divert, &s_saved[sig]) == 0;

    volatile int result = kWalkDone;
    if (sigsetjmp(s_jump, 1) == 0) {
        s_armed = 1;
        // The first frame the unwinder reports is this function's own.
        _Unwind_Backtrace(collect, nullptr);
        result = format_frames(st);
    } else {
        result = kWalkInterrupted;
    }
    s_armed = 0;

    // Put the process's own actions back before anything can arrive for them.
    sigset_t all, old;
    sigfillset(&all);
    for__sys_pthread_sigmask(SIG_BLOCK, &all, &old);
    for (int sig = 1; sig <= kMaxSignal; ++sig)
        if (s_have_saved[sig]) for__sys_sigaction(sig, &s_saved[sig], nullptr);
    for (tbk_chunk *c = s_head; c;) {
        tbk_chunk *next = c->next;
        for__free_vm(c);
        c = next;
    }
    s_head = s_tail = nullptr;
    for__sys_pthread_sigmask(SIG_SETMASK, &old, nullptr);
    asm volatile("" ::: "memory");
    return result;
}
