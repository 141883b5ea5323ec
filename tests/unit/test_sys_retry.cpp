// The layer's loops that repeat an interrupted or partial system call, driven
// through the system-call seam (platform/for_sys.h): reading records, writing
// records, opening a file, writing a report, writing the signal details and
// filling a closed standard descriptor at start-up; and the edges of a
// connection: close, the lock of a replaced file, the compressed-input probe. Each must give
// exactly what the same work gives when no call is interrupted or cut short.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/diag.h"
#include "process/process.h"
#include "recio/unit/for_replace.h"
#include "recio/xfer/for_items.h"
#include "platform/for_sys.h"
#include "recio/recio.h"
#include "support/child.h"
#include "support/files.h"
#include "support/gzip_writer.h"
#include "support/temp_dir.h"
#include "support/unit_builder.h"

namespace {

using testsupport::close_unit;
using testsupport::open_unit;
using testsupport::read_file;
using testsupport::StreamUnit;
using testsupport::TempDir;
using testsupport::write_file;

// How the replaced calls misbehave: every other read or write is
// interrupted, each moves at most `piece` bytes, the first `open_eintr`
// opens are interrupted, and a failing read or write sets `fail_errno`.
struct Faults {
    bool interrupt = false;
    size_t piece = 0; // 0: no limit
    int open_eintr = 0;
    int fail_errno = 0;
    bool capture_stderr = false;
    int interrupted = 0; // calls interrupted so far
    int opens = 0;
    std::string stderr_text;
};
Faults g_faults;
int g_parity = 0;

bool interrupt_now() {
    if (!g_faults.interrupt || (g_parity++ & 1)) return false;
    ++g_faults.interrupted;
    errno = EINTR;
    return true;
}

size_t cut(size_t n) {
    return g_faults.piece && n > g_faults.piece ? g_faults.piece : n;
}

ssize_t fake_read(int fd, void *buf, size_t n) {
    if (interrupt_now()) return -1;
    if (g_faults.fail_errno) {
        errno = g_faults.fail_errno;
        return -1;
    }
    return read(fd, buf, cut(n));
}

ssize_t fake_write(int fd, const void *buf, size_t n) {
    if (interrupt_now()) return -1;
    if (g_faults.fail_errno) {
        errno = g_faults.fail_errno;
        return -1;
    }
    n = cut(n);
    if (fd == STDERR_FILENO && g_faults.capture_stderr) {
        g_faults.stderr_text.append(static_cast<const char *>(buf), n);
        return static_cast<ssize_t>(n);
    }
    return write(fd, buf, n);
}

int fake_open(const char *path, int flags, mode_t mode) {
    ++g_faults.opens;
    if (g_faults.open_eintr > 0) {
        --g_faults.open_eintr;
        errno = EINTR;
        return -1;
    }
    return open(path, flags, mode);
}

// Puts the misbehaving calls in place for the life of the object.
struct Seam {
    explicit Seam(const Faults &f) {
        g_faults = f;
        g_parity = 0;
        for__sys = for__sys_direct;
        for__sys.read = fake_read;
        for__sys.write = fake_write;
        for__sys.open = fake_open;
    }
    ~Seam() { for__sys = for__sys_direct; }
};

struct Variant {
    const char *name;
    bool interrupt;
    size_t piece;
};
const Variant kVariants[] = {
    {"interrupted", true, 0}, {"one byte", false, 1}, {"7 bytes", false, 7}, {"both", true, 3}};

Faults faults_of(const Variant &v) {
    Faults f;
    f.interrupt = v.interrupt;
    f.piece = v.piece;
    return f;
}

std::vector<std::string> records_of(const std::string &path) {
    StreamUnit u(open(path.c_str(), O_RDONLY));
    std::vector<std::string> out;
    for (int i = 0; i < 1000; ++i) {
        out.push_back(u.get());
        if (out.back()[0] == '<') break;
    }
    return out;
}

const std::string kLines = "one\r\ntwo\n\n" + std::string(9000, 'x') + "\nlast without end";

TEST(SysRetry, InterruptedOrShortReadsGiveTheSameRecords) {
    TempDir dir("tarvex-retry");
    write_file(dir.file("in"), kLines);
    const std::vector<std::string> want = records_of(dir.file("in"));
    ASSERT_EQ(want.size(), 6u);
    ASSERT_EQ(want.back(), "<24>");
    for (const Variant &v : kVariants) {
        Seam seam(faults_of(v));
        EXPECT_EQ(records_of(dir.file("in")), want) << v.name;
        EXPECT_EQ(g_faults.interrupted > 0, v.interrupt) << v.name;
    }
}

TEST(SysRetry, FailedReadIs39WithTheSystemError) {
    TempDir dir("tarvex-retry");
    write_file(dir.file("in"), kLines);
    StreamUnit u(open(dir.file("in").c_str(), O_RDONLY));
    Faults f;
    f.interrupt = true;
    f.fail_errno = EIO;
    Seam seam(f);
    EXPECT_EQ(u.get(), "<39>");
    EXPECT_EQ(u.lub.saved_errno, EIO);
}

TEST(SysRetry, InterruptedOrShortWritesWriteEveryByteOnce) {
    TempDir dir("tarvex-retry");
    const std::vector<std::string> recs = {"first", "", std::string(300, 'w'), "last"};
    std::string want;
    for (const std::string &r : recs)
        want += r + "\n";
    for (const Variant &v : kVariants) {
        const std::string path = dir.file(std::string("out ") + v.name);
        {
            StreamUnit u(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
            Seam seam(faults_of(v));
            for (const std::string &r : recs)
                EXPECT_EQ(u.put(r), 0) << v.name;
        }
        EXPECT_EQ(read_file(path), want) << v.name;
    }
}

TEST(SysRetry, FailedWriteIs38WithTheSystemError) {
    TempDir dir("tarvex-retry");
    StreamUnit u(open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    Faults f;
    f.fail_errno = ENOSPC;
    Seam seam(f);
    EXPECT_EQ(u.put("lost"), kErrorDuringWrite);
    EXPECT_EQ(u.lub.saved_errno, ENOSPC);
}

TEST(SysRetry, InterruptedOpenIsRepeated) {
    TempDir dir("tarvex-retry");
    write_file(dir.file("in"), "a\n");
    const std::string name = dir.file("in");
    Faults f;
    f.open_eintr = 2;
    Seam seam(f);
    for_stmt st{};
    const for_keyword kws[2] = {{kKwFile, name.c_str(), static_cast<int64_t>(name.size())},
                                {kKwStatus, "old", 3}};
    EXPECT_EQ(for_open(&st, 31, kCwErr, kws, 2), 0);
    EXPECT_EQ(g_faults.open_eintr, 0);
    EXPECT_GE(g_faults.opens, 3);
    for_stmt cs{};
    EXPECT_EQ(for_close(&cs, 31, kCwErr, nullptr, 0), 0);
}

// Outputs replaced together: when one of them cannot be emptied, the first
// record to the other fails with 38, naming the one that could not, and both
// files keep what they held.
int g_refused_fd = -1;
int refusing_ftruncate(int fd, off_t length) {
    if (fd == g_refused_fd) {
        errno = EIO;
        return -1;
    }
    return ftruncate(fd, length);
}

TEST(ReplacedTogether, AnOutputThatCannotBeEmptiedLeavesBothAsTheyWere) {
    TempDir dir("tarvex-retry");
    write_file(dir.file("new.out"), "previous run\n");
    write_file(dir.file("pairs"), "previous pairs\n");
    ASSERT_EQ(open_unit(41, dir.file("new.out"), "replace"), 0);
    ASSERT_EQ(open_unit(42, dir.file("pairs"), "replace"), 0);
    LUB *first = for__lub_table[41 + 6].lub;
    LUB *second = for__lub_table[42 + 6].lub;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    g_refused_fd = static_cast<int>(second->fd);
    for__sys = for__sys_direct;
    for__sys.ftruncate = refusing_ftruncate;
    const for_desc items[] = {for_text_item("first", 5), for_end_mark()};
    for_stmt ws{};
    EXPECT_EQ(for_write_seq_lis(&ws, 41, kCwErr | kCwCvtTol, items), kErrorDuringWrite);
    EXPECT_EQ(read_file(dir.file("new.out")), "previous run\n");
    // What the report would say: the system's error and the unit that
    // could not be emptied.
    EXPECT_EQ(for__empty_replaced_files(first), kErrorDuringWrite);
    EXPECT_EQ(first->saved_errno, EIO);
    EXPECT_EQ(first->saved_detail, kNoteOtherNotEmptied);
    EXPECT_EQ(first->detail_unit, 42);
    EXPECT_EQ(read_file(dir.file("new.out")), "previous run\n");
    EXPECT_EQ(read_file(dir.file("pairs")), "previous pairs\n");
    first->saved_errno = 0;
    first->saved_detail = nullptr;

    // Once the other can be emptied, the first record empties both.
    for__sys = for__sys_direct;
    for_stmt st{};
    EXPECT_EQ(for_write_seq_lis(&st, 41, kCwErr | kCwCvtTol, items), 0);
    EXPECT_EQ(read_file(dir.file("new.out")), " first\n");
    EXPECT_EQ(read_file(dir.file("pairs")), "");
    for (const int32_t lun : {42, 41}) {
        for_stmt cs{};
        EXPECT_EQ(for_close(&cs, lun, kCwErr, nullptr, 0), 0);
    }
}

// The calls of the connection's edges: close, the lock of a replaced file
// and the probe of a compressed input, each made to fail or be interrupted.
struct EdgeFaults {
    int close_errno = 0; // close releases the descriptor, then fails with it
    int flock_errno = 0; // every flock fails with it ...
    int flock_eintr = 0; // ... after this many interrupted calls
    int pread_eintr = 0; // interrupted preads before the probe gets its bytes
    int closes = 0, flocks = 0, preads = 0;
};
EdgeFaults g_edge;

int edge_close(int fd) {
    ++g_edge.closes;
    const int r = close(fd);
    if (r != 0 || g_edge.close_errno == 0) return r;
    errno = g_edge.close_errno;
    return -1;
}
int edge_flock(int fd, int op) {
    ++g_edge.flocks;
    if (g_edge.flock_eintr > 0) {
        --g_edge.flock_eintr;
        errno = EINTR;
        return -1;
    }
    if (g_edge.flock_errno) {
        errno = g_edge.flock_errno;
        return -1;
    }
    return flock(fd, op);
}
ssize_t edge_pread(int fd, void *buf, size_t n, off_t at) {
    ++g_edge.preads;
    if (g_edge.pread_eintr > 0) {
        --g_edge.pread_eintr;
        errno = EINTR;
        return -1;
    }
    return pread(fd, buf, n < 3 ? n : 3, at); // a few bytes a call
}

struct EdgeSeam {
    explicit EdgeSeam(const EdgeFaults &f) {
        g_edge = f;
        for__sys = for__sys_direct;
        for__sys.close = edge_close;
        for__sys.flock = edge_flock;
        for__sys.pread = edge_pread;
    }
    ~EdgeSeam() { for__sys = for__sys_direct; }
};

// close() that a signal interrupts has released the descriptor all the same:
// the CLOSE succeeds and the call is not repeated. Any other failure is 28
// with the system's error, the descriptor gone too.
TEST(SysRetry, CloseInterruptedSucceedsOnceAndAFailedOneIs28) {
    const struct {
        int close_errno;
        int status;
    } cases[] = {{0, 0}, {EINTR, 0}, {EIO, kCloseError}};
    for (const auto &c : cases) {
        TempDir dir("tarvex-retry");
        write_file(dir.file("in"), "a\n");
        ASSERT_EQ(open_unit(35, dir.file("in"), "old"), 0);
        LUB *lub = for__lub_table[35 + 6].lub;
        ASSERT_NE(lub, nullptr);
        const int fd = static_cast<int>(lub->fd);
        EdgeFaults f;
        f.close_errno = c.close_errno;
        int status;
        {
            EdgeSeam seam(f);
            status = close_unit(35);
        }
        EXPECT_EQ(status, c.status) << c.close_errno;
        EXPECT_EQ(g_edge.closes, 1) << c.close_errno;
        EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "descriptor left open, " << c.close_errno;
        EXPECT_EQ(close_unit(35), 0) << "the unit is closed either way, " << c.close_errno;
    }
}

// The lock of a replaced file: held by another process (EWOULDBLOCK) the
// OPEN fails with 30; an interrupted call is repeated; a file
// system that cannot lock changes nothing. The file keeps its content until
// the first record in every case.
TEST(SysRetry, LockOfAReplacedFile) {
    const struct {
        const char *name;
        int flock_errno;
        int flock_eintr;
        int status;
        int flocks;
    } cases[] = {
        {"held elsewhere", EWOULDBLOCK, 0, kOpenFailure, 1},
        {"interrupted twice", 0, 2, 0, 3},
        {"cannot lock", ENOLCK, 0, 0, 1},
        {"interrupted, then held", EWOULDBLOCK, 1, kOpenFailure, 2},
    };
    for (const auto &c : cases) {
        TempDir dir("tarvex-retry");
        write_file(dir.file("out"), "previous\n");
        EdgeFaults f;
        f.flock_errno = c.flock_errno;
        f.flock_eintr = c.flock_eintr;
        int status;
        {
            EdgeSeam seam(f);
            status = open_unit(36, dir.file("out"), "replace");
        }
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(g_edge.flocks, c.flocks) << c.name;
        EXPECT_EQ(read_file(dir.file("out")), "previous\n") << c.name;
        if (status == 0) {
            EXPECT_EQ(close_unit(36), 0) << c.name;
            EXPECT_EQ(read_file(dir.file("out")), "") << c.name << ": emptied at its CLOSE";
        }
    }
}

// The probe of a compressed input reads the file's first bytes without
// moving its position; interrupted and short reads still find the gzip
// signature, and the text comes out whole.
TEST(SysRetry, InterruptedProbeOfACompressedInput) {
    TempDir dir("tarvex-retry");
    write_file(dir.file("in.gz"), testsupport::gzip_stored("first line\nsecond\n"));
    constexpr uint32_t kTextFmt[] = {kFmtStart, kFmtA | (1u << 16), kFmtEnd};
    EdgeFaults f;
    f.pread_eintr = 2;
    EdgeSeam seam(f);
    ASSERT_EQ(open_unit(37, dir.file("in.gz"), "old"), 0);
    EXPECT_GT(g_edge.preads, 3);
    EXPECT_EQ(g_edge.pread_eintr, 0);
    for (const char *want : {"first line", "second"}) {
        char buf[20];
        std::memset(buf, 0, sizeof buf);
        for_stmt st{};
        const for_desc item = for_text_item(buf, sizeof buf);
        ASSERT_EQ(
            for_read_seq_fmt(&st, 37, kCwPad | kCwCompiledFmt | kCwErr | kCwEnd, &item, kTextFmt),
            0);
        EXPECT_EQ(std::string(buf, strlen(want)), want);
    }
    EXPECT_EQ(close_unit(37), 0);
}

// A warning report returns, so its whole text can be compared in process.
std::string warning_report(const Faults &f) {
    Faults capture = f;
    capture.capture_stderr = true;
    Seam seam(capture);
    for__issue_diagnostic(kTerminatorIgnored, 0);
    return g_faults.stderr_text;
}

TEST(SysRetry, InterruptedOrShortReportWritesReachStandardErrorWhole) {
    const std::string want = warning_report(Faults{});
    ASSERT_EQ(want.compare(0, 22, "forrtl: warning (96): "), 0) << want;
    for (const Variant &v : kVariants)
        EXPECT_EQ(warning_report(faults_of(v)), want) << v.name;
}

// Runs `body` in a child with the faults in place; its standard output goes
// to the returned text, its status to *status.
template <class Body> std::string in_child(const Faults &f, Body body, int *status) {
    testsupport::ChildOptions opt;
    opt.body = [&] {
        Seam seam(f);
        body();
        _exit(100);
    };
    const testsupport::ChildResult r = testsupport::run_child(opt);
    *status = r.status;
    return r.out;
}

// The addresses and saved registers differ from run to run, in fixed-width
// hexadecimal fields: compared with their digits masked.
std::string masked(std::string s) {
    for (char &c : s)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) c = '#';
    return s;
}

TEST(SysRetry, InterruptedOrShortSignalDetailsReachStandardOutputWhole) {
    auto body = [] {
        setenv("FOR_DUMP_EXCEPTION_INFO", "1", 1);
        setenv("FOR_DISABLE_STACK_TRACE", "1", 1);
        for_rtl_init_(nullptr, nullptr);
        raise(SIGTERM);
    };
    int status = 0;
    const std::string want = in_child(Faults{}, body, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    ASSERT_EQ(want.compare(0, 18, "Signal number: 15\n"), 0) << want;
    for (const Variant &v : kVariants) {
        const std::string got = in_child(faults_of(v), body, &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << v.name;
        EXPECT_EQ(masked(got), masked(want)) << v.name;
    }
}

TEST(SysRetry, StartUpFillsAClosedStandardInputThoughTheOpenIsInterrupted) {
    Faults f;
    f.open_eintr = 1;
    int status = 0;
    in_child(
        f,
        [] {
            close(STDIN_FILENO);
            for_rtl_init_(nullptr, nullptr);
            struct stat st;
            const bool on_null = fstat(STDIN_FILENO, &st) == 0 && S_ISCHR(st.st_mode);
            _exit(on_null && g_faults.open_eintr == 0 ? 0 : 1);
        },
        &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
