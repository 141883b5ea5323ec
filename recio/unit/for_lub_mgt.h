// Unit table, inline part: the unit and slot locks, and the lookup of a unit
// that heads its direct slot with both locks free, which is every statement
// of a program that names units -4 to 99 from one thread. Everything else
// (creation, chains, recursion, waiting, errors) is for__acquire_lun's.
//
//   lock word `held`:  0 free | n  taken by thread number n
//   `depth`:           times the owner took it; 0 while it is being taken or
//                      given, so that a signal handler on the owner's thread
//                      sees the lock as its own in transition
//
// While the process has one thread its locks are never contended: a lookup
// then takes them with a plain load and store instead of a compare-and-swap,
// with the same owner, depth and checks. A signal handler runs on that same
// thread and either returns without I/O or ends the process: the code it
// interrupts never goes on after a handler that took a lock. The second
// thread is created by this one, after every plain store it made, and from
// then on every lock is taken atomically.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define TARVEX_HAVE_SINGLE_THREADED 1
#endif

#include "diag/diag.h"
#include "recio/check.h"
#include "recio/recio.h"

// Reports a condition of a statement that could not take hold of its unit,
// on a stand-alone unit that carries the number and the statement's handling
// (for__set_handling of `cw` and `read`).
int for__report_unacquired(int32_t lun, uint64_t cw, bool read, int32_t err);
#if TARVEX_IN_PROCESS_ENDS
// Forgets every unit, closing descriptors without writing held output.
void for__reset_units();
#endif

namespace for_lub {

// The unit's flags as one integer word, tested and set with masks.
using flag_word_t = std::conditional_t<sizeof(for_lub_flags) <= 4, uint32_t, uint64_t>;
static_assert(sizeof(for_lub_flags) == sizeof(flag_word_t), "the unit's flags are one word");

inline flag_word_t flag_word(const for_lub_flags &f) {
    flag_word_t w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}
inline void set_flag_word(LUB *lub, flag_word_t w) {
    std::memcpy(&lub->flags, &w, sizeof w);
}

// The statement-scoped handling flags of a unit, as bits of its flags word.
inline flag_word_t handling_mask() {
    for_lub_flags f{};
    f.err_handling = 1;
    f.end_handling = 1;
    f.eor_handling = 1;
    f.cvt_tolerance = 1;
    return flag_word(f);
}

// Clears the unit, keeping what it has whatever it is connected to: its lock
// (which the caller may hold) and its number.
inline void clear_keeping_lock(LUB *lub) {
    const for_lock lock = lub->lock;
    const int64_t lun = lub->lun;
    std::memset(static_cast<void *>(lub), 0, sizeof(LUB));
    lub->lock = lock;
    lub->lun = lun;
}

// This thread's number, 0 until assign_thread_number() gives it one. A
// number is given once per thread and never reused.
extern constinit thread_local int32_t tl_thread_no;
int32_t assign_thread_number();

inline int32_t self() {
    const int32_t n = tl_thread_no;
    return n != 0 ? n : assign_thread_number();
}

inline int32_t lock_word(const for_lock *lk) {
    return __atomic_load_n(&lk->held, __ATOMIC_ACQUIRE);
}

// True while the process has never had a second thread (the C library's
// flag turns false for good when one is first created). Without the flag,
// false: every lock is then taken atomically.
inline bool one_thread() {
#ifdef TARVEX_HAVE_SINGLE_THREADED
    return __libc_single_threaded != 0;
#else
    return false;
#endif
}

#if TARVEX_SYS_SEAM
// The seam build counts the locks taken by compare-and-swap, so that a test
// sees which way a statement took its unit.
extern uint64_t atomic_takes;
#endif

// Takes a free lock for `me`: one compare-and-swap, acquiring.
inline bool try_take(for_lock *lk, int32_t me) {
#if TARVEX_SYS_SEAM
    __atomic_fetch_add(&atomic_takes, 1, __ATOMIC_RELAXED);
#endif
    int32_t expected = 0;
    return __atomic_compare_exchange_n(&lk->held, &expected, me, false, __ATOMIC_ACQUIRE,
                                       __ATOMIC_RELAXED);
}

// The same while the process has one thread: a plain load and store. The
// fence keeps the compiler from moving the unit's accesses before the store,
// where a signal handler could see them under a free lock.
inline bool try_take_alone(for_lock *lk, int32_t me) {
    if (__atomic_load_n(&lk->held, __ATOMIC_RELAXED) != 0) return false;
    __atomic_store_n(&lk->held, me, __ATOMIC_RELAXED);
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    return true;
}

inline bool try_take(for_lock *lk, int32_t me, bool alone) {
    return alone ? try_take_alone(lk, me) : try_take(lk, me);
}

// Gives a lock its owner took once (or not at all, for a slot held only for a
// lookup): depth back to 0, then the lock word, releasing (on x86-64 a plain
// store, whether or not the process has one thread).
inline void give_last(for_lock *lk) {
    TARVEX_ASSERT(lock_word(lk) != 0 && lk->depth <= 1);
    lk->depth = 0;
    __atomic_store_n(&lk->held, 0, __ATOMIC_RELEASE);
}

inline bool is_direct(int32_t lun) {
    // Units -6 and -5 have no slot; -4 .. 99 are slots 2 .. 105.
    return static_cast<uint32_t>(lun + 4) <= 103u;
}

// Gives the unit the statement-scoped handling flags `bits` (of handling_mask).
inline void set_handling_word(LUB *lub, flag_word_t bits) {
    set_flag_word(lub, (flag_word(lub->flags) & ~handling_mask()) | bits);
}

// Reads take bits 0, 1 and 21 of the control word, writes bits 0, 1 and 25.
// Where the unit's flags word holds them in the same order or at the same
// place (which the compiler sees from the constants), they move together.
inline flag_word_t handling_bits(uint64_t cw, bool read) {
    using word = flag_word_t;
    for_lub_flags err{}, end{}, eor{}, tol{};
    err.err_handling = 1;
    end.end_handling = 1;
    eor.eor_handling = 1;
    tol.cvt_tolerance = 1;
    auto all_if = [](uint64_t bit) { return word{0} - static_cast<word>(bit != 0); };
    word w;
    if (kCwErr == 1 && kCwEnd == 2 && flag_word(end) == flag_word(err) << 1)
        w = static_cast<word>(cw & 3) * flag_word(err);
    else
        w = (all_if(cw & kCwErr) & flag_word(err)) | (all_if(cw & kCwEnd) & flag_word(end));
    if (read)
        w |= flag_word(eor) == kCwEor ? static_cast<word>(cw & kCwEor)
                                      : all_if(cw & kCwEor) & flag_word(eor);
    else
        w |= all_if(cw & kCwCvtTol) & flag_word(tol);
    return w;
}

// Replaces the unit's handling flags by those of the statement, in one store.
inline void set_handling(LUB *lub, uint64_t cw, bool read) {
    set_handling_word(lub, handling_bits(cw, read));
}

// The statement record's unit number and kind, with its own fields after them
// cleared (items done, value class): the eight bytes they take, in one store.
inline void bind_fields(for_stmt *stmt, int32_t lun, uint8_t kind) {
    static_assert(offsetof(for_stmt, kind) == offsetof(for_stmt, lun) + 4 &&
                      offsetof(for_stmt, items_done) == offsetof(for_stmt, lun) + 5 &&
                      offsetof(for_stmt, value_class) == offsetof(for_stmt, lun) + 6 &&
                      offsetof(for_stmt, record_chars) >= offsetof(for_stmt, lun) + 8 &&
                      kLisNone == 0,
                  "the bound fields lie together");
    const uint64_t w = uint64_t{static_cast<uint32_t>(lun)} | (uint64_t{kind} << 32);
    std::memcpy(&stmt->lun, &w, sizeof w);
}

// The statement holds the unit: the statement record and the unit point at
// each other, the statement's own fields of its record are cleared (they lie
// together, a store or two) and the unit's statement-scoped handling flags
// become `handling` (none: cleared).
inline void bind(LUB *lub, for_stmt *stmt, uint8_t kind, flag_word_t handling = 0) {
    lub->stmt = stmt;
    lub->stmt_kind = kind;
    set_handling_word(lub, handling);
    if (stmt) {
        stmt->lub = lub;
        bind_fields(stmt, static_cast<int32_t>(lub->lun), kind);
    }
}

// The unit at the head of the direct slot of `lun`, locked for `me` with its
// slot held for the look and given back; null when either lock is taken or
// the unit is not there. `alone`: the process has one thread.
template <bool alone> [[gnu::always_inline]] inline LUB *take_direct(int32_t lun, int32_t me) {
    for_lub_slot *slot = &for__lub_table[for__direct_slot(lun)];
    if (!try_take(&slot->lock, me, alone)) return nullptr;
    LUB *lub = slot->lub;
    const bool ok =
        lub != nullptr && lub->lun == lun && !lub->flags.deleted && try_take(&lub->lock, me, alone);
    __atomic_store_n(&slot->lock.held, 0, __ATOMIC_RELEASE);
    return ok ? lub : nullptr;
}

// for__acquire_lun for a unit at the head of its direct slot whose slot and
// unit locks are both free; null (nothing changed) in every other case.
// The unit's handling flags become `handling`.
[[gnu::always_inline]] inline LUB *acquire_fast(int32_t lun, for_stmt *stmt, uint8_t kind,
                                                flag_word_t handling = 0) {
    if (!is_direct(lun)) return nullptr;
    const int32_t me = self();
    LUB *lub = one_thread() ? take_direct<true>(lun, me) : take_direct<false>(lun, me);
    if (lub == nullptr) return nullptr;
    lub->lock.depth = 1;
    for__l_exit_hand_decl = 1;
    lub->stmt = stmt;
    lub->stmt_kind = kind;
    set_handling_word(lub, handling);
    if (stmt) {
        stmt->lub = lub;
        bind_fields(stmt, lun, kind); // lun: the unit's own, known without a load
    }
    return lub;
}

// for__release_lun for the unit of a statement that took it once: the usual
// end of a statement. Anything else goes through for__release_lun. The
// internal unit is left to it in any case: its release belongs to the
// statement module of internal reads.
[[gnu::always_inline]] inline void release(LUB *lub) {
    if (lub->lock.depth == 1 && lock_word(&lub->lock) == tl_thread_no && lub->lun != kLunInternal) {
        lub->stmt = nullptr;
        lub->stmt_kind = kStmtNone;
        give_last(&lub->lock);
        return;
    }
    for__release_lun(static_cast<int32_t>(lub->lun));
}

// The same for a unit that acquire_fast gave (a table unit, never the
// internal one).
[[gnu::always_inline]] inline void release_fast(LUB *lub) {
    if (lub->lock.depth == 1 && lock_word(&lub->lock) == tl_thread_no) {
        lub->stmt = nullptr;
        lub->stmt_kind = kStmtNone;
        give_last(&lub->lock);
        return;
    }
    for__release_lun(static_cast<int32_t>(lub->lun));
}

} // namespace for_lub
