// Fuzzer of the whole tool, run in this process: the dialogue is read from a
// file (FOR_READ), the console goes to a file (FOR_PRINT), the reports are
// caught at the system-call seam, and every end of a run comes back here
// (TARVEX_IN_PROCESS_ENDS), after which the layer's state is put back as at
// start-up. Every run is compared with the model of tool_model.h.
//
// The input: byte 0 chooses the threshold (bits 0-2), FORT_BUFFERED (bit 3),
// FORT_FMT_NO_WRAP_MARGIN (bit 4), FOR_FMT_TERMINATOR (bits 5-6) and whether
// reports carry their stack listing (bit 7); byte 1 the number of injected
// system-call faults (bits 0-1) and TARVEX_PERCENT (bits 2-3: unset, "0",
// "Yes" or "1", so on for the last two). Each fault is given by the next three
// bytes: the number of the seam call it hits (two bytes) and its kind (an
// interrupted call, a short read or write, EAGAIN, ENOSPC, EIO, or SIGTERM or
// SIGINT raised just before the call); the rest is the input file.
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/diag.h"
#include "process/process.h"
#include "platform/for_sys.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/tool_model.h"
#include "tool/driver.h"
#include "tool/tool_data.h"
#if TARVEX_FUZZ_ZLIB
#include "support/cpu_test.h"
#include "support/zlib_ref.h"
#endif

namespace {

const char kBannerLine[] = " Tarvex: Simplify the configuration coefficients in output file of "
                           "Gaussian CIS/TD task with IOp(9/40=x)";

const char kDoneLine[] = " Done! Simplified file has been exported to new.out in current folder";

const char *const kPercentValues[] = {nullptr, "0", "Yes", "1"};

const char *const kThresholds[] = {"0.1", "0", "-1", "0.5", "1e-3", "0.70642", "NaN", "1e-320"};

// FOR_FMT_TERMINATOR values and the line ends they give the console, new.out
// and largest_pair.txt. The input file is read the same way under each.
struct Terminator {
    const char *value; // null: unset
    const char *console, *new_out, *pairs;
};
const Terminator kTerminators[] = {{nullptr, "\n", "\n", "\n"},
                                   {"CRLF", "\r\n", "\r\n", "\r\n"},
                                   {"LF;CRLF:11,12", "\n", "\r\n", "\r\n"},
                                   {"CR:12", "\n", "\n", "\r"}};

const int kHandled[] = {SIGFPE, SIGILL, SIGSEGV, SIGABRT, SIGTERM, SIGQUIT, SIGINT, SIGPIPE};

std::string g_dir;
int g_home_fd = -1; // the fuzzer's own working directory

const char *const kFiles[] = {"in.out", "new.out", "largest_pair.txt", "console.txt", "answers"};

std::string path(const char *name) {
    return g_dir + "/" + name;
}

void remove_dir() {
    for (const char *f : kFiles)
        unlink(path(f).c_str());
    rmdir(g_dir.c_str());
}

// The private directory goes first: the abort skips the handlers of exit.
[[noreturn]] void fail(const char *what, const std::string &detail) {
    std::fprintf(stderr, "tool: %s\n%s\n", what, detail.c_str());
    remove_dir();
    std::abort();
}

void write_file(const std::string &p, const std::string &text) {
    if (!fuzz::write_file(p, text.data(), text.size())) fail("cannot write", p);
}

// ---------------------------------------------------------------------------
// Injected faults, at the seam.
// ---------------------------------------------------------------------------
enum Kind : uint8_t { kEintr, kShort, kEagain, kEnospc, kEio, kSigterm, kSigint, kKinds };

struct Fault {
    uint32_t call; // number of the seam call it hits, counted from 0
    Kind kind;
};

enum Op : uint8_t { kOpRead, kOpWrite, kOpOpen, kOpSeek, kOpOther };

struct Injector {
    std::vector<Fault> faults;
    uint32_t calls = 0;
    bool transient = false;  // an interrupted or short call was made
    bool failed = false;     // a call was made to fail
    Op failed_op = kOpOther; // ... which call
    int failed_fd = -1;      // ... on which descriptor
    int failed_errno = 0;    // ... with which error
    int signal = 0;          // ... or the signal raised before it
    bool done_shown = false; // the console got "Done!" before the failure
    std::string report;      // what the layer wrote to standard error
    int fds[64];             // which file each descriptor is, by its index in kFiles
} g_inj;

const int32_t kUnitOfFile[] = {10, 11, 12, -1, -4};

int file_of(int fd) {
    return fd >= 0 && fd < 64 ? g_inj.fds[fd] : -1;
}

// The fault for this call, if any: the call kinds each fault can hit.
const Fault *fault_now(Op op) {
    const uint32_t n = g_inj.calls++;
    if (g_inj.failed) return nullptr;
    for (const Fault &f : g_inj.faults) {
        if (f.call != n) continue;
        const bool rw = op == kOpRead || op == kOpWrite;
        // A signal comes before the call, never between the parts of a write.
        if (f.kind == kSigterm || f.kind == kSigint) {
            if (op == kOpWrite) continue;
            return &f;
        }
        if (f.kind == kEio || (rw && f.kind != kEnospc) || (op == kOpWrite && f.kind == kEnospc) ||
            (op == kOpOpen && f.kind == kEintr))
            return &f;
    }
    return nullptr;
}

bool fail_call(const Fault *f, Op op, int fd) {
    if (f->kind == kSigterm || f->kind == kSigint) {
        // The handler reports it and ends the run: this call never returns.
        g_inj.failed = true;
        g_inj.signal = f->kind == kSigterm ? SIGTERM : SIGINT;
        g_inj.failed_op = op;
        g_inj.failed_fd = fd;
        raise(g_inj.signal);
    }
    if (f->kind == kEintr) {
        g_inj.transient = true;
        errno = EINTR;
        return true;
    }
    if (f->kind == kShort) return false;
    g_inj.failed = true;
    g_inj.failed_op = op;
    g_inj.failed_fd = fd;
    g_inj.failed_errno = f->kind == kEagain ? EAGAIN : f->kind == kEnospc ? ENOSPC : EIO;
    errno = g_inj.failed_errno;
    return true;
}

ssize_t seam_read(int fd, void *buf, size_t count) {
    if (const Fault *f = fault_now(kOpRead)) {
        if (fail_call(f, kOpRead, fd)) return -1;
        g_inj.transient = true;
        if (count > 1) count /= 2;
    }
    return read(fd, buf, count);
}

ssize_t seam_write(int fd, const void *buf, size_t count) {
    if (fd == STDERR_FILENO) {
        g_inj.report.append(static_cast<const char *>(buf), count);
        return static_cast<ssize_t>(count);
    }
    if (const Fault *f = fault_now(kOpWrite)) {
        if (fail_call(f, kOpWrite, fd)) return -1;
        g_inj.transient = true;
        if (count > 1) count /= 2;
    }
    if (!g_inj.failed && file_of(fd) == 3 && memmem(buf, count, " Done!", 6))
        g_inj.done_shown = true;
    return write(fd, buf, count);
}

int seam_open(const char *p, int flags, mode_t mode) {
    if (const Fault *f = fault_now(kOpOpen))
        if (fail_call(f, kOpOpen, -1)) return -1;
    const int fd = open(p, flags, mode);
    if (fd >= 0 && fd < 64) {
        g_inj.fds[fd] = -1;
        const char *base = std::strrchr(p, '/');
        base = base ? base + 1 : p;
        for (int i = 0; i < 5; ++i)
            if (std::strcmp(base, kFiles[i]) == 0) g_inj.fds[fd] = i;
    }
    return fd;
}

off_t seam_lseek(int fd, off_t offset, int whence) {
    if (const Fault *f = fault_now(kOpSeek))
        if (fail_call(f, kOpSeek, fd)) return -1;
    return lseek(fd, offset, whence);
}

int seam_ftruncate(int fd, off_t length) {
    if (const Fault *f = fault_now(kOpOther))
        if (fail_call(f, kOpOther, fd)) return -1;
    return ftruncate(fd, length);
}

// Standard output and error are looked at to compare them with the run's
// files, where a failure can only mean "not the same file": they are left
// alone (the call is still counted).
int seam_fstat(int fd, struct stat *st) {
    if (const Fault *f = fault_now(kOpOther))
        if (fd > STDERR_FILENO && fail_call(f, kOpOther, fd)) return -1;
    return fstat(fd, st);
}

// The system's own calls, with the faults injected into the file calls.
for_sys_calls make_seam() {
    for_sys_calls calls = for__sys_direct;
    calls.read = seam_read;
    calls.write = seam_write;
    calls.open = seam_open;
    calls.lseek = seam_lseek;
    calls.ftruncate = seam_ftruncate;
    calls.fstat = seam_fstat;
    return calls;
}
const for_sys_calls kSeam = make_seam();

// ---------------------------------------------------------------------------
// One run of the tool in this process.
// ---------------------------------------------------------------------------
sigjmp_buf g_end;
volatile int g_status;

void take_end(int status, bool by_abort) {
    g_status = by_abort ? 134 : status & 0xff;
    siglongjmp(g_end, 1);
}

void reset_tool_variables() {
    memset(C200TMP, 0, sizeof C200TMP);
    memset(C80TMP, 0, sizeof C80TMP);
    THRESH = 0.0;
    NSTATE = 0;
    COEFF = COEFMAX = 0.0;
    IOCC = IUNOCC = 0;
    LPERCENT = false;
}

int run_tool() {
    struct sigaction saved[sizeof kHandled / sizeof *kHandled];
    for (size_t i = 0; i < sizeof kHandled / sizeof *kHandled; ++i)
        sigaction(kHandled[i], nullptr, &saved[i]);
    const cputest::FloatMode float_mode; // the tool sets flush-to-zero
    if (chdir(g_dir.c_str()) != 0) fail("chdir", g_dir);
    for__sys = kSeam;
    for__l_end_hook = take_end;
    g_status = 0;
    if (sigsetjmp(g_end, 1) == 0) {
        int32_t argc = 1;
        char name[] = "tarvex";
        char *argv[] = {name, nullptr};
        for_rtl_init_(&argc, argv);
        tarvex_run_driver();
        for_rtl_finish_();
    }
    for__l_end_hook = nullptr;
    for__sys = for__sys_direct;
    for__reset_process_state();
    reset_tool_variables();
    if (fchdir(g_home_fd) != 0) fail("fchdir", "");
    for (size_t i = 0; i < sizeof kHandled / sizeof *kHandled; ++i)
        sigaction(kHandled[i], &saved[i], nullptr);
    return g_status;
}

void set_switch(const char *name, bool on) {
    if (on)
        setenv(name, "1", 1);
    else
        unsetenv(name);
}

// ---------------------------------------------------------------------------
// The comparison.
// ---------------------------------------------------------------------------
struct Outcome {
    int status;
    std::string console, new_out, pairs;
    bool new_out_made, pairs_made;
};

// The unit a failed call was on: the file its descriptor belongs to.
int32_t failed_unit() {
    const int f = file_of(g_inj.failed_fd);
    return f >= 0 ? kUnitOfFile[f] : 0;
}

std::string show(const toolmodel::Expected &e, const Outcome &o) {
    return "status " + std::to_string(o.status) + ", model " + std::to_string(e.status) +
           (e.exact ? "" : " (inexact)") +
           (g_inj.failed ? ", failed call " + std::to_string(g_inj.failed_op) + " on fd " +
                               std::to_string(g_inj.failed_fd) + " (unit " +
                               std::to_string(failed_unit()) + ")"
                         : "") +
           "\n--- report:\n" + g_inj.report + "--- console:\n" + o.console +
           "--- model console:\n" + e.console + "--- new.out:\n" + o.new_out +
           "--- model new.out:\n" + e.new_out + "--- largest_pair.txt:\n" + o.pairs +
           "--- model largest_pair.txt:\n" + e.pairs;
}

bool starts_with(const std::string &s, const std::string &p) {
    return s.compare(0, p.size(), p) == 0;
}

// Ends with a whole record (or is empty).
bool whole(const std::string &s, const char *end) {
    const size_t n = std::strlen(end);
    return s.empty() || (s.size() >= n && s.compare(s.size() - n, n, end) == 0);
}

// The line of the report that starts with "forrtl: severe", and the line before it.
std::string severe_line(std::string *before) {
    const std::string &r = g_inj.report;
    size_t p = 0;
    std::string prev;
    while (p < r.size()) {
        size_t lf = r.find('\n', p);
        if (lf == std::string::npos) lf = r.size();
        const std::string line = r.substr(p, lf - p);
        if (starts_with(line, "forrtl: severe")) {
            if (before) *before = prev;
            return line;
        }
        prev = line;
        p = lf + 1;
    }
    return "";
}

// A run that met no failure: the model's texts exactly, where it is exact.
void compare_plain(const toolmodel::Expected &e, const Outcome &o) {
    if (!starts_with(o.console, e.console) || !starts_with(o.new_out, e.new_out) ||
        !starts_with(o.pairs, e.pairs))
        fail("the tool's output differs from the model", show(e, o));
    if (!e.exact) return;
    if (o.status != e.status || o.console != e.console || o.new_out != e.new_out ||
        o.pairs != e.pairs || o.new_out_made != e.files_made || o.pairs_made != e.files_made)
        fail("the tool's run differs from the model", show(e, o));
    if (e.status == 0 && !g_inj.report.empty()) fail("a normal end wrote a report", show(e, o));
    std::string before;
    if (e.status != 0 && !starts_with(severe_line(&before), e.report))
        fail("the report differs from the model", show(e, o));
    if (e.status != 0 && !e.note.empty() && before != e.note)
        fail("the line before the report differs from the model", show(e, o));
}

// The text agrees with what the model expects: its beginning where the model
// is exact, else as far as both go.
bool begins(const std::string &actual, const std::string &expected, bool exact) {
    if (exact) return starts_with(expected, actual);
    const size_t n = actual.size() < expected.size() ? actual.size() : expected.size();
    return actual.compare(0, n, expected, 0, n) == 0;
}

// A run that met an injected failure: it ends with the condition of the
// failed call (a read 39, a write 38), naming its unit, after the system's
// error line (a signal: with its report and status 1); "Done!" is not
// shown unless it was before the failure; the files hold whole records (but
// for the part of the failed write's own record), each the beginning of what
// the model expects.
void compare_failed(const toolmodel::Expected &e, const Outcome &o, const Terminator &t) {
    // Where the position only helps (emptying a file just opened at its
    // start), a failed lseek changes nothing.
    if (g_inj.failed_op == kOpSeek && o.status == 0) return compare_plain(e, o);
    // A failed write leaves what the system took of its record before the
    // failure (a disk that fills up in the middle of a record does the same);
    // every record before it is whole.
    const int32_t cut = g_inj.failed_op == kOpWrite ? failed_unit() : 0;
    if ((cut != 11 && !whole(o.new_out, t.new_out)) || (cut != 12 && !whole(o.pairs, t.pairs)) ||
        (cut != -1 && !whole(o.console, t.console)))
        fail("a failed run's files end inside a record", show(e, o));
    if (!begins(o.new_out, e.new_out, e.exact) || !begins(o.pairs, e.pairs, e.exact))
        fail("a failed run's files are not the beginning of the expected ones", show(e, o));
    if (o.status == 0) fail("a run that met a failure ended with status 0", show(e, o));
    if (!begins(o.console, e.console, e.exact))
        fail("a failed run's console is not the beginning of the expected one", show(e, o));
    const std::string done = std::string(t.console) + kDoneLine + t.console;
    if (!g_inj.done_shown && o.console.find(done) != std::string::npos)
        fail("a run that met a failure shows Done!", show(e, o));
    if (g_inj.signal) {
        const std::string want = g_inj.signal == SIGTERM
                                     ? "forrtl: error (78): process killed (SIGTERM)"
                                     : "forrtl: error (69): process interrupted (SIGINT)";
        // The console's text on a file is held back and written when another
        // file gets its first record or the console unit is closed: a signal
        // in that write during the shutdown after a report follows the report.
        const size_t at = g_inj.report.find("\n" + want);
        // Where the model is exact, that report is the one it expects; where
        // it cannot say, a severe report before the signal's is enough.
        const std::string severe = severe_line(nullptr);
        const bool after_report = at != std::string::npos && !severe.empty() &&
                                  g_inj.report.find(severe) < at &&
                                  (!e.exact || (e.status != 0 && starts_with(severe, e.report)));
        if (o.status != 1 || !(starts_with(g_inj.report, want) || after_report))
            fail(("a signal did not end the run with " + want).c_str(), show(e, o));
        return;
    }
    if (g_inj.failed_op != kOpRead && g_inj.failed_op != kOpWrite) {
        if (severe_line(nullptr).empty()) fail("a failed call ended without a report", show(e, o));
        return;
    }
    const int cond = g_inj.failed_op == kOpRead ? 39 : 38;
    const std::string want = "forrtl: severe (" + std::to_string(cond) + "): error during " +
                             (cond == 39 ? "read" : "write") + ", unit " +
                             std::to_string(failed_unit()) + ", file ";
    // A failure while the units are closed after an earlier report is
    // reported after that one, without the system's error line.
    std::string before;
    const std::string first = severe_line(&before);
    const size_t at = g_inj.report.rfind("forrtl: severe");
    const std::string last = at == std::string::npos ? "" : g_inj.report.substr(at);
    const bool own = starts_with(first, want) &&
                     before == std::string("forrtl: ") + std::strerror(g_inj.failed_errno);
    if (o.status != cond || !(own || (starts_with(last, want) && first != last)))
        fail(("a failed call did not end with " + want).c_str(), show(e, o));
}

// The model of a run on the input: a gzip input unpacked first (by zlib, when
// the build has it). For damaged gzip data, and for data that may be in
// another compressed format (refused before the threshold is asked for),
// only the banner is stated.
toolmodel::Expected expected(const std::string &input, const toolmodel::Settings &s) {
    const bool gzip = input.size() >= 2 && input.compare(0, 2, "\x1f\x8b") == 0;
    bool packed = gzip;
    for (const char *magic : {"BZh",
                              "\xfd"
                              "7zXZ",
                              "\x28\xb5\x2f\xfd", "PK"})
        packed = packed || input.compare(0, std::strlen(magic), magic) == 0;
    std::string text = input;
#if TARVEX_FUZZ_ZLIB
    if (gzip) {
        const testsupport::ZlibInflated z = testsupport::zlib_inflate(input);
        if (z.ok) {
            packed = false;
            text = z.out;
        }
    }
#endif
    toolmodel::Settings settings = s;
    settings.unpacked = gzip;
    toolmodel::Expected e = toolmodel::run(text, settings);
    if (packed) {
        e = toolmodel::Expected{};
        e.exact = false;
        e.console = e.console_head = std::string(kBannerLine) + s.end_console;
    }
    return e;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_dir = fuzz::make_scratch_dir("tarvex-fuzz-tool");
    if (g_dir.empty()) fail("mkdtemp", std::strerror(errno));
    g_home_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_home_fd < 0) fail("open .", std::strerror(errno));
    setenv("FOR_READ", path("answers").c_str(), 1);
    setenv("FOR_PRINT", path("console.txt").c_str(), 1);
    std::atexit(remove_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > (1 << 20)) return -1;
    const uint8_t flags = data[0];
    const size_t nfaults = data[1] & 3u;
    if (size < 2 + 3 * nfaults) return -1;
    g_inj = Injector{};
    for (int &fd : g_inj.fds)
        fd = -1;
    for (size_t i = 0; i < nfaults; ++i) {
        const uint8_t *f = data + 2 + 3 * i;
        g_inj.faults.push_back(
            Fault{static_cast<uint32_t>(f[0] | f[1] << 8), static_cast<Kind>(f[2] % kKinds)});
    }
    const size_t from = 2 + 3 * nfaults;
    const std::string input(reinterpret_cast<const char *>(data + from), size - from);

    const char *thresh = kThresholds[flags & 7];
    const Terminator &term = kTerminators[(flags >> 5) & 3];
    set_switch("FORT_BUFFERED", flags & 8);
    set_switch("FORT_FMT_NO_WRAP_MARGIN", flags & 16);
    set_switch("FOR_DISABLE_STACK_TRACE", !(flags & 128));
    const int percent = (data[1] >> 2) & 3;
    if (kPercentValues[percent])
        setenv("TARVEX_PERCENT", kPercentValues[percent], 1);
    else
        unsetenv("TARVEX_PERCENT");
    if (term.value)
        setenv("FOR_FMT_TERMINATOR", term.value, 1);
    else
        unsetenv("FOR_FMT_TERMINATOR");

    write_file(path("in.out"), input);
    const std::string answers = std::string("in.out\n") + thresh + "\n\n";
    write_file(path("answers"), answers);
    unlink(path("new.out").c_str());
    unlink(path("largest_pair.txt").c_str());
    unlink(path("console.txt").c_str());

    Outcome o;
    o.status = run_tool();
    o.console = fuzz::read_file(path("console.txt"));
    o.new_out = fuzz::read_file(path("new.out"), &o.new_out_made);
    o.pairs = fuzz::read_file(path("largest_pair.txt"), &o.pairs_made);

    toolmodel::Settings s;
    s.threshold = thresh;
    s.no_wrap = flags & 16;
    s.percent = percent >= 2;
    s.end_console = term.console;
    s.end_new_out = term.new_out;
    s.end_pairs = term.pairs;
    const toolmodel::Expected e = expected(input, s);
    if (g_inj.failed)
        compare_failed(e, o, term);
    else
        compare_plain(e, o);
    return 0;
}
