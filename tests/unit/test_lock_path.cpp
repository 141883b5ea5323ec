// Which way a lookup takes its locks: with plain loads and stores while the
// process has one thread, with the compare-and-swap once a second thread has
// existed. Built on the seam copy of the library, which counts the locks taken
// by compare-and-swap (for_lub::atomic_takes).
#include <gtest/gtest.h>

#include <sys/single_threaded.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "diag/diag.h"
#include "recio/recio.h"
#include "recio/unit/for_lub_mgt.h"
#include "recio/xfer/for_items.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/unit_builder.h"

namespace {

constexpr uint32_t kTextFmt[] = {kFmtStart, kFmtA | (1u << 16), kFmtEnd};

uint64_t atomic_takes() {
    return __atomic_load_n(&for_lub::atomic_takes, __ATOMIC_RELAXED);
}

class LockPath : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char *v : {"FORT_BUFFERED", "FOR_FMT_TERMINATOR"})
            unsetenv(v);
        for__preconnected_units_create();
    }
    int open_unit(int32_t lun, const std::string &file, const char *status) {
        return testsupport::open_unit(lun, file, status);
    }
    int close_unit(int32_t lun) { return testsupport::close_unit(lun); }
    // One record of 8 characters read from the unit into `line`.
    int read_line(int32_t lun, char (&line)[8]) {
        for_stmt st{};
        const for_desc item = for_text_item(line, sizeof line, kDescLast);
        return for_read_seq_fmt(&st, lun, kCwErr | kCwEnd | kCwPad | kCwCompiledFmt, &item,
                                kTextFmt);
    }
    // A unit connected to a file of two records, ready to be read.
    void open_two_records(int32_t lun) {
        const std::string file = dir_.file("in.txt");
        testsupport::write_file(file, "first\nsecond\n");
        ASSERT_EQ(open_unit(lun, file, "old"), 0);
    }
    testsupport::TempDir dir_{"tarvex-lock-path"};
};

// While the process has one thread, OPEN, READ and CLOSE take and give their
// slot and unit locks without one compare-and-swap; a unit taken that way
// is held by this thread, as with the atomic primitive.
TEST_F(LockPath, OneThreadTakesEveryLockWithPlainStores) {
    if (!__libc_single_threaded) GTEST_SKIP() << "the process has had a second thread";
    const uint64_t before = atomic_takes();
    open_two_records(31);
    char line[8];
    ASSERT_EQ(read_line(31, line), 0);
    EXPECT_EQ(std::string(line, sizeof line), "first   ");
    LUB *lub = nullptr;
    ASSERT_EQ(for__acquire_lun(31, &lub, nullptr, kStmtOpen), 0);
    EXPECT_TRUE(for__lock_held_by_self(&lub->lock));
    EXPECT_EQ(lub->lock.depth, 1);
    for__release_lun(31);
    EXPECT_EQ(lub->lock.held, 0);
    EXPECT_EQ(close_unit(31), 0);
    EXPECT_EQ(atomic_takes(), before);
}

// A unit held on the plain path when the first other thread starts is waited
// for by that thread's statement, which gets it once the holder gives it;
// from then on every statement, on either thread, takes its locks with the
// compare-and-swap: the slot's and the unit's.
TEST_F(LockPath, ASecondThreadMakesEveryLookupAtomic) {
    open_two_records(32);
    LUB *lub = nullptr;
    ASSERT_EQ(for__acquire_lun(32, &lub, nullptr, kStmtOpen), 0);
    std::atomic<int> read_rc{-1};
    char first[8];
    std::thread reader([&] { read_rc = read_line(32, first); });
    EXPECT_FALSE(__libc_single_threaded);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(read_rc.load(), -1) << "the unit is still held";
    for__release_lun(32);
    reader.join();
    EXPECT_EQ(read_rc.load(), 0);
    EXPECT_EQ(std::string(first, sizeof first), "first   ");

    const uint64_t before = atomic_takes();
    char second[8];
    ASSERT_EQ(read_line(32, second), 0);
    EXPECT_EQ(std::string(second, sizeof second), "second  ");
    EXPECT_EQ(atomic_takes() - before, 2u);
    EXPECT_EQ(close_unit(32), 0);
}

} // namespace
