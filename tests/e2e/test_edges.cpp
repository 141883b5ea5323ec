// The tool driven from outside as a user's shell and file system can drive
// it: closed standard descriptors, a read-only file system, named pipes and
// inherited pipes as input, a console pipe closed by its reader, a
// malformed FOR_FMT_TERMINATOR, and lines of any length in the input.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e_support.h"

extern char **environ;

namespace {

using e2e::finish;
using e2e::Launch;
using e2e::Proc;
using e2e::Result;
using e2e::start;
using e2e::TempDir;

// ---------------------------------------------------------------------------
// Inputs.
// ---------------------------------------------------------------------------
const char kMarker[] = " Excitation energies and oscillator strengths:";
const char kDone[] = " Done! Simplified file has been exported to new.out in current folder";

// `states` states of five coefficient lines each between ordinary lines.
std::string job_input(size_t states) {
    std::string s = " Entering Gaussian System, Link 0=g16\n SCF Done:  E(RB3LYP) =  -40.5183\n";
    s += std::string(kMarker) + "\n\n";
    uint32_t x = 12345;
    char line[128];
    for (size_t i = 1; i <= states; ++i) {
        std::snprintf(line, sizeof line,
                      " Excited State %5zu:      Singlet-A      3.2542 eV  380.99 nm  f=0.0011\n",
                      i);
        s += line;
        for (int k = 0; k < 5; ++k) {
            x = x * 1103515245u + 12345u;
            const unsigned occ = (x >> 8) % 200 + 1;
            std::snprintf(line, sizeof line, "%7u -> %-7u %10s0.%05u\n", occ, occ + 7,
                          (x & 1) ? "-" : "", (x >> 12) % 99999 + 1);
            s += line;
        }
        s += "\n";
    }
    return s + " Normal termination of Gaussian 16\n";
}

// The same text with no section marker: the search reads to the end.
std::string no_marker_input() {
    std::string s;
    for (int i = 0; i < 2000; ++i)
        s += " Population analysis using the SCF density, line " + std::to_string(i) + "\n";
    return s;
}

std::string dialogue(const std::string &path, const std::string &thresh) {
    return path + "\n" + thresh + "\n\n";
}

std::string real_path(const std::string &p) {
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

bool has(const std::string &hay, const std::string &needle) {
    return hay.find(needle) != std::string::npos;
}

size_t count_of(const std::string &hay, const std::string &needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        ++n;
    return n;
}

size_t file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// `got` is a beginning of `want` made of whole records.
::testing::AssertionResult whole_record_prefix(const std::string &got, const std::string &want,
                                               const char *name) {
    if (got.size() > want.size() || want.compare(0, got.size(), got) != 0)
        return ::testing::AssertionFailure() << name << " is not a beginning of the full file";
    if (!got.empty() && got.back() != '\n')
        return ::testing::AssertionFailure() << name << " ends inside a record";
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Running the tool with its standard streams set up as a test needs.
// ---------------------------------------------------------------------------
Launch at(const std::string &cwd, std::vector<std::string> env = {}, int closed_fd = -1,
          int fd3 = -1, std::function<void()> in_child = {}) {
    Launch l;
    l.cwd = cwd;
    l.env = std::move(env);
    l.closed_fd = closed_fd;
    l.fd3 = fd3;
    l.in_child = std::move(in_child);
    return l;
}

Result run_tool(const Launch &l, const std::string &input) {
    Proc p = start(l);
    return finish(p, input);
}

// Files of a plain run on a regular file: what every other way of giving the
// same input must produce.
struct Reference {
    std::string newout, pairs, out;
};
Reference reference_run(const std::string &input) {
    TempDir td;
    td.write("in.out", input);
    const Result r = run_tool(at(td.path()), dialogue(td.file("in.out"), "0.1"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return {td.read("new.out"), td.read("largest_pair.txt"), r.out};
}

// ---------------------------------------------------------------------------
// Closed standard descriptors: start-up puts /dev/null in their place, so
// the input file (the first file the tool opens after the console) never
// becomes standard error and reports never reach it. The answers come on
// standard input, or from FOR_READ when standard input is the closed one.
// ---------------------------------------------------------------------------
struct Answers {
    std::vector<std::string> env;
    std::string stdin_text;
};
Answers answers(const TempDir &td, int closed_fd, const std::string &thresh) {
    const std::string text = dialogue(td.file("in.out"), thresh);
    if (closed_fd != 0) return {{}, text};
    td.write("answers", text);
    return {{"FOR_READ=" + td.file("answers")}, ""};
}

class ClosedDescriptor : public ::testing::TestWithParam<int> {};

TEST_P(ClosedDescriptor, MissingMarkerLeavesTheInputFileAsItWas) {
    const int fd = GetParam();
    TempDir td;
    const std::string input = no_marker_input();
    td.write("in.out", input);
    const Answers a = answers(td, fd, "0.1");
    const Result r = run_tool(at(td.path(), a.env, fd), a.stdin_text);
    EXPECT_EQ(r.exit_code, 24) << r.err;
    EXPECT_TRUE(td.read("in.out") == input) << "a report went into the input file";
    if (fd != 2) {
        EXPECT_TRUE(has(r.err, "forrtl: severe (24): end-of-file during read, unit 10, file " +
                                   real_path(td.file("in.out")) + "\n"))
            << r.err;
    } else {
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(td.exists("new.out"));
}

TEST_P(ClosedDescriptor, SigintDuringTheFilterLeavesTheInputFileAsItWas) {
    const int fd = GetParam();
    TempDir td;
    const std::string input = job_input(60000);
    td.write("in.out", input);
    const Answers a = answers(td, fd, "0");
    Proc p = start(at(td.path(), a.env, fd));
    bool sent = false;
    const std::string newout = td.file("new.out");
    const Result r = finish(p, a.stdin_text, [&](Proc &pr, const std::string &) {
        if (sent || file_size(newout) < 65536) return;
        kill(pr.pid, SIGINT);
        sent = true;
    });
    ASSERT_TRUE(sent) << "new.out never grew: " << r.exit_code << "\n" << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(td.read("in.out") == input) << "the input file changed";
    if (fd != 2) {
        EXPECT_TRUE(has(r.err, "forrtl: error (69): process interrupted (SIGINT)\n")) << r.err;
    }
    const std::string kept = td.read("new.out");
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), '\n') << "new.out ends inside a record";
}

INSTANTIATE_TEST_SUITE_P(Edges, ClosedDescriptor, ::testing::Values(0, 1, 2),
                         [](const auto &tp) { return "Fd" + std::to_string(tp.param); });

TEST(Edges, ClosedStandardInputReadsAsAnEmptyOne) {
    TempDir td;
    const Result r = run_tool(at(td.path(), {"FOR_DISABLE_STACK_TRACE=1"}, 0), "");
    EXPECT_EQ(r.exit_code, 24) << r.err;
    EXPECT_TRUE(has(r.err, "forrtl: severe (24): end-of-file during read, unit -4, file "))
        << r.err;
    EXPECT_FALSE(has(r.err, "Bad file descriptor")) << r.err;
}

// ---------------------------------------------------------------------------
// A read-only file system holding an earlier run's files: the OPEN of
// new.out fails with 38 before anything is written, whether or not the input
// has states, as root and as an unprivileged user.
// ---------------------------------------------------------------------------
constexpr int kNoMount = 200;   // the child could not make its file system
constexpr int kNoDropUid = 201; // the child could not become an unprivileged user

void copy_file(const std::string &from, const std::string &to) {
    const std::string text = e2e::read_file(from);
    e2e::write_file(to, text);
}

struct ReadOnlyCase {
    bool states;
    bool unprivileged;
};

class ReadOnlyFileSystem : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyFileSystem, StaleResultsAreNeverReportedAsDone) {
    const ReadOnlyCase c = GetParam();
    TempDir td;
    ASSERT_EQ(chmod(td.path().c_str(), 0755), 0);
    const std::string input = c.states ? job_input(3) : std::string(kMarker) + "\n\n end\n";
    td.write("in.out", input);
    chmod(td.file("in.out").c_str(), 0644);
    const std::string mnt = td.file("ro"), keep = td.file("keep");
    mkdir(mnt.c_str(), 0755);
    mkdir(keep.c_str(), 0755);
    const std::string old_newout = " Excited State    1: from the previous run\n";
    const std::string old_pairs = "       1      11      13   0.70642\n";

    // The child makes a private mount namespace with a tmpfs holding the old
    // files, turns it read-only and runs the tool there; it copies the files
    // out before the file system goes away with it.
    auto in_child = [&] {
        if (unshare(CLONE_NEWNS) != 0) _exit(kNoMount);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(kNoMount);
        if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k,mode=0777") != 0) _exit(kNoMount);
        e2e::write_file(mnt + "/new.out", old_newout);
        e2e::write_file(mnt + "/largest_pair.txt", old_pairs);
        chmod((mnt + "/new.out").c_str(), 0666);
        chmod((mnt + "/largest_pair.txt").c_str(), 0666);
        if (mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            _exit(kNoMount);
        if (chdir(mnt.c_str()) != 0) _exit(kNoMount);
        const pid_t tool = fork();
        if (tool == 0) {
            if (c.unprivileged &&
                (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                _exit(kNoDropUid);
            return; // goes on to the exec
        }
        int status = 0;
        while (waitpid(tool, &status, 0) < 0 && errno == EINTR) {
        }
        copy_file(mnt + "/new.out", keep + "/new.out");
        copy_file(mnt + "/largest_pair.txt", keep + "/largest_pair.txt");
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    };
    Launch l = at(td.path(), {"FOR_DISABLE_STACK_TRACE=1"}, -1, -1, in_child);
    l.any_user = c.unprivileged;
    Proc p = start(l);
    const Result r = finish(p, dialogue(td.file("in.out"), "0.1"));
    if (r.exit_code == kNoMount) GTEST_SKIP() << "no private read-only tmpfs mount allowed here";
    if (r.exit_code == kNoDropUid) GTEST_SKIP() << "cannot become an unprivileged user here";

    EXPECT_EQ(r.exit_code, 38) << r.out << r.err;
    EXPECT_EQ(r.err, "forrtl: Read-only file system\n"
                     "forrtl: severe (38): error during write, unit 11, file " +
                         mnt + "/new.out\n");
    EXPECT_FALSE(has(r.out, kDone)) << r.out;
    EXPECT_FALSE(has(r.out, "Excited State")) << "a state was shown before the failure";
    EXPECT_EQ(e2e::read_file(keep + "/new.out"), old_newout);
    EXPECT_EQ(e2e::read_file(keep + "/largest_pair.txt"), old_pairs);
}

INSTANTIATE_TEST_SUITE_P(Edges, ReadOnlyFileSystem,
                         ::testing::Values(ReadOnlyCase{false, false}, ReadOnlyCase{true, false},
                                           ReadOnlyCase{false, true}, ReadOnlyCase{true, true}),
                         [](const auto &tp) {
                             return std::string(tp.param.states ? "States" : "NoStates") +
                                    (tp.param.unprivileged ? "Unprivileged" : "Root");
                         });

// ---------------------------------------------------------------------------
// A named pipe, or an inherited pipe named /dev/fd/3, as the input: read to
// its end like a plain file, with the same files as the result.
// ---------------------------------------------------------------------------
// Writes `text` into `fd` from a child process and closes it there.
pid_t feed(int fd, const std::string &text) {
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        size_t off = 0;
        while (off < text.size()) {
            const ssize_t w = write(fd, text.data() + off, text.size() - off);
            if (w <= 0) _exit(1);
            off += static_cast<size_t>(w);
        }
        _exit(0);
    }
    return pid;
}

void reap(pid_t pid) {
    // A writer that still waits for its reader is not wanted any more.
    kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

TEST(Edges, NamedPipeAsInputGivesTheFilesOfThePlainFile) {
    const std::string input = job_input(400);
    const Reference ref = reference_run(input);
    TempDir td;
    const std::string fifo = td.file("job.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) _exit(2);
        const pid_t w = feed(fd, input);
        int status = 0;
        waitpid(w, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 3);
    }
    Proc p = start(at(td.path()));
    const Result r = finish(p, dialogue(fifo, "0.1"), {}, false, 20);
    reap(writer);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, ref.out);
    EXPECT_EQ(td.read("new.out"), ref.newout);
    EXPECT_EQ(td.read("largest_pair.txt"), ref.pairs);
}

TEST(Edges, InheritedPipeNamedByDevFdGivesTheFilesOfThePlainFile) {
    const std::string input = job_input(400);
    const Reference ref = reference_run(input);
    TempDir td;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t writer = feed(fds[1], input);
    close(fds[1]);
    Proc p = start(at(td.path(), {}, -1, fds[0]));
    close(fds[0]);
    const Result r = finish(p, dialogue("/dev/fd/3", "0.1"), {}, false, 20);
    reap(writer);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, ref.out);
    EXPECT_EQ(td.read("new.out"), ref.newout);
    EXPECT_EQ(td.read("largest_pair.txt"), ref.pairs);
}

// ---------------------------------------------------------------------------
// The console pipe closed by its reader (`tarvex | head`): the failing write
// is reported like any other, the units are closed, and the files keep every
// complete record, also when they are buffered.
// ---------------------------------------------------------------------------
TEST(Edges, ClosedConsolePipeIsAWriteErrorAndTheFilesAreKept) {
    const std::string input = job_input(20000);
    TempDir ref_dir;
    ref_dir.write("in.out", input);
    ASSERT_EQ(run_tool(at(ref_dir.path()), dialogue(ref_dir.file("in.out"), "0")).exit_code, 0);
    const std::string full_newout = ref_dir.read("new.out");
    const std::string full_pairs = ref_dir.read("largest_pair.txt");

    for (const bool buffered : {false, true}) {
        SCOPED_TRACE(buffered ? "FORT_BUFFERED" : "unbuffered");
        TempDir td;
        td.write("in.out", input);
        std::vector<std::string> env = {"FOR_DISABLE_STACK_TRACE=1"};
        if (buffered) env.push_back("FORT_BUFFERED=yes");
        Proc p = start(at(td.path(), env));
        size_t shown = 0;
        const Result r =
            finish(p, dialogue(td.file("in.out"), "0"), [&](Proc &pr, const std::string &out) {
                if (pr.out < 0 || count_of(out, " Excited State") < 50) return;
                shown = count_of(out, "\n");
                close(pr.out); // the reader goes away
                pr.out = -1;
            });
        ASSERT_GT(shown, 0u) << "the run ended before the pipe was closed";
        EXPECT_EQ(r.sig, 0) << "ended by " << strsignal(r.sig);
        EXPECT_EQ(r.exit_code, 38) << r.err;
        EXPECT_TRUE(has(r.err, "forrtl: Broken pipe\n"
                               "forrtl: severe (38): error during write, unit -1, file /proc/"))
            << r.err;
        const std::string newout = td.read("new.out"), pairs = td.read("largest_pair.txt");
        EXPECT_TRUE(whole_record_prefix(newout, full_newout, "new.out"));
        EXPECT_TRUE(whole_record_prefix(pairs, full_pairs, "largest_pair.txt"));
        // Every block line the reader saw (after the six dialogue lines) is in new.out.
        EXPECT_GE(count_of(newout, "\n") + 6, shown);
        EXPECT_GE(count_of(pairs, "\n"), 40u);
    }
}

TEST(Edges, ClosedConsolePipeWithoutSignalHandlingEndsBySigpipe) {
    TempDir td;
    td.write("in.out", job_input(20000));
    Proc p = start(at(td.path(), {"FOR_IGNORE_EXCEPTIONS=1"}));
    const Result r =
        finish(p, dialogue(td.file("in.out"), "0"), [&](Proc &pr, const std::string &out) {
            if (pr.out < 0 || count_of(out, " Excited State") < 50) return;
            close(pr.out);
            pr.out = -1;
        });
    EXPECT_EQ(r.sig, SIGPIPE) << r.exit_code << "\n" << r.err;
    EXPECT_EQ(r.err, "");
}

// ---------------------------------------------------------------------------
// A malformed FOR_FMT_TERMINATOR: warning 96 names the variable, the run goes
// on, and a forced listing starts at the tool's own routine that raised it.
// ---------------------------------------------------------------------------
TEST(Edges, MalformedTerminatorWarningNamesItsVariableAndItsRaiser) {
    const std::string input = job_input(2);
    const Reference ref = reference_run(input);
    TempDir td;
    td.write("in.out", input);
    const Result r =
        run_tool(at(td.path(), {"FOR_FMT_TERMINATOR=bogus", "FOR_FORCE_STACK_TRACE=1"}),
                 dialogue(td.file("in.out"), "0.1"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string line =
        "forrtl: warning (96): FOR_FMT_TERMINATOR environment variable was ignored:erroneous "
        "syntax\n";
    ASSERT_EQ(r.err.compare(0, line.size(), line), 0) << r.err;
    EXPECT_EQ(count_of(r.err, "forrtl:"), 1u) << "read once per process";
    const size_t header = r.err.find('\n', line.size());
    ASSERT_NE(header, std::string::npos) << r.err;
    const std::string first = r.err.substr(header + 1, 19);
    std::string program = TARVEX_BINARY;
    program = program.substr(program.rfind('/') + 1);
    EXPECT_EQ(first, (program + std::string(19, ' ')).substr(0, 19))
        << "the first frame is not the tool's own:\n"
        << r.err;
    EXPECT_EQ(td.read("new.out"), ref.newout) << "the value is ignored";
}

// ---------------------------------------------------------------------------
// Lines of any length: a line of 500 MB, or a hole of 5 GB of NUL bytes (what
// a node that crashed while writing can leave), ahead of a normal section
// gives the files of the section alone, in the memory of a plain run.
// ---------------------------------------------------------------------------
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The high-water mark of the resident memory of a running process, in KiB.
long peak_kib(pid_t pid) {
    const std::string status = e2e::read_file("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// A run whose peak memory is read while the tool waits for the final Enter:
// by then every line has been read. Under TARVEX_E2E_WRAPPER the tool runs
// wrapped when `wrapped` is set, and the figure is the wrapper's.
struct MeasuredRun {
    Result r;
    long peak = -1;
};
MeasuredRun run_measured(const TempDir &td, const std::string &path, bool wrapped) {
    MeasuredRun m;
    Launch l = at(td.path());
    l.wrapped = wrapped;
    Proc p = start(l);
    m.r = finish(
        p, path + "\n0.1\n",
        [&](Proc &pr, const std::string &out) {
            if (pr.in < 0 || !has(out, "Press ENTER to exit")) return;
            m.peak = peak_kib(pr.pid);
            if (write(pr.in, "\n", 1) != 1) ADD_FAILURE() << "the final Enter was not sent";
            close(pr.in);
            pr.in = -1;
        },
        true);
    return m;
}

// Appends `text` to the file (after whatever it already holds or skips).
void append_text(const std::string &path, const std::string &text) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

// Under TARVEX_E2E_WRAPPER (valgrind) the same runs take smaller sizes, and
// only the files and the reports are checked.
TEST(Edges, LinesOfAnyLengthCostNoMemoryAndLeaveTheSectionAlone) {
    const bool wrapped = e2e::wrapper_set();
    const size_t line_mib = wrapped ? 4 : 500;
    const off_t hole = wrapped ? off_t{64} << 20 : off_t{5'000'000'000};
    const std::string section = job_input(3);
    TempDir ref_dir;
    ref_dir.write("in.out", section);
    const MeasuredRun ref = run_measured(ref_dir, ref_dir.file("in.out"), false);
    ASSERT_EQ(ref.r.exit_code, 0) << ref.r.err;
    ASSERT_GT(ref.peak, 0) << "no peak memory in /proc";

    const struct {
        std::string name;
        std::function<void(const std::string &)> make; // writes the long line or the hole
    } cases[] = {
        {"a line of " + std::to_string(line_mib) + " MiB",
         [line_mib](const std::string &path) {
             const std::string chunk(1 << 20, 'x');
             const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
             for (size_t i = 0; i < line_mib; ++i)
                 if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
                     ADD_FAILURE() << "cannot write the long line";
             EXPECT_EQ(write(fd, "\n", 1), 1);
             close(fd);
         }},
        {"a hole of " + std::to_string(hole) + " NUL bytes",
         [hole](const std::string &path) {
             const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
             EXPECT_EQ(ftruncate(fd, hole), 0) << std::strerror(errno);
             close(fd);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir td;
        c.make(td.file("in.out"));
        append_text(td.file("in.out"), section);
        const MeasuredRun m = run_measured(td, td.file("in.out"), true);
        EXPECT_EQ(m.r.exit_code, 0) << m.r.err;
        EXPECT_EQ(m.r.err, "");
        EXPECT_EQ(m.r.out, ref.r.out);
        EXPECT_EQ(td.read("new.out"), ref_dir.read("new.out"));
        EXPECT_EQ(td.read("largest_pair.txt"), ref_dir.read("largest_pair.txt"));
        if (wrapped) continue;
        EXPECT_LT(m.peak, ref.peak + 1024) << "KiB at the end, against " << ref.peak;
        if (!kSanitized) {
            EXPECT_LT(m.peak, 4096) << "KiB at the end";
        }
    }
}

} // namespace
