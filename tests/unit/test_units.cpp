// The unit table: slots and chains, locks, CLOSE, the shutdown walk, the
// size variables of start-up, and the layer's allocator.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/diag.h"
#include "process/process.h"
#include "recio/recio.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/unit_builder.h"

// Lets the allocation-failure test see a null pointer under AddressSanitizer.
extern "C" const char *__asan_default_options() {
    // The sanitizer runtime finds this function by its name and calls it before main, which is why
    // it has C linkage and stands outside the namespace. Without the option a request of SIZE_MAX
    // / 2 bytes would end the process instead of coming back as kNoMemory.
    return "allocator_may_return_null=1";
}

namespace {

using testsupport::close_unit;
using testsupport::open_unit;

using testsupport::TempDir;
using testsupport::write_file;

// Works out the expected slot of a hashed unit without asking the layer. Units up to 99 sit
// directly in slot lun + 6, at most 105, so chains start at 106 and end at 626. Unit 1000: 1006 %
// 521 = 485, slot 591; 479 and 1521 leave 485 too. Unit -7 is not shifted: the remainder keeps the
// sign, so -7 + 521 = 514, slot 620, and -528 lands there as well.
int chain_slot(int64_t lun) {
    int64_t key = lun < -6 ? lun : lun + 6;
    int64_t m = key % 521;
    if (m < 0) m += 521;
    return 106 + static_cast<int>(m);
}

// Lists the unit numbers in the order of the links, so a test can check sorting and membership at
// once. It takes no slot lock, which does only while no other thread changes the chain. An empty
// slot gives an empty vector.
std::vector<int64_t> chain_units(int slot) {
    std::vector<int64_t> v;
    for (LUB *p = for__lub_table[slot].lub; p; p = p->chain)
        v.push_back(p->lun);
    return v;
}

// The table and the static units are globals shared by the tests of one process. A numbered unit
// left behind by one test could be found by a later one, so tests that open units also close them.
class Units : public ::testing::Test {
  protected:
    void SetUp() override {
        // A variable inherited from the shell would alter the starting state: FORT5, for one,
        // turns unit 5 from kPreConnectable into kPreRedirected. They have to be gone before the
        // units are created, because that call is where the setting takes effect.
        for (const char *v : {"FOR_READ", "FOR_PRINT", "FOR_ACCEPT", "FOR_TYPE", "FORT0", "FORT5",
                              "FORT6", "FOR_FMT_TERMINATOR"})
            unsetenv(v);
        for__preconnected_units_create();
    }
};

// ---------------------------------------------------------------------------
// Table layout.
// ---------------------------------------------------------------------------
TEST_F(Units, PreconnectedUnitsSitInTheirSlots) {
    struct Row {
        int slot;
        LUB *lub;
        int64_t lun;
    };
    // Each slot is the unit number plus 6: -4 gives 2, 0 gives 6, and 6 gives 12.
    const Row rows[] = {{2, &lub_read, -4},   {3, &lub_accept, -3}, {4, &lub_type, -2},
                        {5, &lub_print, -1},  {6, &lub_stderr, 0},  {11, &lub_read_5, 5},
                        {12, &lub_print_6, 6}};
    for (const Row &r : rows) {
        EXPECT_EQ(for__lub_table[r.slot].lub, r.lub) << "slot " << r.slot;
        EXPECT_EQ(r.lub->lun, r.lun);
        EXPECT_EQ(r.lub->flags.preconnect, kPreConnectable) << "unit " << r.lun;
        EXPECT_FALSE(r.lub->flags.connected);
    }
}

TEST_F(Units, Fort5AtStartUpRedirectsOnlyUnit5) {
    setenv("FORT5", "in.txt", 1);
    for__preconnected_units_create();
    EXPECT_EQ(lub_read_5.flags.preconnect, kPreRedirected);
    EXPECT_EQ(lub_print_6.flags.preconnect, kPreConnectable);
    EXPECT_EQ(lub_read.flags.preconnect, kPreConnectable);
    EXPECT_EQ(lub_print.flags.preconnect, kPreConnectable);
    unsetenv("FORT5");
    // Creating the units again recomputes the preconnect state from the current environment, so
    // the redirection does not stick once the variable is gone.
    for__preconnected_units_create();
    EXPECT_EQ(lub_read_5.flags.preconnect, kPreConnectable);
}

TEST_F(Units, DirectSlotUnitIsCreatedOnceAndFoundAgain) {
    // Cleared first, so that the 1 expected further down can only come from the lookup itself. The
    // same is done again before the second lookup.
    for__l_exit_hand_decl = 0;
    LUB *a = nullptr;
    for_stmt st{};
    ASSERT_EQ(for__acquire_lun(10, &a, &st, kStmtOpen), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(for__lub_table[16].lub, a);
    EXPECT_EQ(a->lun, 10);
    // A lookup ties statement and unit together in both directions: the unit points to the
    // statement and the statement to the unit. The release takes back the unit's pointer, so a
    // free unit never refers to a statement variable that may have left its scope.
    EXPECT_EQ(a->stmt, &st);
    EXPECT_EQ(st.lub, a);
    EXPECT_EQ(a->stmt_kind, kStmtOpen);
    EXPECT_EQ(for__l_exit_hand_decl, 1) << "creating a unit sets the units-used flag";
    for__release_lun(10);
    EXPECT_EQ(a->stmt, nullptr);
    EXPECT_FALSE(for__lock_held_by_self(&a->lock));

    for__l_exit_hand_decl = 0;
    LUB *b = nullptr;
    ASSERT_EQ(for__acquire_lun(10, &b, &st, kStmtClose), 0);
    EXPECT_EQ(b, a);
    EXPECT_EQ(for__l_exit_hand_decl, 1) << "finding a unit sets the units-used flag";
    for__release_lun(10);
    EXPECT_EQ(close_unit(10), 0);
    EXPECT_EQ(for__lub_table[16].lub, nullptr);
}

TEST_F(Units, HashedChainsAreOrderedAndFoundAgain) {
    // 479, 1000 and 1521 share one chain; so do -528 and -7.
    const int s1 = chain_slot(1000);
    ASSERT_EQ(chain_slot(479), s1);
    ASSERT_EQ(chain_slot(1521), s1);
    const int s2 = chain_slot(-7);
    ASSERT_EQ(chain_slot(-528), s2);
    ASSERT_NE(s1, s2);

    std::vector<LUB *> made;
    // The units are created out of order on purpose: 1521 comes before 479 and 1000, so an
    // ascending chain proves that a new record is inserted by number, not put at either end.
    for (int32_t u : {1521, 479, 1000, -7, -528}) {
        LUB *l = nullptr;
        ASSERT_EQ(for__acquire_lun(u, &l, nullptr, kStmtOpen), 0) << u;
        made.push_back(l);
        for__release_lun(u);
    }
    EXPECT_EQ(chain_units(s1), (std::vector<int64_t>{479, 1000, 1521}));
    EXPECT_EQ(chain_units(s2), (std::vector<int64_t>{-528, -7}));

    // The index runs along with the creation order, so this list of units must match the one used
    // to fill the vector.
    size_t i = 0;
    for (int32_t u : {1521, 479, 1000, -7, -528}) {
        LUB *l = nullptr;
        ASSERT_EQ(for__acquire_lun(u, &l, nullptr, kStmtOpen), 0);
        EXPECT_EQ(l, made[i++]) << "unit " << u << " found again";
        for__release_lun(u);
    }
    for (int32_t u : {1521, 479, 1000, -7, -528})
        EXPECT_EQ(close_unit(u), 0);
    EXPECT_TRUE(chain_units(s1).empty());
    EXPECT_TRUE(chain_units(s2).empty());
}

TEST_F(Units, DeletedLubIsUnlinkedByTheNextLookup) {
    const int s = chain_slot(1000);
    LUB *l = nullptr;
    for (int32_t u : {479, 1000, 1521}) {
        ASSERT_EQ(for__acquire_lun(u, &l, nullptr, kStmtOpen), 0);
        for__release_lun(u);
    }
    // The chain is sorted, so the head is 479 and the record after it is 1000: the one deleted has
    // a neighbour on both sides and its removal must join them.
    LUB *mid = for__lub_table[s].lub->chain;
    ASSERT_EQ(mid->lun, 1000);
    mid->flags.deleted = 1;

    // Unit 1521 lies behind the deleted record, so the search has to pass it on the way. No lookup
    // names 1000 here, which shows that the unlinking does not depend on asking for the deleted
    // unit.
    ASSERT_EQ(for__acquire_lun(1521, &l, nullptr, kStmtOpen), 0);
    for__release_lun(1521);
    EXPECT_EQ(chain_units(s), (std::vector<int64_t>{479, 1521}));

    // The unit comes back as a fresh record when it is named again.
    ASSERT_EQ(for__acquire_lun(1000, &l, nullptr, kStmtOpen), 0);
    EXPECT_FALSE(l->flags.deleted);
    for__release_lun(1000);
    EXPECT_EQ(chain_units(s), (std::vector<int64_t>{479, 1000, 1521}));
    for (int32_t u : {479, 1000, 1521})
        EXPECT_EQ(close_unit(u), 0);
}

TEST_F(Units, UnitLockIsRecursiveSlotLockIsNot) {
    LUB *a = nullptr, *b = nullptr;
    ASSERT_EQ(for__acquire_lun(20, &a, nullptr, kStmtOpen), 0);
    ASSERT_EQ(for__acquire_lun(20, &b, nullptr, kStmtOpen), 0);
    EXPECT_EQ(a, b);
    // The same thread took the unit twice, so the lock counts two holds and needs two releases.
    // After the first one the thread still owns it.
    EXPECT_EQ(a->lock.depth, 2);
    for__release_lun(20);
    EXPECT_TRUE(for__lock_held_by_self(&a->lock));
    for__release_lun(20);
    EXPECT_FALSE(for__lock_held_by_self(&a->lock));

    // A lookup of a slot whose lock this thread holds (a signal handler
    // interrupting a lookup) is error 40, for direct slots and chains.
    for (int32_t u : {20, 2000}) {
        // Unit 20 gives the direct slot 26; unit 2000 gives 2006 % 521 = 443 and so slot 549. Both
        // kinds of lookup have to refuse.
        const int slot = u <= 99 ? u + 6 : chain_slot(u);
        ASSERT_EQ(for__lock_acquire(&for__lub_table[slot].lock, false), 0);
        LUB *c = nullptr;
        EXPECT_EQ(for__acquire_lun(u, &c, nullptr, kStmtOpen), kRecursiveIo) << u;
        EXPECT_EQ(c, nullptr);
        // The slot lock has to go before the closes below, which look up the same slots and would
        // get error 40 themselves.
        for__lock_release(&for__lub_table[slot].lock);
    }
    EXPECT_EQ(close_unit(20), 0);
    EXPECT_EQ(close_unit(2000), 0);
}

TEST_F(Units, NestedUnitIsPerThreadAndOutsideTheTable) {
    LUB *n = nullptr;
    ASSERT_EQ(for__acquire_lun(kLunNested, &n, nullptr, kStmtReadSeqFmt), 0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->lun, kLunNested);
    EXPECT_EQ(for__lub_table[0].lub, nullptr);
    for__release_lun(kLunNested);
    EXPECT_FALSE(for__lock_held_by_self(&n->lock));
}

TEST_F(Units, CreateLubIsFreeStanding) {
    LUB *l = nullptr;
    // The record is made without being entered in the table: slot 39, where unit 33 would sit,
    // stays empty. No CLOSE could find it, so the caller owns it and gives it back with
    // for__free_vm.
    ASSERT_EQ(for__create_lub(33, &l), 0);
    EXPECT_EQ(l->lun, 33);
    EXPECT_FALSE(l->flags.connected);
    EXPECT_EQ(for__lub_table[39].lub, nullptr);
    for__free_vm(l);
}

// ---------------------------------------------------------------------------
// CLOSE.
// ---------------------------------------------------------------------------
TEST_F(Units, CloseOfUnitNeverOpenedIsSilentAndCreatesNothing) {
    ASSERT_EQ(for__lub_table[77 + 6].lub, nullptr);
    EXPECT_EQ(close_unit(77), 0);
    // The lookup made by a CLOSE must not leave a new record behind, unlike the one made by an
    // OPEN. Slot 83 stands for the direct units; unit 5000 below checks the same for a chain, slot
    // 423.
    EXPECT_EQ(for__lub_table[77 + 6].lub, nullptr);
    // Without any handling bit the statement would end the process on an error.
    for_stmt st{};
    EXPECT_EQ(for_close(&st, 5000, 0, nullptr, 0), 0);
    EXPECT_TRUE(chain_units(chain_slot(5000)).empty());
}

TEST_F(Units, CloseEmptiesTheSlotAndKeepsTheFile) {
    TempDir dir;
    const std::string path = dir.file("kept.txt");
    write_file(path, "abc\n");
    ASSERT_EQ(open_unit(10, path, "old"), 0);
    LUB *l = for__lub_table[16].lub;
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(l->flags.connected);
    EXPECT_FALSE(for__lock_held_by_self(&l->lock)) << "OPEN releases the unit";
    // Saved before the CLOSE, because the record leaves the table then and must not be read for
    // its descriptor afterwards.
    const int fd = l->fd;
    EXPECT_EQ(close_unit(10), 0);
    EXPECT_EQ(for__lub_table[16].lub, nullptr);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor is closed";
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Still the four bytes of "abc\n": the CLOSE neither removed nor cut the file.
    EXPECT_EQ(st.st_size, 4);
}

TEST_F(Units, CloseOfPreconnectedUnitResetsIt) {
    LUB *l = nullptr;
    ASSERT_EQ(for__acquire_lun(kLunPrint, &l, nullptr, kStmtWriteSeqFmt), 0);
    ASSERT_EQ(l, &lub_print);
    ASSERT_EQ(for__open_default(l, 1, 4, 1), 0);
    for__release_lun(kLunPrint);
    EXPECT_EQ(lub_print.fd, 1);
    EXPECT_EQ(close_unit(kLunPrint), 0);
    EXPECT_EQ(for__lub_table[5].lub, &lub_print) << "a static unit stays in its slot";
    EXPECT_FALSE(lub_print.flags.connected);
    EXPECT_EQ(lub_print.flags.preconnect, kPreConnectable);
    EXPECT_EQ(lub_print.lun, kLunPrint);
    EXPECT_EQ(lub_print.buffer_start, nullptr);
    // The unit gives up its connection, but descriptor 1 belongs to the whole process and has to
    // stay open; the test runner prints through it too.
    EXPECT_NE(fcntl(1, F_GETFD), -1);
}

// ---------------------------------------------------------------------------
// Shutdown.
// ---------------------------------------------------------------------------
TEST_F(Units, ShutdownVisitsUnitsInTableOrderAndClosesThem) {
    TempDir dir;
    write_file(dir.file("a"), "x\n");
    // Units are connected from the highest slot down: 1000 (slot 591), 10 (16), -1 (5), -4 (2).
    // The order expected from the walk is the exact reverse, so it cannot come from the order of
    // opening.
    ASSERT_EQ(open_unit(1000, dir.file("far"), "replace"), 0);
    ASSERT_EQ(open_unit(10, dir.file("a"), "old"), 0);
    for (LUB *l : {&lub_print, &lub_read}) { // connect -1 first: the walk still visits -4 first
        LUB *got = nullptr;
        ASSERT_EQ(for__acquire_lun(static_cast<int32_t>(l->lun), &got, nullptr, kStmtReadSeqFmt),
                  0);
        ASSERT_EQ(for__open_default(got, 1, l == &lub_read ? 1 : 4, 1), 0);
        for__release_lun(static_cast<int32_t>(l->lun));
    }

    std::vector<int64_t> connected;
    // The cursor holds the walk's position between calls. It starts at -1 and is back at -1 when
    // the walk ends, which is reported by a null unit with status 0.
    int64_t cursor = -1;
    // The bound keeps a walk that never reports its end from hanging the test.
    for (int guard = 0; guard < 1000; ++guard) {
        LUB *l = nullptr;
        ASSERT_EQ(for__get_next_lub(&l, &cursor, kStmtClose), 0);
        if (!l) break;
        EXPECT_EQ(l->stmt_kind, kStmtClose);
        // The walk also returns static units that are not connected, such as unit 0 here, so only
        // the connected ones are compared. Each unit arrives locked and is released before the
        // next step.
        if (l->flags.connected) connected.push_back(l->lun);
        for__release_lun(static_cast<int32_t>(l->lun));
    }
    EXPECT_EQ(cursor, -1);
    EXPECT_EQ(connected, (std::vector<int64_t>{-4, -1, 10, 1000}));

    // The handler closes units only while this flag is set, and clears it, so a later call has
    // nothing to walk.
    for__l_exit_hand_decl = 1;
    EXPECT_EQ(for__exit_handler(0, 0), 0);
    EXPECT_EQ(for__l_exit_hand_decl, 0);
    EXPECT_FALSE(lub_read.flags.connected);
    EXPECT_FALSE(lub_print.flags.connected);
    EXPECT_EQ(lub_read.flags.preconnect, kPreConnectable);
    EXPECT_EQ(for__lub_table[16].lub, nullptr);
    EXPECT_TRUE(chain_units(chain_slot(1000)).empty());
    for (int fd : {0, 1, 2})
        EXPECT_NE(fcntl(fd, F_GETFD), -1) << "descriptor " << fd;
    EXPECT_EQ(for__exit_handler(7, 9), 9) << "(a, b) gives b when a is not zero";
}

TEST_F(Units, ShutdownWithUnitsUsedFlagClearClosesNothing) {
    TempDir dir;
    ASSERT_EQ(open_unit(11, dir.file("n"), "replace"), 0);
    // Opening the unit has set the flag, so it has to be cleared after the OPEN and not before.
    for__l_exit_hand_decl = 0;
    EXPECT_EQ(for__exit_handler(0, 0), 0);
    ASSERT_NE(for__lub_table[17].lub, nullptr);
    EXPECT_TRUE(for__lub_table[17].lub->flags.connected);
    EXPECT_EQ(close_unit(11), 0);
}

TEST_F(Units, ShutdownSkipsTheUnitTheCallerHolds) {
    TempDir dir;
    ASSERT_EQ(open_unit(30, dir.file("held"), "replace"), 0);
    ASSERT_EQ(open_unit(31, dir.file("free"), "replace"), 0);
    LUB *held = nullptr;
    // This hold is kept through both walks below. The unit lock would let the same thread in
    // again, so skipping the unit is a rule of the walk and not an effect of the lock.
    ASSERT_EQ(for__acquire_lun(30, &held, nullptr, kStmtWriteSeqFmt), 0);

    int64_t cursor = -1;
    int errors40 = 0;
    for (int guard = 0; guard < 1000; ++guard) {
        LUB *l = nullptr;
        const int err = for__get_next_lub(&l, &cursor, kStmtClose);
        // On this error the walk still names the unit but adds no hold, so nothing is released
        // here. The cursor has moved on; if it had not, the count would climb towards 1000 instead
        // of stopping at 1.
        if (err == kRecursiveIo) {
            EXPECT_EQ(l, held);
            ++errors40;
            continue;
        }
        ASSERT_EQ(err, 0);
        if (!l) break;
        for__release_lun(static_cast<int32_t>(l->lun));
    }
    EXPECT_EQ(errors40, 1);

    for__l_exit_hand_decl = 1;
    for__exit_handler(0, 0);
    EXPECT_EQ(for__lub_table[37].lub, nullptr) << "unit 31 closed";
    ASSERT_EQ(for__lub_table[36].lub, held) << "unit 30 skipped";
    EXPECT_TRUE(held->flags.connected);
    for__release_lun(30);
    EXPECT_EQ(close_unit(30), 0);
}

TEST_F(Units, ShutdownReportsAFailedClose) {
    TempDir dir;
    const std::string path = dir.file("gone");
    ASSERT_EQ(open_unit(12, path, "replace"), 0);
    close(for__lub_table[18].lub->fd); // the next close() fails with EBADF
    // The handler runs in a child process, since a failed CLOSE ends the process. Were the handler
    // to return, the child would leave with 0, which does not match kCloseError.
    EXPECT_EXIT(
        {
            for__l_exit_hand_decl = 1;
            for__exit_handler(0, 0);
            _exit(0);
        },
        ::testing::ExitedWithCode(kCloseError), "CLOSE error, unit 12, file " + path);
    // The child's work left this process unchanged, so its record is still connected and names a
    // closed descriptor. The system may hand that number out again, so it is replaced before the
    // connection is undone; the final CLOSE then meets an unconnected unit and succeeds.
    LUB *l = for__lub_table[18].lub;
    l->fd = -1; // already closed above
    for__undo_connection(l);
    EXPECT_EQ(close_unit(12), 0);
    EXPECT_EQ(for__lub_table[18].lub, nullptr);
}

// ---------------------------------------------------------------------------
// Start-up and shutdown of the process (in a child: they change signal state).
// ---------------------------------------------------------------------------
int check_startup(bool ignore_exceptions) {
    // A failing check adds its bit and the checks go on: wrong arguments together with a wrong
    // table give 2 + 8 = 10.
    int bad = 0;
    signal(SIGINT, SIG_IGN); // as for a process started in the background
    signal(SIGQUIT, SIG_DFL);
    if (ignore_exceptions)
        setenv("FOR_IGNORE_EXCEPTIONS", "yes", 1);
    else
        setenv("FOR_IGNORE_EXCEPTIONS", "no", 1);
    // Cleared so that a record found after start-up must have been put there by start-up.
    for__l_excpt_info = nullptr;
    int32_t argc = 2;
    char a0[] = "prog", a1[] = "arg";
    char *argv[] = {a0, a1, nullptr};
    if (for_rtl_init_(&argc, argv) != 0) bad |= 1;
    if (for__l_argc != 2 || for__l_argv != argv) bad |= 2;
    if (!for__l_excpt_info || for__l_excpt_info->ctx || for__l_excpt_info->in_progress) bad |= 4;
    if (for__lub_table[2].lub != &lub_read || for__lub_table[12].lub != &lub_print_6) bad |= 8;

    stack_t ss{};
    sigaltstack(nullptr, &ss);
    const bool have_stack = !(ss.ss_flags & SS_DISABLE) && ss.ss_size == 81920;
    // The stack must exist exactly when exceptions are not ignored, so equal values are the
    // failure: no stack with ignoring off, or a stack with ignoring on. The handler check in the
    // loop below uses the same comparison.
    if (have_stack == ignore_exceptions) bad |= 16;
    const int handled[] = {SIGFPE, SIGILL, SIGSEGV, SIGABRT, SIGTERM, SIGQUIT};
    const int want = SA_SIGINFO | SA_ONSTACK | SA_RESTART | SA_NODEFER;
    for (int sig : handled) {
        struct sigaction cur {};
        sigaction(sig, nullptr, &cur);
        // The mask test asks for all four flags and tolerates others. The handler address counts
        // only together with SA_SIGINFO, which is one of the four.
        const bool ours = (cur.sa_flags & want) == want && cur.sa_sigaction == for__signal_handler;
        if (ours == ignore_exceptions) bad |= 32;
    }
    struct sigaction intr {};
    sigaction(SIGINT, nullptr, &intr);
    // SIGINT was ignored before start-up and may not end up with the layer's handler. Two results
    // pass: still SIG_IGN, or some other three-argument handler. SA_SIGINFO tells which of the two
    // handler members is valid, so it is tested before either is read.
    if (!(intr.sa_flags & SA_SIGINFO) && intr.sa_handler != SIG_IGN) bad |= 64;
    if ((intr.sa_flags & SA_SIGINFO) && intr.sa_sigaction == for__signal_handler) bad |= 64;

    // A second start-up returns at once: the argument vector stays.
    int32_t other = 5;
    // Start-up stores the count it is given, so a second run that did its work would leave 5 here.
    for_rtl_init_(&other, nullptr);
    if (for__l_argc != 2) bad |= 128;

    if (for_rtl_finish_() != 0) bad |= 256;
    if (for__l_excpt_info != nullptr) bad |= 512;
    sigaltstack(nullptr, &ss);
    if (!(ss.ss_flags & SS_DISABLE)) bad |= 1024;
    return bad;
}

TEST(StartUp, HandlersAlternateStackAndArguments) {
    EXPECT_EXIT(_exit(check_startup(false)), ::testing::ExitedWithCode(0), "");
}

TEST(StartUp, IgnoreExceptionsInstallsNothing) {
    EXPECT_EXIT(_exit(check_startup(true)), ::testing::ExitedWithCode(0), "");
}

TEST(StartUp, NullArgumentCountStoresNone) {
    EXPECT_EXIT(
        {
            for_rtl_init_(nullptr, nullptr);
            _exit(for__l_argc == 0 && for__l_argv == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

void unit_40_must_be_closed() {
    // Runs as an exit handler, where _exit replaces the status the process was ending with. Unit
    // 40 sits in slot 46.
    if (for__lub_table[46].lub != nullptr) _exit(99);
}

TEST(StartUp, ForExitClosesUnitsAndEndsWithTheStatus) {
    // Exit handlers run in reverse order of registration, so the check, registered after the OPEN,
    // runs ahead of those registered earlier. The units therefore have to be closed by then.
    // Status 99 means the unit was still there, 100 that the OPEN failed; only 3, passed through
    // for_exit, is accepted.
    TempDir dir;
    const std::string path = dir.file("exit.txt");
    EXPECT_EXIT(
        {
            if (open_unit(40, path, "replace") != 0) _exit(100);
            atexit(unit_40_must_be_closed);
            const int32_t status = 3;
            for_exit(&status);
        },
        ::testing::ExitedWithCode(3), "");
}

// ---------------------------------------------------------------------------
// Size variables of start-up.
// ---------------------------------------------------------------------------
struct SizeCase {
    const char *var;
    const char *value; // null: unset
    // The value itself when it is accepted, -1 when the variable is not set, and -2 when it is set
    // to something unusable.
    int64_t expect;
};

// Gives the live global, so the caller reads what start-up stored. Any name not listed falls
// through to the buffer count; a new variable needs its own line.
int64_t *size_global(const char *var) {
    if (!strcmp(var, "FORT_FMT_RECL")) return &for__l_fmtrecl;
    if (!strcmp(var, "FORT_UFMT_RECL")) return &for__l_ufmtrecl;
    if (!strcmp(var, "FORT_BLOCKSIZE")) return &for__l_blocksize;
    return &for__l_buffercount;
}

void reset_sizes() {
    // Zero means "not read yet". A case leaves values such as 40 or -1 behind, and with one of
    // them in place the next call would skip the reading, so this runs before every case.
    for__l_fmtrecl = for__l_ufmtrecl = for__l_blocksize = for__l_buffercount = 0;
    for (const char *v : {"FORT_FMT_RECL", "FORT_UFMT_RECL", "FORT_BLOCKSIZE", "FORT_BUFFERCOUNT"})
        unsetenv(v);
}

TEST(SizeVariables, ValueTable) {
    const std::string digits259 = std::string(257, '0') + "40";
    const std::string digits260 = std::string(258, '0') + "40";
    // The limits come in pairs. 257 zeros and "40" make 259 characters and still give 40; one more
    // zero is refused although the value is the same. A block size is rounded up, 1000 to 1024,
    // while 2147467264 = 4194272 * 512 stays as it is and one more byte is refused. 2147483648 is
    // one past the largest signed 32-bit integer.
    const SizeCase cases[] = {
        {"FORT_FMT_RECL", nullptr, -1},
        {"FORT_FMT_RECL", "40", 40},
        {"FORT_FMT_RECL", "0", 0},
        {"FORT_FMT_RECL", "+40", 40},
        {"FORT_FMT_RECL", "abc", -2},
        {"FORT_FMT_RECL", "", -2},
        {"FORT_FMT_RECL", " 40", -2},
        {"FORT_FMT_RECL", "-1", -2},
        {"FORT_FMT_RECL", "2147483648", -2},
        {"FORT_FMT_RECL", digits259.c_str(), 40},
        {"FORT_FMT_RECL", digits260.c_str(), -2}, // longer than the conversion buffer
        {"FORT_UFMT_RECL", "512", 512},
        {"FORT_UFMT_RECL", "x", -2},
        {"FORT_BLOCKSIZE", "1000", 1024},
        {"FORT_BLOCKSIZE", "512", 512},
        {"FORT_BLOCKSIZE", "2147467264", 2147467264},
        {"FORT_BLOCKSIZE", "2147467265", -2},
        {"FORT_BUFFERCOUNT", "127", 127},
        {"FORT_BUFFERCOUNT", "128", -2},
        {"FORT_BUFFERCOUNT", "2x", -2},
    };
    for (const SizeCase &c : cases) {
        reset_sizes();
        if (c.value) setenv(c.var, c.value, 1);
        for__default_io_sizes_env_init();
        EXPECT_EQ(*size_global(c.var), c.expect) << c.var << "=" << (c.value ? c.value : "(unset)");
    }
    reset_sizes();
}

TEST(SizeVariables, ReadingIsSkippedWhenAGlobalIsAlreadySet) {
    reset_sizes();
    for__l_buffercount = 3;
    setenv("FORT_FMT_RECL", "40", 1);
    for__default_io_sizes_env_init();
    // Zero, not 40 and not even the -1 of an unset variable: one global set beforehand keeps the
    // others from being touched.
    EXPECT_EQ(for__l_fmtrecl, 0);
    EXPECT_EQ(for__l_buffercount, 3);
    reset_sizes();
}

// ---------------------------------------------------------------------------
// The allocator.
// ---------------------------------------------------------------------------
volatile sig_atomic_t g_usr1_count = 0;
// Starts at 1, so the 0 expected later can only have been stored by the handler.
volatile sig_atomic_t g_usr1_flag_seen = 1;
// Copies the layer's flag at the moment of delivery, which the test could not see afterwards. It
// writes only volatile sig_atomic_t objects, the kind a signal handler may assign to.
void on_usr1(int) {
    g_usr1_count = g_usr1_count + 1;
    g_usr1_flag_seen = for__l_deferred_signal;
}

TEST(Allocator, ZeroBytesAndFailure) {
    // A non-null start value shows that the zero-byte request really stores null.
    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(for__get_vm(0, &p), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(for__get_vm(SIZE_MAX / 2, &p), kNoMemory);
    EXPECT_EQ(p, nullptr);

    ASSERT_EQ(for__get_vm(8, &p), 0);
    memcpy(p, "abcdefg", 8);
    // The resizes work on a copy, so p keeps the old address for the comparison. After the resize
    // to 4096 the block may have moved, and only q may be used.
    void *q = p;
    EXPECT_EQ(for__realloc_vm(SIZE_MAX / 2, &q), kNoMemory);
    EXPECT_EQ(q, p) << "a failed resize keeps the old block";
    ASSERT_EQ(for__realloc_vm(4096, &q), 0);
    EXPECT_STREQ(static_cast<char *>(q), "abcdefg");
    // A resize to nothing gives the block up and leaves null, so no free follows.
    EXPECT_EQ(for__realloc_vm(0, &q), 0);
    EXPECT_EQ(q, nullptr);
    // The marker must be back at zero after the failed requests too, not only after those that
    // succeeded.
    EXPECT_EQ(for__l_in_allocator, 0);
}

TEST(Allocator, DeferredSignalIsSentWhenTheAllocatorReturns) {
    struct sigaction act {
    }, old{};
    act.sa_handler = on_usr1;
    sigemptyset(&act.sa_mask);
    sigaction(SIGUSR1, &act, &old);
    g_usr1_count = 0;
    // The record of a signal held back is written by hand: the number and then the flag. The count
    // is read straight after the call, so the signal must have been delivered before the allocator
    // returned.
    for__signal_num = SIGUSR1;
    for__l_deferred_signal = 1;
    void *p = nullptr;
    ASSERT_EQ(for__get_vm(64, &p), 0);
    EXPECT_EQ(g_usr1_count, 1);
    EXPECT_EQ(g_usr1_flag_seen, 0) << "the record is cleared before the signal is sent";
    EXPECT_EQ(for__l_deferred_signal, 0);

    // Sending the signal cleared the record, so it is set again to check that freeing delivers as
    // well as allocating.
    for__signal_num = SIGUSR1;
    for__l_deferred_signal = 1;
    for__free_vm(p);
    EXPECT_EQ(g_usr1_count, 2);
    sigaction(SIGUSR1, &old, nullptr);
}

void *g_kept = nullptr; // reachable, so that a kept block is not a leak

TEST(Allocator, FreeKeepsMemoryWhileAnAbortIsReported) {
    ASSERT_EQ(for__get_vm(32, &g_kept), 0);
    memset(g_kept, 'k', 32);
    for__l_free_keeps_memory = 1;
    for__free_vm(g_kept);
    // The flag has to be cleared before the second free, or that call would keep the block as
    // well.
    for__l_free_keeps_memory = 0;
    // Still owned: under AddressSanitizer a freed block would fault here.
    EXPECT_EQ(static_cast<char *>(g_kept)[31], 'k');
    for__free_vm(g_kept);
    g_kept = nullptr;
}

} // namespace
