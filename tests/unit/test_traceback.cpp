// The stack listing: header and frame line layout, the verbose blocks, the
// 16384-byte limit with its closing text, and a walk cut short by a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <regex>
#include <string>

#include "diag/diag.h"
#include "diag_child.h"
#include "support/cpu_test.h"

using diagtest::ChildResult;
using diagtest::RunInChild;

namespace {

constexpr char kOverflowText[] = "\nStack trace buffer overflow; further frames not shown.\n";
constexpr char kInterruptedText[] = "\nStack trace terminated abnormally.\n";
const std::string kLine = "forrtl: severe (29): file not found, unit 10, file /x\n";

std::string ProgramName() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

__attribute__((noinline)) void ReportHere() {
    for__issue_diagnostic(kFileNotFound, 2, 10, "/x");
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void ReportHere78() {
    for__issue_diagnostic(kSigTerm, 0);
    asm volatile("" ::: "memory");
}

// Recursion that stays on the stack at every optimisation level.
__attribute__((noinline)) int Recurse(int depth, void (*at_bottom)()) {
    if (depth == 0) {
        at_bottom();
        return 0;
    }
    const int r = Recurse(depth - 1, at_bottom);
    asm volatile("" ::: "memory");
    return r + 1;
}

TEST(Traceback, BriefHeaderAndFrameLayout) {
    const ChildResult r = RunInChild([] { ReportHere(); });
    ASSERT_TRUE(r.exited(29)) << r.status;
    const std::vector<std::string> lines = diagtest::Lines(r.err);
    ASSERT_GE(lines.size(), 4u) << r.err;
    EXPECT_EQ(lines[0] + "\n", kLine);
    EXPECT_EQ(lines[1], diagtest::kBriefHeader);
    EXPECT_EQ(lines[1].size(), 87u);

    // Every frame line: image 17, PC 16 upper-case digits, routine 17, line 10
    // right-aligned, source; two blanks between columns.
    const std::regex frame("^(.{17})  ([0-9A-F]{16})  (.{17})  (.{10})  (.*)$");
    const std::string program = ProgramName();
    std::string own = program.substr(0, 17);
    own.resize(17, ' ');
    const std::string own_line_tail =
        "  " + std::string("Unknown") + std::string(10, ' ') + "  " + "   Unknown" + "  Unknown";
    int own_frames = 0;
    bool libc_frame = false, libc_routine = false;
    for (size_t i = 2; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, frame)) << "[" << lines[i] << "]";
        if (m[1] == own) {
            ++own_frames;
            EXPECT_EQ(lines[i].substr(35), own_line_tail) << lines[i];
        }
        if (lines[i].rfind("libc.so", 0) == 0) {
            libc_frame = true;
            // A library's frames take the name of the symbol the linker finds.
            if (m[3] != "Unknown          ") libc_routine = true;
        }
    }
    EXPECT_GE(own_frames, 3);
    EXPECT_TRUE(libc_frame) << r.err;
    EXPECT_TRUE(libc_routine) << r.err;

    // Nothing of the machinery shows: the first frame is the reporter's.
    const std::vector<uint64_t> pcs = diagtest::FramePcs(r.err);
    ASSERT_FALSE(pcs.empty());
    EXPECT_EQ(diagtest::FunctionStart(pcs[0] - 1),
              diagtest::Addr(reinterpret_cast<void *>(&ReportHere)));
}

TEST(Traceback, DeepStackFillsTheBufferAndSaysSo) {
    for (const char *verbose : {"0", "1"}) {
        const ChildResult r = RunInChild([] { Recurse(600, ReportHere); },
                                         {{"FOR_ENABLE_VERBOSE_STACK_TRACE", verbose}});
        ASSERT_TRUE(r.exited(29)) << r.status;
        // Message, listing and closing text share the 16384 bytes with the NUL.
        EXPECT_LE(r.err.size(), kMsgBufferSize - 1);
        EXPECT_GE(r.err.size(), kMsgBufferSize - 1 - 300);
        const std::string tail = kOverflowText;
        ASSERT_GT(r.err.size(), tail.size());
        EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << verbose;
    }
}

TEST(Traceback, VerboseBlocksWithoutRegisterDumpForAnOrdinaryReport) {
    for (const char *var : {"FOR_ENABLE_VERBOSE_STACK_TRACE", "TBK_ENABLE_VERBOSE_STACK_TRACE"}) {
        const ChildResult r = RunInChild([] { ReportHere(); }, {{var, "true"}});
        ASSERT_TRUE(r.exited(29)) << r.status;
        const std::string head = kLine + "\n\nTraceback symbolic or hex stack dump follows:\n\n";
        ASSERT_EQ(r.err.compare(0, head.size(), head), 0) << r.err;
        EXPECT_EQ(r.err.find("Hex Dump"), std::string::npos);
        const std::regex block("--------- Frame # ([0-9]+) ---------------------------------------"
                               "\n\nImage:         ([^\n]*)\nPC:            0x([0-9a-f]{16})\n"
                               "Routine name:  ([^\n]*)\nSource file:   Unknown\n"
                               "Line number:   Unknown\n\n");
        std::string rest = r.err.substr(head.size());
        int expected = 0;
        std::smatch m;
        while (std::regex_search(rest, m, block, std::regex_constants::match_continuous)) {
            EXPECT_EQ(m[1], std::to_string(expected));
            if (expected == 0) {
                EXPECT_EQ(m[2], ProgramName());
                EXPECT_EQ(m[4], "Unknown");
                EXPECT_EQ(diagtest::FunctionStart(std::stoull(m[3], nullptr, 16) - 1),
                          diagtest::Addr(reinterpret_cast<void *>(&ReportHere)));
            }
            ++expected;
            rest = m.suffix();
        }
        EXPECT_GE(expected, 3);
        EXPECT_EQ(rest, "") << "text after the last block";
    }
}

// Code that the dynamic linker does not know (a file mapped by hand) is named
// after the mapping that holds it.
__attribute__((noinline)) void ReportErrorHere() {
    for__issue_diagnostic(kSigTerm, 0); // severity 3: the process goes on
    asm volatile("" ::: "memory");
}

TEST(Traceback, FrameOutsideEveryLoadedObjectIsNamedFromTheMaps) {
    const testsupport::TempDir scratch("tarvex-traceback");
    const std::string dir = scratch.path();
    const std::string path = dir + "/hand_mapped.bin";
    const std::vector<unsigned char> code =
        cputest::CallThrough(diagtest::Addr(reinterpret_cast<void *>(&ReportErrorHere)));
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(code.data(), 1, code.size(), f);
    fclose(f);
    const int fd = open(path.c_str(), O_RDONLY);
    void *text = mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
    close(fd);
    if (text == MAP_FAILED) {
        GTEST_SKIP() << "the temporary directory does not allow executable mappings";
    }
    const ChildResult r = RunInChild([text] { reinterpret_cast<void (*)()>(text)(); });
    munmap(text, 4096);
    ASSERT_TRUE(r.exited(0)) << r.status << r.err;
    const std::vector<std::string> lines = diagtest::Lines(r.err);
    ASSERT_GE(lines.size(), 4u) << r.err;
    EXPECT_EQ(lines[1], diagtest::kBriefHeader);
    std::string image = "hand_mapped.bin";
    image.resize(17, ' ');
    EXPECT_EQ(lines[3].substr(0, 17), image) << r.err;
    EXPECT_EQ(lines[3].substr(35, 19), "  Unknown          ") << r.err;
}

// Direct calls: the listing appended to a buffer already holding text.
std::string Listing(size_t prefill) {
    static char buf[kMsgBufferSize];
    memset(buf, 'x', prefill);
    buf[prefill] = '\0';
    tbk_stack_trace(nullptr, buf, 0);
    return std::string(buf + prefill);
}

TEST(Traceback, SpaceLimitsAndTheReserve) {
    // No more space than the reserve: only as much of the closing text as fits.
    EXPECT_EQ(Listing(kMsgBufferSize - 57), std::string(kOverflowText));
    EXPECT_EQ(Listing(kMsgBufferSize - 10), std::string(kOverflowText, 9));
    EXPECT_EQ(Listing(kMsgBufferSize - 1), "");
    // Room for part of the header only: the header is cut there.
    EXPECT_EQ(Listing(kMsgBufferSize - 58 - 50),
              diagtest::kBriefHeader.substr(0, 50) + kOverflowText);
    EXPECT_EQ(Listing(kMsgBufferSize - 58 - 88), diagtest::kBriefHeader + "\n" + kOverflowText);
    // Room for the header and part of one frame line.
    const std::string cut = Listing(kMsgBufferSize - 58 - 88 - 30);
    ASSERT_EQ(cut.size(), 88u + 30u + sizeof(kOverflowText) - 1) << cut;
    EXPECT_EQ(cut.substr(118), kOverflowText);
    // Plenty of room: the whole listing, no closing text.
    const std::string whole = Listing(0);
    EXPECT_EQ(whole.rfind(diagtest::kBriefHeader + "\n", 0), 0u);
    EXPECT_EQ(whole.find("Stack trace"), std::string::npos);
    EXPECT_EQ(whole.back(), '\n');
}

// A fault during the walk cuts the listing short and the report still goes
// out. The frame below is built so that the unwinder, and only the unwinder,
// faults: its call frame is found through a callee-saved register (%rbx,
// x19), which points at a page that may not be read while `fn` runs.
extern "C" void tbk_test_poisoned_frame(void (*fn)(), void *bad);
#if defined(__x86_64__)
asm(R"(
    .text
    .type tbk_test_poisoned_frame, @function
tbk_test_poisoned_frame:
    .cfi_startproc
    pushq %rbx
    .cfi_def_cfa_offset 16
    .cfi_offset %rbx, -16
    movq %rsi, %rbx
    .cfi_def_cfa %rbx, 16
    call *%rdi
    .cfi_def_cfa %rsp, 16
    popq %rbx
    .cfi_def_cfa_offset 8
    ret
    .cfi_endproc
    .size tbk_test_poisoned_frame, .-tbk_test_poisoned_frame
)");
#elif defined(__aarch64__)
asm(R"(
    .text
    .type tbk_test_poisoned_frame, %function
tbk_test_poisoned_frame:
    .cfi_startproc
    stp x29, x30, [sp, #-32]!
    .cfi_def_cfa_offset 32
    .cfi_offset x29, -32
    .cfi_offset x30, -24
    str x19, [sp, #16]
    .cfi_offset x19, -16
    mov x19, x1
    .cfi_def_cfa x19, 32
    blr x0
    .cfi_def_cfa sp, 32
    ldr x19, [sp, #16]
    ldp x29, x30, [sp], #32
    .cfi_def_cfa_offset 0
    .cfi_restore x19
    .cfi_restore x29
    .cfi_restore x30
    ret
    .cfi_endproc
    .size tbk_test_poisoned_frame, .-tbk_test_poisoned_frame
)");
#else
#error "no poisoned frame for this processor: add one to tests/unit/test_traceback.cpp"
#endif

TEST(Traceback, FaultDuringTheWalkTerminatesTheListing) {
    const ChildResult r = RunInChild([] {
        void *bad = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // Severity 3: the report is written and the process goes on.
        tbk_test_poisoned_frame([] { for__issue_diagnostic(kSigTerm, 0); }, bad);
        printf("went on");
        fflush(stdout);
    });
    ASSERT_TRUE(r.exited(0)) << r.status << r.err;
    EXPECT_EQ(r.out, "went on");
    // Frames are all collected before the first is formatted, so nothing of
    // the listing was written when the unwinder faulted.
    EXPECT_EQ(r.err,
              std::string("forrtl: error (78): process killed (SIGTERM)\n") + kInterruptedText);
}

// Signals whose default is to be ignored keep their action during the walk:
// a child process that ends (SIGCHLD) or a resized window does not cut the
// listing short. Another process sends them without pause while the
// reports are written.
TEST(Traceback, HarmlessSignalsDoNotCutTheListingShort) {
    const ChildResult r = RunInChild([] {
        const pid_t target = getpid();
        int ready[2];
        if (pipe(ready) != 0) _exit(90);
        const pid_t sender = fork();
        if (sender == 0) {
            // Off the captured streams, and gone with its parent: a report
            // cut short must fail the test, not hang it.
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            const int sigs[] = {SIGCHLD, SIGWINCH, SIGURG, SIGCONT};
            for (unsigned i = 0; getppid() == target; ++i) {
                if (kill(target, sigs[i % 4]) != 0) _exit(0);
                if (i == 64) (void)!write(ready[1], "x", 1);
            }
            _exit(0);
        }
        char c;
        if (read(ready[0], &c, 1) != 1) _exit(91);
        // Severity 3: each report is written and the process goes on.
        for (int i = 0; i < 20; ++i)
            ReportHere78();
        kill(sender, SIGKILL);
        waitpid(sender, nullptr, 0);
    });
    ASSERT_TRUE(r.exited(0)) << r.status << r.err;
    EXPECT_EQ(r.err.find(kInterruptedText), std::string::npos) << r.err;
    size_t reports = 0;
    for (size_t at = r.err.find("forrtl: error (78)"); at != std::string::npos;
         at = r.err.find("forrtl: error (78)", at + 1))
        ++reports;
    EXPECT_EQ(reports, 20u);
    EXPECT_NE(r.err.find(diagtest::kBriefHeader), std::string::npos) << r.err;
}

} // namespace
