// The unit table: lookup, creation, locking and forgetting of units, the seven
// preconnected console units and the process-wide sizes from the environment.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/diag.h"
#include "recio/check.h"
#include "recio/unit/for_lub_mgt.h"
#include "recio/recio.h"
#include "platform/for_sys.h"

for_lub_slot for__lub_table[kLubTableSlots];

LUB lub_read, lub_accept, lub_type, lub_print, lub_stderr, lub_read_5, lub_print_6;

const char for__default_name_str[] = "\"Unknown\"";

int64_t for__l_fmtrecl = 0, for__l_ufmtrecl = 0, for__l_blocksize = 0, for__l_buffercount = 0;

namespace {

int32_t g_reentrancy_mode = 2;

// Units without a file live per thread: the nested transfer's and the
// internal unit's (for__internal_lub, below).
thread_local LUB tl_nested_lub;

using for_lub::give_last;
using for_lub::lock_word;
using for_lub::try_take;

// The lock is taken by another thread: wait for it in turn behind the mutex.
// The first waiter polls the lock word, yielding at first and then sleeping
// up to a millisecond between looks, so that a release stays a plain store.
// Kept out of line: the uncontended path then needs no saved registers.
__attribute__((noinline)) int take_contended(for_lock *lk, int32_t me) {
    if (pthread_mutex_lock(&lk->mtx) != 0) return kLockContention;
    long pause_ns = 0;
    while (!try_take(lk, me)) {
        if (pause_ns < 1000) {
            for__sys_sched_yield();
            pause_ns += 50;
            continue;
        }
        const timespec ts{0, pause_ns};
        for__sys_nanosleep(&ts, nullptr);
        if (pause_ns < 1000000) pause_ns *= 2;
    }
    pthread_mutex_unlock(&lk->mtx);
    return 0;
}

// Held by the calling thread, or being taken or given by it when a signal
// interrupted it: the lock word holds the thread's number from the moment it
// is taken until the moment it is given.
inline bool held_by_self(const for_lock *lk, int32_t me = for_lub::self()) {
    return lock_word(lk) == me;
}

// A lock the calling thread already holds (or is taking or giving when a
// signal interrupts it, depth 0) gives kRecursiveIo unless `recursive`.
// `alone`: the process has one thread (for_lub::one_thread, asked once per lookup).
inline int lock_take(for_lock *lk, bool recursive, int32_t me = for_lub::self(),
                     bool alone = for_lub::one_thread()) {
    TARVEX_ASSERT(me > 0);
    if (lock_word(lk) == me) {
        if (!recursive || lk->depth <= 0) return kRecursiveIo;
        ++lk->depth;
        TARVEX_ASSERT(lk->depth > 1);
        return 0;
    }
    if (!try_take(lk, me, alone)) {
        if (const int err = take_contended(lk, me)) return err;
    }
    TARVEX_ASSERT(lock_word(lk) == me && lk->depth == 0);
    lk->depth = 1;
    return 0;
}

inline void lock_give(for_lock *lk, int32_t me = for_lub::self()) {
    if (lock_word(lk) != me) return;
    TARVEX_ASSERT(lk->depth >= 0);
    if (lk->depth > 1) {
        --lk->depth;
        return;
    }
    give_last(lk);
}

__attribute__((noinline)) int chain_slot_of(int32_t lun) {
    const int64_t key = lun < kLunNested ? int64_t{lun} : int64_t{lun} + 6;
    int64_t m = key % kLubChains;
    if (m < 0) m += kLubChains;
    return kLubDirectSlots + static_cast<int>(m);
}

inline int slot_of(int32_t lun) {
    if (lun >= kLunNested && lun <= 99) return for__direct_slot(lun);
    return chain_slot_of(lun);
}

bool is_static_lub(const LUB *lub) {
    for (const for_console_unit &c : kConsoleUnits)
        if (lub == c.lub) return true;
    return false;
}

LUB *thread_lub(int32_t lun) {
    LUB *lub = lun == kLunNested ? &tl_nested_lub : &for__internal_lub;
    lub->lun = lun;
    return lub;
}

void free_lub(LUB *lub) {
    pthread_mutex_destroy(&lub->lock.mtx);
    for__free_vm(lub);
}

// Finds the unit in its slot (the slot lock is held). Deleted LUBs met on the
// way are unlinked and freed. *link is where the unit is or would be linked.
LUB *lookup(for_lub_slot *slot, int32_t lun, LUB ***link) {
    LUB **pp = &slot->lub;
    while (LUB *p = *pp) {
        if (p->flags.deleted && !is_static_lub(p) && lock_word(&p->lock) == 0) {
            *pp = p->chain;
            free_lub(p);
            continue;
        }
        if (p->lun >= lun) break;
        pp = &p->chain;
    }
    *link = pp;
    return (*pp && (*pp)->lun == lun && !(*pp)->flags.deleted) ? *pp : nullptr;
}

// The unit heads its slot and is not deleted: what lookup() would find first,
// the usual case of a direct slot.
inline LUB *slot_head(const for_lub_slot *slot, int32_t lun) {
    LUB *p = slot->lub;
    return (p != nullptr && p->lun == lun && !p->flags.deleted) ? p : nullptr;
}

// Finds the unit without creating it and without waiting: used to release a
// unit the caller holds, which nobody else can unlink meanwhile.
__attribute__((noinline)) LUB *peek_chained(int32_t lun) {
    for_lub_slot *slot = &for__lub_table[slot_of(lun)];
    if (lock_take(&slot->lock, false) != 0) return nullptr;
    LUB **link = nullptr;
    LUB *lub = lookup(slot, lun, &link);
    lock_give(&slot->lock);
    return lub;
}

inline LUB *peek(int32_t lun) {
    if (lun == kLunNested || lun == kLunInternal) return thread_lub(lun);
    if (lun >= kLunNested && lun <= 99) return for__lub_table[for__direct_slot(lun)].lub;
    return peek_chained(lun);
}

using for_lub::bind;

int new_lub(int32_t lun, LUB **out) {
    *out = nullptr;
    void *mem = nullptr;
    if (for__get_vm(sizeof(LUB), &mem) != 0 || !mem) return kNoMemory;
    memset(mem, 0, sizeof(LUB));
    LUB *lub = static_cast<LUB *>(mem);
    pthread_mutex_init(&lub->lock.mtx, nullptr);
    lub->lun = lun;
    *out = lub;
    return 0;
}

// Returns a preconnected unit to the state it had at start-up.
void reset_static(LUB *lub) {
    for_lub::clear_keeping_lock(lub);
    lub->flags.preconnect = kPreConnectable;
}

// The unit behind the head of its slot (the slot lock is held): a chain walk,
// or a new LUB linked in at its place with `create`; else 0 and a null LUB.
__attribute__((noinline)) int find_or_create(for_lub_slot *slot, int32_t lun, bool create,
                                             LUB **out) {
    LUB **link = nullptr;
    *out = lookup(slot, lun, &link);
    if (*out || !create) return 0;
    LUB *lub = nullptr;
    if (const int err = new_lub(lun, &lub)) return err;
    lub->chain = *link;
    *link = lub;
    *out = lub;
    return 0;
}

// Finds (and with `create`, creates) the unit and locks it for the caller.
// Without `create` a unit that does not exist gives 0 and a null LUB.
[[gnu::always_inline]] inline int acquire(int32_t lun, LUB **out, for_stmt *stmt, uint8_t kind,
                                          bool create) {
    LUB *lub = for_lub::acquire_fast(lun, stmt, kind);
    if (lub != nullptr) {
        *out = lub;
        return 0;
    }
    *out = nullptr;
    if (lun == kLunNested || lun == kLunInternal) {
        lub = thread_lub(lun);
        const int err = lock_take(&lub->lock, true);
        if (err) return err;
    } else {
        const int32_t self = for_lub::self();
        const bool alone = for_lub::one_thread();
        for_lub_slot *slot = &for__lub_table[slot_of(lun)];
        int err = lock_take(&slot->lock, false, self, alone);
        if (err) return err;
        lub = slot_head(slot, lun);
        if (!lub) {
            err = find_or_create(slot, lun, create, &lub);
            if (err || !lub) {
                lock_give(&slot->lock, self);
                return err;
            }
        }
        err = lock_take(&lub->lock, true, self, alone);
        lock_give(&slot->lock, self);
        if (err) return err;
    }
    for__l_exit_hand_decl = 1;
    bind(lub, stmt, kind);
    *out = lub;
    return 0;
}

int64_t read_size(const char *var, int64_t hi) {
    const char *v = getenv(var);
    if (!v) return -1;
    int32_t value = 0;
    if (!for__env_integer(v, &value) || value < 0 || value > hi) return -2;
    return value;
}

} // namespace

constinit thread_local LUB for__internal_lub __attribute__((tls_model("local-exec"))){};

void for__lis_release_value_buf(LUB *lub) {
    for__free_vm(lub->lis.value_buf);
    lub->lis.value_buf = nullptr;
}

void for__release_internal_lub() {
    LUB *lub = &for__internal_lub;
    if (lub->lis.value_buf != nullptr) for__lis_release_value_buf(lub);
    if (lub->stmt != nullptr) lub->stmt->lub = nullptr;
    lub->stmt = nullptr;
    lub->stmt_kind = kStmtNone;
    lub->lock.held = 0;
}

constinit thread_local int32_t for_lub::tl_thread_no = 0;
#if TARVEX_SYS_SEAM
uint64_t for_lub::atomic_takes = 0;
#endif

int32_t for_lub::assign_thread_number() {
    // Numbers 1 .. INT32_MAX; 0 means free in a lock word.
    static uint32_t next = 0;
    const uint32_t n = __atomic_fetch_add(&next, 1u, __ATOMIC_RELAXED);
    tl_thread_no = static_cast<int32_t>(n % uint32_t{INT32_MAX}) + 1;
    return tl_thread_no;
}

// ---------------------------------------------------------------------------
// Lock primitives.
// ---------------------------------------------------------------------------
bool for__lock_held_by_self(const for_lock *lk) {
    return held_by_self(lk);
}

int for__lock_acquire(for_lock *lk, bool recursive) {
    return lock_take(lk, recursive);
}

void for__lock_release(for_lock *lk) {
    lock_give(lk);
}

// ---------------------------------------------------------------------------
// Start-up.
// ---------------------------------------------------------------------------
void for__preconnected_units_create() {
    for (const for_console_unit &c : kConsoleUnits) {
        c.lub->lun = c.lun;
        c.lub->flags.preconnect =
            c.variable_at_start && getenv(c.variable) ? kPreRedirected : kPreConnectable;
        for__lub_table[for__direct_slot(c.lun)].lub = c.lub;
    }
}

void for__default_io_sizes_env_init() {
    if (for__l_fmtrecl || for__l_ufmtrecl || for__l_blocksize || for__l_buffercount) return;
    for__l_fmtrecl = read_size("FORT_FMT_RECL", INT32_MAX);
    for__l_ufmtrecl = read_size("FORT_UFMT_RECL", INT32_MAX);
    for__l_blocksize = read_size("FORT_BLOCKSIZE", 2147467264);
    if (for__l_blocksize > 0) for__l_blocksize = (for__l_blocksize + 511) & ~int64_t{511};
    for__l_buffercount = read_size("FORT_BUFFERCOUNT", 127);
}

// ---------------------------------------------------------------------------
// Finding, releasing and forgetting units.
// ---------------------------------------------------------------------------
int for__acquire_lun(int32_t lun, LUB **out, for_stmt *stmt, uint8_t kind) {
    return acquire(lun, out, stmt, kind, true);
}

int for__acquire_existing_lun(int32_t lun, LUB **out, for_stmt *stmt, uint8_t kind) {
    return acquire(lun, out, stmt, kind, false);
}

void for__release_lun(int32_t lun) {
    // The internal unit of free-form reads is held outside the table.
    if (lun == kLunInternal) {
        for__release_internal_lub();
        return;
    }
    LUB *lub = peek(lun);
    const int32_t self = for_lub::self();
    if (!lub || !held_by_self(&lub->lock, self)) return;
    if (lub->lock.depth == 1) {
        lub->stmt = nullptr;
        lub->stmt_kind = kStmtNone;
    }
    lock_give(&lub->lock, self);
}

void for__deallocate_lub(int32_t lun) {
    if (lun == kLunNested || lun == kLunInternal) {
        LUB *lub = thread_lub(lun);
        for_lub::clear_keeping_lock(lub);
        lock_give(&lub->lock);
        return;
    }
    for_lub_slot *slot = &for__lub_table[slot_of(lun)];
    LUB *lub = peek(lun);
    if (!lub) return;
    if (is_static_lub(lub)) {
        reset_static(lub);
        lock_give(&lub->lock);
        return;
    }
    if (lock_take(&slot->lock, false) != 0) {
        // The slot is busy (a lookup interrupted by a signal): leave the unit
        // marked, the next lookup that meets it unlinks it.
        lub->flags.deleted = 1;
        lub->lock.depth = 1;
        lock_give(&lub->lock);
        return;
    }
    LUB **pp = &slot->lub;
    while (*pp && *pp != lub)
        pp = &(*pp)->chain;
    if (*pp) *pp = lub->chain;
    lock_give(&slot->lock);
    lub->lock.depth = 1;
    lock_give(&lub->lock);
    free_lub(lub);
}

// The cursor is -1 before the first unit and after the last; in between it
// holds the slot index (high 32 bits) and the unit number last visited, so
// that a chain can be followed although visited units leave it.
int for__get_next_lub(LUB **out, int64_t *cursor, uint8_t kind) {
    *out = nullptr;
    int first_slot = 0;
    bool have_last = false;
    int32_t last = 0;
    if (*cursor != -1) {
        const int s = static_cast<int>(*cursor >> 32);
        last = static_cast<int32_t>(static_cast<uint32_t>(*cursor & 0xffffffff));
        if (s < kLubDirectSlots) {
            first_slot = s + 1;
        } else {
            first_slot = s;
            have_last = true;
        }
    }
    for (int s = first_slot; s < kLubTableSlots; ++s) {
        for_lub_slot *slot = &for__lub_table[s];
        const bool resume = have_last && s == first_slot;
        if (!resume && !slot->lub) continue;
        int err = lock_take(&slot->lock, false);
        if (err) {
            // Skip the whole slot; the interrupted lookup owns it.
            *cursor = (int64_t{s} << 32) | 0x7fffffff;
            return err;
        }
        LUB *lub = slot->lub;
        LUB *prev = nullptr;
        while (lub) {
            if (lub->flags.deleted && !is_static_lub(lub) && lock_word(&lub->lock) == 0) {
                LUB *next = lub->chain;
                if (prev)
                    prev->chain = next;
                else
                    slot->lub = next;
                free_lub(lub);
                lub = next;
                continue;
            }
            if (!lub->flags.deleted && (!resume || lub->lun > last)) break;
            prev = lub;
            lub = lub->chain;
        }
        if (!lub) {
            lock_give(&slot->lock);
            continue;
        }
        *cursor = (int64_t{s} << 32) | static_cast<uint32_t>(lub->lun);
        if (held_by_self(&lub->lock)) {
            lock_give(&slot->lock);
            *out = lub;
            return kRecursiveIo;
        }
        err = lock_take(&lub->lock, false);
        lock_give(&slot->lock);
        if (err) return err;
        bind(lub, nullptr, kind);
        *out = lub;
        return 0;
    }
    *cursor = -1;
    return 0;
}

bool for__visit_connected_units(const LUB *self, bool (*visit)(LUB *unit, void *ctx), void *ctx) {
    for (for_lub_slot &slot : for__lub_table) {
        if (!slot.lub || lock_take(&slot.lock, false) != 0) continue;
        bool done = false;
        for (LUB *p = slot.lub; p && !done; p = p->chain)
            if (p != self && !p->flags.deleted && p->flags.connected) done = visit(p, ctx);
        lock_give(&slot.lock);
        if (done) return true;
    }
    return false;
}

int for__create_lub(int32_t lun, LUB **out) {
    return new_lub(lun, out);
}

#if TARVEX_IN_PROCESS_ENDS
void for__reset_units() {
    for (for_lub_slot &slot : for__lub_table) {
        LUB *lub = slot.lub;
        while (lub) {
            LUB *next = lub->chain;
            // A unit still connected here was held by the statement that
            // ended the run, or its close failed and was being reported:
            // its held output is lost, as at a real exit.
            if (lub->flags.connected || lub->buffer_start || lub->fmt_ctx || for__owns_name(lub)) {
                lub->flags.output_held = 0;
                for__undo_connection(lub);
            }
            if (!is_static_lub(lub)) free_lub(lub);
            lub = next;
        }
        slot.lub = nullptr;
        slot.lock.held = 0;
        slot.lock.depth = 0;
    }
    for (const for_console_unit &c : kConsoleUnits)
        memset(static_cast<void *>(c.lub), 0, sizeof(LUB));
    for__release_internal_lub();
    LUB *const per_thread[] = {&tl_nested_lub, &for__internal_lub};
    for (LUB *p : per_thread)
        memset(static_cast<void *>(p), 0, sizeof(LUB));
    for__l_fmtrecl = for__l_ufmtrecl = for__l_blocksize = for__l_buffercount = 0;
    g_reentrancy_mode = 2;
}
#endif

int for_set_reentrancy(const int32_t *mode) {
    const int32_t previous = g_reentrancy_mode;
    if (mode && *mode >= 0) g_reentrancy_mode = *mode;
    return previous;
}

void for__set_handling(LUB *lub, uint64_t cw, bool read) {
    for_lub::set_handling(lub, cw, read);
}

int for__report_unacquired(int32_t lun, uint64_t cw, bool read, int32_t err) {
    LUB *tmp = nullptr;
    if (for__create_lub(lun, &tmp) == 0 && tmp != nullptr) for__set_handling(tmp, cw, read);
    const int32_t status = for__io_return(kCleanNone, err, err, tmp);
    if (tmp) {
        pthread_mutex_destroy(&tmp->lock.mtx);
        for__free_vm(tmp);
    }
    return status;
}
