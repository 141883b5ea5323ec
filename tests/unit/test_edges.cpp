// Edges of connection and reporting: which routine a stack listing starts
// at for every place that raises a condition, a formatted WRITE on a unit
// connected read-only, descriptors 0 to 2 kept for the standard streams, and
// the access a special file is connected with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "diag/diag.h"
#include "process/process.h"
#include "diag_child.h"
#include "recio/unit/for_open_proc.h"
#include "recio/unit/for_terminator.h"
#include "recio/xfer/for_items.h"
#include "recio/recio.h"
#include "support/files.h"
#include "support/temp_dir.h"

using diagtest::ChildResult;
using diagtest::RunInChild;
using testsupport::TempDir;

namespace {

constexpr uint32_t kTextFmt[] = {kFmtStart, kFmtA | (1u << 16), kFmtEnd};

for_desc TextItem(const char *s) {
    return for_text_item(s, static_cast<int64_t>(strlen(s)), kDescLast);
}

void OpenUnit(int32_t lun, const std::string &file, const char *status) {
    const for_keyword kws[2] = {{kKwFile, file.c_str(), static_cast<int64_t>(file.size())},
                                {kKwStatus, status, static_cast<int64_t>(strlen(status))}};
    for_stmt st{};
    if (for_open(&st, lun, kCwPad, kws, 2) != 0) _exit(90);
}

// ---------------------------------------------------------------------------
// The first listed frame is the routine that raised the condition, for every
// caller of the message emission: none may reach it by a tail call, which
// would drop its own frame from the listing.
// ---------------------------------------------------------------------------
TEST(Edges, FirstListedFrameIsTheRaiser) {
    TempDir scratch("tarvex-edges");
    const std::string dir = scratch.path();
    const std::string file = dir + "/f.txt";
    struct Case {
        const char *what;
        std::function<void()> body;
        const char *raiser; // a part of the raiser's symbol name
    };
    const Case cases[] = {
        {"warning 96 of a malformed FOR_FMT_TERMINATOR",
         [] {
             setenv("FOR_FMT_TERMINATOR", "bogus", 1);
             LUB *lub = nullptr;
             if (for__create_lub(11, &lub) != 0) _exit(91);
             for__set_terminator_option(lub);
         },
         "read_terminator_option"},
        {"a failing statement",
         [&] {
             LUB *lub = nullptr;
             if (for__create_lub(10, &lub) != 0) _exit(91);
             for__io_return(kCleanNone, kFileNotFound, kFileNotFound, lub);
         },
         "for__io_return"},
        {"an unknown clean-up stage",
         [] { for__io_return(7, kFileNotFound, kFileNotFound, nullptr); }, "cleanup"},
        {"a unit that cannot be closed at the end",
         [&] {
             for__preconnected_units_create();
             OpenUnit(11, file, "replace");
             close(for__lub_table[17].lub->fd); // the close at the end fails
             for__exit_handler(0, 0);
         },
         "for__exit_handler"},
        {"CLOSE of a unit that is not open, with its warning asked for",
         [] {
             for_stmt st{};
             for_close(&st, 33, kCwWarnClose, nullptr, 0);
         },
         "for_close"},
        {"a handled signal",
         [] {
             int32_t argc = 0;
             for_rtl_init_(&argc, nullptr);
             raise(SIGTERM);
         },
         "for__signal_handler"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ChildResult r = RunInChild(c.body, {{"FOR_FORCE_STACK_TRACE", "1"}});
        const std::vector<uint64_t> pcs = diagtest::FramePcs(r.err);
        ASSERT_FALSE(pcs.empty()) << r.err;
        EXPECT_NE(diagtest::FunctionAt(pcs[0] - 1).name.find(c.raiser), std::string::npos)
            << "first frame in \"" << diagtest::FunctionAt(pcs[0] - 1).name << "\"\n"
            << r.err;
    }
}

// ---------------------------------------------------------------------------
// A formatted WRITE on a unit connected for reading only is not refused
// before its record: the record's write call fails, and the report is the
// record stream's 38 with the system's reason.
// ---------------------------------------------------------------------------
TEST(Edges, FormattedWriteOnAReadOnlyUnitIsAWriteError) {
    TempDir scratch("tarvex-edges");
    const std::string dir = scratch.path();
    const std::string file = dir + "/in.txt";
    testsupport::write_file(file, "line\n");
    const ChildResult r = RunInChild(
        [&] {
            const int fd = open(file.c_str(), O_RDONLY);
            dup2(fd, 0); // the console input unit, connected for reading only
            close(fd);
            for__preconnected_units_create();
            const for_desc item = TextItem("x");
            for_stmt st{};
            const int s =
                for_write_seq_fmt(&st, kLunRead, kCwCompiledFmt | kCwErr, &item, kTextFmt);
            if (s != kErrorDuringWrite) _exit(10 + (s & 0xff) % 100);
            for_stmt st2{};
            for_write_seq_fmt(&st2, kLunRead, kCwCompiledFmt, &item, kTextFmt);
        },
        {{"FOR_DISABLE_STACK_TRACE", "1"}});
    EXPECT_TRUE(r.exited(kErrorDuringWrite)) << r.status << " " << r.err;
    EXPECT_EQ(r.err.rfind("forrtl: Bad file descriptor\n"
                          "forrtl: severe (38): error during write, unit -4, file /proc/",
                          0),
              0u)
        << r.err;
    EXPECT_EQ(testsupport::read_file(file), "line\n");
}

// ---------------------------------------------------------------------------
// Descriptors 0, 1 and 2 stay the standard streams'.
// ---------------------------------------------------------------------------
TEST(Edges, StartUpPutsDevNullInPlaceOfClosedStandardDescriptors) {
    const ChildResult r = RunInChild([] {
        struct stat null_st;
        if (stat("/dev/null", &null_st) != 0) _exit(90);
        close(0);
        close(1);
        close(2);
        int32_t argc = 0;
        for_rtl_init_(&argc, nullptr);
        for (int fd = 0; fd <= 2; ++fd) {
            struct stat st;
            if (fstat(fd, &st) != 0 || st.st_rdev != null_st.st_rdev) _exit(10 + fd);
            const int mode = fcntl(fd, F_GETFL) & O_ACCMODE;
            if (mode != (fd == 0 ? O_RDONLY : O_WRONLY)) _exit(20 + fd);
        }
        _exit(0);
    });
    EXPECT_TRUE(r.exited(0)) << r.status;
}

TEST(Edges, ConnectionNeverTakesAStandardDescriptor) {
    // Without the start-up (as when /dev/null cannot be opened), a file
    // opened while descriptor 2 is closed still gets one above 2.
    TempDir scratch("tarvex-edges");
    const std::string dir = scratch.path();
    const std::string file = dir + "/f.txt";
    testsupport::write_file(file, "line\n");
    const ChildResult r = RunInChild([&] {
        close(2);
        for__preconnected_units_create();
        OpenUnit(10, file, "old");
        const int fd = for__lub_table[16].lub->fd;
        if (fd <= 2) _exit(10 + fd);
        if (fcntl(2, F_GETFD) != -1) _exit(20);
        _exit(0);
    });
    EXPECT_TRUE(r.exited(0)) << r.status;
}

// ---------------------------------------------------------------------------
// The access a connection gets by the kind of file: an existing special
// file given STATUS OLD is read-only, so a pipe's end of file can come; a
// named pipe that replaces is write-only, so that its reader gets every
// record; any other keeps its read-write access (new.out may be /dev/null).
// ---------------------------------------------------------------------------
TEST(Edges, AccessOfAConnectionByTheKindOfFile) {
    TempDir scratch("tarvex-edges");
    const std::string dir = scratch.path();
    testsupport::write_file(dir + "/plain", "x\n");
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/null", (dir + "/null").c_str()), 0);
    // A reader and writer of our own, so that opening either end does not wait.
    const int writer = open((dir + "/fifo").c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    struct Case {
        const char *name;
        uint8_t status;
        int access;
        bool read_only;
    };
    const Case cases[] = {
        {"plain", kStatusOld, O_RDWR, false},      {"fifo", kStatusOld, O_RDONLY, true},
        {"null", kStatusOld, O_RDONLY, true},      {"null", kStatusReplace, O_RDWR, false},
        {"fifo", kStatusReplace, O_WRONLY, false}, {"plain", kStatusReplace, O_RDWR, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.status == kStatusOld ? " old" : " replace"));
        const std::string path = dir + "/" + c.name;
        LUB *lub = nullptr;
        ASSERT_EQ(for__create_lub(10, &lub), 0);
        for_open_req req{};
        req.status = c.status;
        req.file = path.c_str();
        req.file_len = static_cast<int64_t>(path.size());
        ASSERT_EQ(for__open_proc(&req, lub), 0) << lub->saved_errno;
        EXPECT_EQ(fcntl(lub->fd, F_GETFL) & O_ACCMODE, c.access);
        EXPECT_EQ(lub->flags.read_only, c.read_only);
        EXPECT_FALSE(lub->flags.fallback_read_only);
        lub->flags.closing = 1;
        EXPECT_EQ(for__close_proc(0, lub), 0);
        for__free_vm(lub);
    }
    close(writer);
    EXPECT_TRUE(scratch.remove());
}

} // namespace
