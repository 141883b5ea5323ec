// The unit and slot locks under more than one thread: mutual exclusion, waiting
// instead of failing, ownership seen per thread, recursion only for the owner.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "diag/diag.h"
#include "recio/recio.h"
#include "support/unit_builder.h"

namespace {

using testsupport::close_unit;

// Threads that take the same unit in turn never overlap inside it, and none
// of them gets an error for finding it taken: a busy lock is waited for.
TEST(Lock, UnitLockExcludesOtherThreadsAndMakesThemWait) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0}, errors{0};
    long counter = 0; // changed only under the unit lock
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                LUB *lub = nullptr;
                if (for__acquire_lun(21, &lub, nullptr, kStmtOpen) != 0 || lub == nullptr) {
                    ++errors;
                    continue;
                }
                if (inside.fetch_add(1) != 0) ++overlaps;
                ++counter;
                inside.fetch_sub(1);
                for__release_lun(21);
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(counter, long{kThreads} * kRounds);
    EXPECT_EQ(close_unit(21), 0);
}

// A lock held by one thread is not "held by self" for another; that other
// thread waits for it (recursion is only for the owner) and gets it once the
// owner has released it as often as it took it.
TEST(Lock, OwnershipIsPerThreadAndRecursionOnlyForTheOwner) {
    for_lock lk{};
    ASSERT_EQ(for__lock_acquire(&lk, true), 0);
    ASSERT_EQ(for__lock_acquire(&lk, true), 0);
    EXPECT_EQ(lk.depth, 2);
    EXPECT_EQ(for__lock_acquire(&lk, false), kRecursiveIo);

    std::atomic<int> stage{0};
    std::atomic<bool> seen_as_own{true}, got{false};
    std::thread other([&] {
        seen_as_own = for__lock_held_by_self(&lk);
        for__lock_release(&lk); // not the owner: changes nothing
        stage = 1;
        const int r = for__lock_acquire(&lk, true);
        got = r == 0;
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(for__lock_held_by_self(&lk));
        EXPECT_EQ(lk.depth, 1);
        for__lock_release(&lk);
    });
    while (stage.load() == 0)
        std::this_thread::yield();
    EXPECT_FALSE(seen_as_own.load());
    EXPECT_TRUE(for__lock_held_by_self(&lk));
    EXPECT_EQ(lk.depth, 2);
    for__lock_release(&lk); // still held once: the other thread keeps waiting
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got.load());
    EXPECT_TRUE(for__lock_held_by_self(&lk));
    for__lock_release(&lk);
    other.join();
    EXPECT_TRUE(got.load());
    EXPECT_FALSE(for__lock_held_by_self(&lk));
    EXPECT_EQ(lk.held, 0);
}

// A lock its own thread is taking or giving (the lock word already or still
// holds the thread, its count not yet or no more) is what a signal handler
// interrupting that moment sees: error 40 for a recursive taking too, and
// the lock is left as it was for the interrupted code to finish.
TEST(Lock, ALockInTransitionOnItsOwnThreadIsRecursiveIo) {
    for_lock lk{};
    ASSERT_EQ(for__lock_acquire(&lk, true), 0);
    const int32_t word = lk.held;
    lk.depth = 0; // between the lock word and the count
    EXPECT_TRUE(for__lock_held_by_self(&lk));
    EXPECT_EQ(for__lock_acquire(&lk, true), kRecursiveIo);
    EXPECT_EQ(for__lock_acquire(&lk, false), kRecursiveIo);
    EXPECT_EQ(lk.held, word);
    EXPECT_EQ(lk.depth, 0);
    lk.depth = 1; // the interrupted taking completes
    for__lock_release(&lk);
    EXPECT_EQ(lk.held, 0);
    EXPECT_FALSE(for__lock_held_by_self(&lk));
}

} // namespace
