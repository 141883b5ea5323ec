// Signal reports: the message and end of each handled signal, the
// faults, deferral while the allocator runs, re-entry, and the switches that
// change the handling. Each case runs in a child that started the layer.
#include <elf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>

#include <cstdio>
#include <string>

#include "diag/diag.h"
#include "platform/cpu.h"
#include "process/process.h"
#include "diag_child.h"
#include "support/cpu_test.h"

using diagtest::ChildResult;
using diagtest::RunInChild;

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro, Clang through __has_feature. The second check is
// nested because a preprocessor without __has_feature could not parse its use in the same
// condition.
#define TARVEX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVEX_ASAN 1
#endif
#endif

namespace {

// AddressSanitizer lets a program install its own SIGSEGV handler unless it
// is told otherwise.
bool SegvOwnedBySanitizer() {
#ifdef TARVEX_ASAN
    // Looks for this exact spelling anywhere in the options; with the variable unset the answer is
    // no.
    const char *opts = getenv("ASAN_OPTIONS");
    return opts && strstr(opts, "allow_user_segv_handler=0");
#else
    return false;
#endif
}

// Called inside the child, so the handlers are installed there and the test program keeps its own.
// No program arguments are passed: the count is 0 and the list null.
void StartLayer() {
    int32_t argc = 0;
    for_rtl_init_(&argc, nullptr);
}

// The second comparison relies on the first: compare() throws when its start lies beyond the end
// of err, but an err shorter than the line has already failed by then. A match means that the
// listing header follows the message with nothing in between.
bool ListingFollows(const std::string &err, const std::string &line) {
    return err.compare(0, line.size(), line) == 0 &&
           err.compare(line.size(), diagtest::kBriefHeader.size(), diagtest::kBriefHeader) == 0;
}

// A page that faults on every access.
void *NoAccessPage() {
    return mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

// The volatile store and the memory barrier keep the compiler from dropping a write that nobody
// reads back.
__attribute__((noinline)) void WriteTo(void *p) {
    *static_cast<volatile int *>(p) = 1;
    asm volatile("" ::: "memory");
}

struct SignalCase {
    int sig;
    const char *line;
    int exit_code; // -1: ended by SIGABRT
};

// Message number and exit status are separate things: SIGTERM reports 78 and exits with 1, while
// SIGILL exits with its own number, 168.
const SignalCase kSignalCases[] = {
    {SIGTERM, "forrtl: error (78): process killed (SIGTERM)\n", 1},
    {SIGINT, "forrtl: error (69): process interrupted (SIGINT)\n", 1},
    {SIGQUIT, "forrtl: error (79): process quit (SIGQUIT)\n", -1},
    {SIGABRT, "forrtl: error (76): Abort trap signal\n", -1},
    {SIGILL, "forrtl: severe (168): Program Exception - illegal instruction\n", 168},
    {SIGFPE, "forrtl: error (75): floating point exception\n", -1}, // sent, so no code
};

TEST(Signals, EachSignalItsMessageListingAndEnd) {
    for (const SignalCase &c : kSignalCases) {
        SCOPED_TRACE(c.line);
        const ChildResult r = RunInChild([&] {
            StartLayer();
            raise(c.sig);
            // Reached if the handler returns; 99 is not an expected code, so the case then fails.
            _exit(99);
        });
        if (c.exit_code < 0)
            EXPECT_TRUE(r.signaled(SIGABRT)) << r.status;
        else
            EXPECT_TRUE(r.exited(c.exit_code)) << r.status;
        EXPECT_TRUE(ListingFollows(r.err, c.line)) << r.err;
        // Exactly one report, and its first frame is the handler's.
        EXPECT_EQ(r.err.find("forrtl:", 1), std::string::npos) << r.err;
        const std::vector<uint64_t> pcs = diagtest::FramePcs(r.err);
        // An ASSERT, since pcs[0] below needs at least one frame.
        ASSERT_FALSE(pcs.empty());
        // A return address points after the call; taking 1 off keeps it inside the calling
        // function even when the call is its last instruction.
        EXPECT_EQ(diagtest::FunctionStart(pcs[0] - 1),
                  diagtest::Addr(reinterpret_cast<void *>(&for__signal_handler)));
    }
}

// x86-64 traps on the division itself; aarch64's division gives 0, and the
// fault is the trap before it (tests/support/cpu_test.h).
TEST(Signals, IntegerDivideByZero) {
    const ChildResult r = RunInChild([] {
        StartLayer();
        cputest::FaultingDivide(0);
        _exit(99);
    });
    EXPECT_TRUE(r.exited(cputest::kDivideFaultStatus)) << r.status;
    EXPECT_TRUE(ListingFollows(r.err, cputest::kDivideFaultLine)) << r.err;
    if (!cputest::kDivisionTraps) {
        const ChildResult plain = RunInChild([] {
            StartLayer();
            _exit(cputest::PlainDivide(0) == 0 ? 0 : 99);
        });
        EXPECT_TRUE(plain.exited(0)) << plain.status << plain.err;
    }
}

TEST(Signals, SegmentationFault) {
    if (SegvOwnedBySanitizer()) GTEST_SKIP() << "AddressSanitizer was told to keep SIGSEGV";
    const ChildResult r = RunInChild([] {
        StartLayer();
        WriteTo(NoAccessPage());
        _exit(99);
    });
    EXPECT_TRUE(r.exited(174)) << r.status;
    EXPECT_TRUE(
        ListingFollows(r.err, "forrtl: severe (174): SIGSEGV, segmentation fault occurred\n"))
        << r.err;
}

// A fault at the bounds-check instruction is 154 only where the processor
// has one (0x62 on 32-bit x86); x86-64 has none: there 0x62 is the prefix of
// AVX-512 instructions, so a fault at it is a segmentation fault.
TEST(Signals, SegvConditionByBoundsCheckAndFirstByte) {
    struct Case {
        int sig;
        int bounds_opcode;
        int first_byte;
        int32_t condition;
    };
    const Case cases[] = {
        {SIGSEGV, 0x62, 0x62, 154}, {SIGSEGV, 0x62, 0x8b, 174}, {SIGSEGV, 0x62, -1, 174},
        {SIGSEGV, -1, 0x62, 174},   {SIGSEGV, -1, 0x8b, 174},   {SIGSEGV, -1, -1, 174},
        {SIGBUS, 0x62, 0x62, 0},    {SIGILL, -1, 0x62, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(for__segv_condition(c.sig, c.bounds_opcode, c.first_byte), c.condition)
            << c.sig << " " << c.bounds_opcode << " " << c.first_byte;
#if defined(__x86_64__)
    EXPECT_EQ(for_cpu::kBoundsCheckOpcode, -1) << "x86-64 has no bounds-check instruction";
#endif
}

// The same fault for real: a page of the processor's bounds-check opcode
// (0x62, the AVX-512 prefix, where there is none), called while it may not
// be executed.
TEST(Signals, FaultAtABoundsInstructionIsArrayIndexOutOfBounds) {
    if (SegvOwnedBySanitizer()) GTEST_SKIP() << "AddressSanitizer was told to keep SIGSEGV";
    constexpr bool kHasBounds = for_cpu::kBoundsCheckOpcode >= 0;
    const ChildResult r = RunInChild([] {
        StartLayer();
        // A readable page that may not be executed, holding 0x62: the call
        // faults with the instruction address on that byte.
        void *page =
            mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        memset(page, kHasBounds ? for_cpu::kBoundsCheckOpcode : 0x62, 4096);
        mprotect(page, 4096, PROT_READ);
        reinterpret_cast<void (*)()>(page)();
        _exit(99);
    });
    EXPECT_TRUE(r.exited(kHasBounds ? 154 : 174)) << r.status;
    EXPECT_EQ(r.err.rfind(kHasBounds
                              ? "forrtl: severe (154): array index out of bounds\n"
                              : "forrtl: severe (174): SIGSEGV, segmentation fault occurred\n",
                          0),
              0u)
        << r.err;
}

TEST(Signals, IgnoreExceptionsLeavesTheDefaultAction) {
    for (const char *value : {"1", "yes", "True"}) {
        const ChildResult r = RunInChild(
            [] {
                StartLayer();
                raise(SIGINT);
                _exit(99);
            },
            {{"FOR_IGNORE_EXCEPTIONS", value}});
        // The child is ended by SIGINT itself and prints nothing, so the layer took no part.
        EXPECT_TRUE(r.signaled(SIGINT)) << value << " " << r.status;
        EXPECT_EQ(r.err, "");
    }
    // The value "no" leaves the handling on. The listing is switched off so that standard error
    // can be compared as a whole.
    const ChildResult off = RunInChild(
        [] {
            StartLayer();
            raise(SIGINT);
        },
        {{"FOR_IGNORE_EXCEPTIONS", "no"}, {"FOR_DISABLE_STACK_TRACE", "1"}});
    EXPECT_TRUE(off.exited(1));
    EXPECT_EQ(off.err, "forrtl: error (69): process interrupted (SIGINT)\n");
}

TEST(Signals, InterruptIgnoredAtStartStaysIgnored) {
    const ChildResult r = RunInChild([] {
        // Has to come before StartLayer, because the layer goes by the state it finds when it
        // starts.
        signal(SIGINT, SIG_IGN);
        StartLayer();
        raise(SIGINT);
        printf("still running");
        fflush(stdout);
    });
    EXPECT_TRUE(r.exited(0));
    EXPECT_EQ(r.out, "still running");
    EXPECT_EQ(r.err, "");
}

TEST(Signals, SecondSignalDuringAReportIsDropped) {
    // With a debugger present an error-severity report raises SIGINT itself,
    // while the handler is still running.
    const ChildResult r = RunInChild(
        [] {
            StartLayer();
            raise(SIGTERM);
        },
        {{"FOR_DEBUGGER_IS_PRESENT", "1"}});
    EXPECT_TRUE(r.exited(1)) << r.status;
    // A report for the second signal, error 69, would show up here as another line.
    EXPECT_EQ(r.err, "forrtl: error (78): process killed (SIGTERM)\n");
}

TEST(Signals, FaultInsideTheHandlerEndsAtOnceWithoutExitProcessing) {
    if (SegvOwnedBySanitizer()) GTEST_SKIP() << "AddressSanitizer was told to keep SIGSEGV";
    const ChildResult r = RunInChild(
        [] {
            StartLayer();
            // If the handler ended the child through exit(), this text would follow the message in
            // standard error.
            atexit([] {
                const char text[] = "exit processing ran\n";
                ssize_t ignored = write(2, text, sizeof text - 1);
                (void)ignored;
            });
            // The handler reads the signal information to dump it: give it
            // information that is not there.
            for__signal_handler(SIGTERM, static_cast<siginfo_t *>(NoAccessPage()), nullptr);
            _exit(99);
        },
        {{"FOR_DUMP_EXCEPTION_INFO", "1"}, {"FOR_DISABLE_STACK_TRACE", "1"}});
    EXPECT_TRUE(r.exited(174)) << r.status;
    // The message for SIGTERM is absent because reading the information faults before it is
    // written.
    EXPECT_EQ(r.err, "forrtl: severe (174): SIGSEGV, segmentation fault occurred\n");
}

TEST(Signals, DeferredWhileInTheAllocatorAndResentByIt) {
    const ChildResult r = RunInChild(
        [] {
            StartLayer();
            // Stands for an allocation in progress: raise() returns with the signal recorded, and
            // the lines after it can run.
            for__l_in_allocator = 1;
            raise(SIGTERM);
            printf("deferred %d %d;", static_cast<int>(for__l_deferred_signal),
                   static_cast<int>(for__signal_num));
            fflush(stdout);
            // Cleared first, so that the call below enters and leaves the allocator in the
            // ordinary way.
            for__l_in_allocator = 0;
            void *p = nullptr;
            for__get_vm(16, &p); // leaves the allocator: the signal is sent again
            _exit(99);
        },
        {{"FOR_DISABLE_STACK_TRACE", "1"}});
    EXPECT_EQ(r.out, "deferred 1 15;");
    EXPECT_TRUE(r.exited(1)) << r.status;
    EXPECT_EQ(r.err, "forrtl: error (78): process killed (SIGTERM)\n");
}

TEST(Signals, FaultThatKeepsRecurringInTheAllocatorIsHandledAtLast) {
    if (SegvOwnedBySanitizer()) GTEST_SKIP() << "AddressSanitizer was told to keep SIGSEGV";
    const ChildResult r = RunInChild(
        [] {
            StartLayer();
            // Deferring a fault returns to the same store, which faults again at once. The child
            // would go round for ever if the layer did not give up deferring and report it.
            for__l_in_allocator = 1;
            WriteTo(NoAccessPage());
            _exit(99);
        },
        {{"FOR_DISABLE_STACK_TRACE", "1"}});
    EXPECT_TRUE(r.exited(174)) << r.status;
    EXPECT_EQ(r.err, "forrtl: severe (174): SIGSEGV, segmentation fault occurred\n");
}

TEST(Signals, VerboseListingOfASignalDumpsTheContextFirst) {
    const ChildResult r = RunInChild(
        [] {
            StartLayer();
            raise(SIGTERM);
        },
        {{"FOR_ENABLE_VERBOSE_STACK_TRACE", "1"}});
    EXPECT_TRUE(r.exited(1));
    const std::string head = "forrtl: error (78): process killed (SIGTERM)\n"
                             "\nHex Dump of User Context at Exception:\n\n";
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err.substr(0, 200);
    const size_t rip = r.err.find(cputest::kPcField);
    const size_t blocks = r.err.find("\n\nTraceback symbolic or hex stack dump follows:\n\n"
                                     "--------- Frame # 0 ");
    EXPECT_NE(rip, std::string::npos);
    ASSERT_NE(blocks, std::string::npos);
    EXPECT_LT(rip, blocks);
    EXPECT_NE(r.err.find(cputest::kLastVectorRegister), std::string::npos);
}

TEST(Signals, DumpExceptionInfoGoesToStandardOutput) {
    const ChildResult r = RunInChild(
        [] {
            StartLayer();
            raise(SIGTERM);
        },
        {{"FOR_DUMP_EXCEPTION_INFO", "1"}, {"FOR_DISABLE_STACK_TRACE", "1"}});
    EXPECT_TRUE(r.exited(1));
    // The comparison stops before the value of si_code, which depends on how the signal was sent.
    EXPECT_EQ(r.out.rfind("Signal number: 15\nsi_signo: 15  si_errno: 0  si_code: ", 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find("General Registers:"), std::string::npos);
    EXPECT_EQ(r.err, "forrtl: error (78): process killed (SIGTERM)\n");
}

TEST(Signals, DumpCoreTurnsAnExitEndIntoAnAbort) {
    if (testsupport::under_emulator())
        GTEST_SKIP() << "the emulator adds its own line for a program ended by SIGABRT";
    const ChildResult r = RunInChild(
        [] {
            StartLayer();
            raise(SIGTERM);
        },
        {{"FOR_DUMP_CORE_FILE", "1"}, {"FOR_DISABLE_STACK_TRACE", "1"}});
    EXPECT_TRUE(r.signaled(SIGABRT)) << r.status;
    EXPECT_EQ(r.err, "forrtl: error (78): process killed (SIGTERM)\n");
}

} // namespace
