// The tool driven from outside as a user's shell and file system can drive
// it: closed standard descriptors, a read-only file system, named pipes and
// inherited pipes as input, a console pipe closed by its reader, a
// malformed FOR_FMT_TERMINATOR, lines of any length in the input, and
// outputs that the run must not replace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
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
#include "support/sanitized.h"
#include "support/privileges.h"

extern char **environ;

namespace {

using e2e::feed;
using e2e::finish;
using e2e::job_input;
using e2e::Launch;
using e2e::Proc;
using e2e::reap;
using e2e::Result;
using e2e::start;
using e2e::TempDir;

// ---------------------------------------------------------------------------
// Inputs.
// ---------------------------------------------------------------------------
const char kMarker[] = " Excitation energies and oscillator strengths:";
const char kDone[] = " Done! Simplified file has been exported to new.out in current folder";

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
            if (c.unprivileged && testsupport::drop_privileges()) _exit(kNoDropUid);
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
TEST(Edges, NamedPipeAsInputGivesTheFilesOfThePlainFile) {
    const std::string input = job_input(400);
    const Reference ref = reference_run(input);
    TempDir td;
    const std::string fifo = td.file("job.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Proc writer = feed(fifo, input);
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
    Proc writer = feed(fds[1], input);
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
        EXPECT_EQ(r.term_signal, 0) << "ended by " << strsignal(r.term_signal);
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
    EXPECT_EQ(r.term_signal, SIGPIPE) << r.exit_code << "\n" << r.err;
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
using testsupport::kSanitized;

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
        // Under an emulator the figure is the emulator's too.
        if (!kSanitized && !testsupport::under_emulator()) {
            EXPECT_LT(m.peak, 4096) << "KiB at the end";
        }
    }
}

// ---------------------------------------------------------------------------
// Outputs the run must not replace: each refusal comes at the OPEN, before
// anything is emptied or written, with a line in plain words before the
// report; the input and the files of an earlier run stay as they were.
// ---------------------------------------------------------------------------
const char kPrompt5[] = " Input threshold of absolute of configuration coefficients, e.g. 0.1\n";
const char kOldNewout[] = " Excited State    1: from the previous run\n";
const char kOldPairs[] = "       1      11      13   0.70642\n";

std::string open_failure(int unit, const std::string &file) {
    return "forrtl: severe (30): open failure, unit " + std::to_string(unit) + ", file " + file +
           "\n";
}

// The console up to the threshold prompt.
const std::string kConsoleHead =
    " Tarvex: Simplify the configuration coefficients in output file of Gaussian CIS/TD task "
    "with IOp(9/40=x)\n Written by the Tarvex authors; contact: the Tarvex project's issue "
    "tracker\n Version 1.0.0, first released 2026-12-22, last updated 2026-12-22\n \n Input "
    "the Gaussian output file that utilized IOp(9/40=x), e.g. C:\\nico.out\n Input threshold "
    "of absolute of configuration coefficients, e.g. 0.1\n";
const std::string kPathPromptHead = kConsoleHead.substr(0, kConsoleHead.rfind(" Input threshold"));

struct SameFileCase {
    const char *name;
    std::function<void(const TempDir &, const std::string &input)> make; // lays out the folder
    std::string typed;      // the path typed at the first prompt
    std::string env;        // a variable for the run, or ""
    int unit;               // the unit whose OPEN is refused
    const char *output;     // its file
    std::string note;       // the line before the report
    const char *input_file; // where the input is kept
};

TEST(Edges, OutputThatIsAFileOfTheRunIsRefused) {
    const std::string input = job_input(3);
    const std::string as_input = " is the input file of this run (unit 10); it is left as it is\n";
    auto plain = [](const char *name) {
        return [name](const TempDir &td, const std::string &in) { td.write(name, in); };
    };
    const SameFileCase cases[] = {
        {"typed as new.out", plain("new.out"), "new.out", "", 11, "new.out",
         "forrtl: new.out" + as_input, "new.out"},
        {"named largest_pair.txt", plain("largest_pair.txt"), "largest_pair.txt", "", 12,
         "largest_pair.txt", "forrtl: largest_pair.txt" + as_input, "largest_pair.txt"},
        {"absolute path", plain("new.out"), "", "", 11, "new.out", "forrtl: new.out" + as_input,
         "new.out"},
        {"hard link named new.out",
         [](const TempDir &td, const std::string &in) {
             td.write("in.out", in);
             ASSERT_EQ(link(td.file("in.out").c_str(), td.file("new.out").c_str()), 0);
         },
         "in.out", "", 11, "new.out", "forrtl: new.out" + as_input, "in.out"},
        {"symbolic link named new.out",
         [](const TempDir &td, const std::string &in) {
             td.write("in.out", in);
             ASSERT_EQ(symlink("in.out", td.file("new.out").c_str()), 0);
         },
         "in.out", "", 11, "new.out", "forrtl: new.out" + as_input, "in.out"},
        {"console output in new.out", plain("in.out"), "in.out", "FOR_PRINT=new.out", 11, "new.out",
         "forrtl: new.out is also the file of unit -1 of this run; it is left as it is\n",
         "in.out"},
    };
    for (const SameFileCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir td;
        const std::string dir = real_path(td.path());
        c.make(td, input);
        // An earlier run's files that the run must not touch either.
        if (!td.exists("new.out")) td.write("new.out", kOldNewout);
        if (!td.exists("largest_pair.txt")) td.write("largest_pair.txt", kOldPairs);
        const std::string before_newout = td.read("new.out");
        const std::string typed = c.typed.empty() ? dir + "/new.out" : c.typed;
        std::vector<std::string> env = {"FOR_DISABLE_STACK_TRACE=1"};
        if (!c.env.empty()) env.push_back(c.env);
        const Result r = run_tool(at(td.path(), env), dialogue(typed, "0.1"));
        EXPECT_EQ(r.exit_code, 30) << r.err;
        // The console text held back from a file that is the console output
        // comes on standard error, before the refusal.
        const std::string held = c.env.empty() ? "" : kConsoleHead;
        EXPECT_EQ(r.err, held + c.note + open_failure(c.unit, dir + "/" + c.output));
        EXPECT_FALSE(has(r.out, kDone)) << r.out;
        EXPECT_TRUE(td.read(c.input_file) == input) << "the input changed";
        if (c.unit == 12 || !c.env.empty()) {
            EXPECT_EQ(td.read("new.out"), before_newout) << "new.out was touched";
        }
        EXPECT_EQ(td.read("largest_pair.txt"), c.unit == 12 ? input : kOldPairs);
    }
}

// The files this run writes besides its outputs (the console output, standard
// output, standard error, the files of FORT0 and FOR_DIAGNOSTIC_LOG_FILE):
// typed as the input, or named new.out, they are refused at the OPEN, and
// the input and an earlier run's files stay byte for byte. The console's
// text held back from such a file comes on standard error; the report is
// kept out of a file it must not touch. Each run is bounded by a timeout:
// the console appended to the input would otherwise be read forever.
TEST(Edges, FileWhereTheRunWritesIsRefusedAsInputOrOutput) {
    const std::string input = job_input(3);
    enum Where { kEnv, kStdoutAppend, kStderrAppend };
    const struct {
        const char *name;
        Where where;
        std::string env_name; // for kEnv
        bool as_input;        // the file is the input (job.log); else new.out
        bool report_shown;    // the refusal's lines reach standard error
        std::string note_tail;
    } cases[] = {
        {"console appended to the input", kStdoutAppend, "", true, true,
         " is also the file of unit -1 of this run; it is left as it is\n"},
        {"FOR_PRINT the input", kEnv, "FOR_PRINT", true, true,
         " is also the file of unit -1 of this run; it is left as it is\n"},
        {"standard error appended to the input", kStderrAppend, "", true, false, ""},
        {"FORT0 the input", kEnv, "FORT0", true, true,
         " is also where the reports of this run go; it is left as it is\n"},
        {"log file the input", kEnv, "FOR_DIAGNOSTIC_LOG_FILE", true, true,
         " is also where the reports of this run go; it is left as it is\n"},
        {"standard error appended to new.out", kStderrAppend, "", false, false, ""},
        {"FORT0 new.out", kEnv, "FORT0", false, true,
         " is also where the reports of this run go; it is left as it is\n"},
        {"log file new.out", kEnv, "FOR_DIAGNOSTIC_LOG_FILE", false, true,
         " is also where the reports of this run go; it is left as it is\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir td;
        const std::string dir = real_path(td.path());
        td.write("job.log", input);
        if (!c.as_input) {
            td.write("new.out", kOldNewout);
            td.write("largest_pair.txt", kOldPairs);
        }
        const std::string target = td.file(c.as_input ? "job.log" : "new.out");
        std::vector<std::string> env = {"FOR_DISABLE_STACK_TRACE=1"};
        if (c.where == kEnv) env.push_back(c.env_name + "=" + target);
        const int fd = c.where == kStdoutAppend ? 1 : c.where == kStderrAppend ? 2 : -1;
        Launch l = at(td.path(), env, -1, -1, [fd, target] {
            if (fd < 0) return;
            const int f = open(target.c_str(), O_WRONLY | O_APPEND);
            if (f >= 0) dup2(f, fd);
        });
        Proc p = start(l);
        const Result r = finish(p, dialogue(td.file("job.log"), "0.1"), {}, false, 20);
        EXPECT_EQ(r.exit_code, 30) << r.err;
        EXPECT_TRUE(td.read("job.log") == input) << "the input changed";
        if (c.as_input) {
            EXPECT_FALSE(td.exists("new.out"));
            EXPECT_FALSE(td.exists("largest_pair.txt"));
        } else {
            EXPECT_EQ(td.read("new.out"), kOldNewout);
            EXPECT_EQ(td.read("largest_pair.txt"), kOldPairs);
        }
        if (!c.report_shown) {
            EXPECT_EQ(r.err, "");
            continue;
        }
        const std::string held =
            c.where == kStdoutAppend || c.env_name == "FOR_PRINT" ? kPathPromptHead : "";
        const std::string name = c.as_input ? "job.log" : "new.out";
        EXPECT_EQ(r.err, held + "forrtl: " + name + c.note_tail +
                             open_failure(c.as_input ? 10 : 11, dir + "/" + name));
    }
}

// A run refused at unit 12 leaves no new.out where there was none.
TEST(Edges, RefusedRunCreatesNoOutputFile) {
    TempDir td;
    const std::string input = job_input(3);
    td.write("largest_pair.txt", input);
    const Result r =
        run_tool(at(td.path(), {"FOR_DISABLE_STACK_TRACE=1"}), dialogue("largest_pair.txt", "0.1"));
    EXPECT_EQ(r.exit_code, 30) << r.err;
    EXPECT_FALSE(td.exists("new.out")) << "a refused run left a new.out";
    EXPECT_TRUE(td.read("largest_pair.txt") == input);
}

// Waits until the child's console pipe holds about 60 000 bytes: the child
// is then blocked in a write, well into its run.
bool console_full(const Proc &p) {
    int pending = 0;
    for (int i = 0; i < 3000 && pending < 60000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ioctl(p.out, FIONREAD, &pending);
    }
    return pending >= 60000;
}

// Two runs in one folder: while the first writes its files, the second (of
// another job) is refused at its first OPEN, and the first goes on to its
// own complete files.
TEST(Edges, SecondRunInTheSameFolderIsRefusedWhileTheFirstWrites) {
    const std::string input = job_input(20000);
    const Reference ref = reference_run(input);
    TempDir td;
    td.write("in.out", input);
    td.write("other.out", job_input(2));
    Proc first = start(at(td.path()));
    const std::string d = dialogue(td.file("in.out"), "0.1");
    ASSERT_EQ(write(first.in, d.data(), d.size()), static_cast<ssize_t>(d.size()));
    ASSERT_TRUE(console_full(first)) << "the first run never filled its console";

    const Result second = run_tool(at(td.path(), {"FOR_DISABLE_STACK_TRACE=1"}),
                                   dialogue(td.file("other.out"), "0.1"));
    EXPECT_EQ(second.exit_code, 30) << second.err;
    EXPECT_EQ(second.err,
              "forrtl: new.out is being written by another process; it is left as it is\n" +
                  open_failure(11, real_path(td.path()) + "/new.out"));
    EXPECT_FALSE(has(second.out, kDone));

    // Compared whole: a listing of the differences of files this long would
    // take the test runner minutes.
    const Result r = finish(first, "");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out == ref.out) << "the first run's console differs";
    EXPECT_TRUE(td.read("new.out") == ref.newout) << "the first run's new.out differs";
    EXPECT_TRUE(td.read("largest_pair.txt") == ref.pairs) << "its largest_pair.txt differs";
}

// largest_pair.txt cannot be replaced while new.out can: the run stops at the
// OPEN of unit 12 and new.out keeps the earlier run's content; without an
// earlier new.out, the run leaves none behind.
TEST(Edges, OutputThatCannotBeReplacedLeavesTheOtherAsItWas) {
    struct Case {
        const char *name;
        bool directory; // largest_pair.txt is a directory, else a read-only file
        int status;
        std::string err_head; // what comes before the report on unit 12
        const char *report;
    };
    const Case cases[] = {
        {"directory", true, 30, "forrtl: Is a directory\n", "open failure"},
        {"read-only file", false, 38,
         "forrtl: largest_pair.txt is read-only; it and every other output of this run are left "
         "as they were\n",
         "error during write"},
    };
    for (const Case &c : cases)
        for (const bool earlier : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (earlier ? ", earlier new.out" : ", no new.out"));
            TempDir td;
            ASSERT_EQ(chmod(td.path().c_str(), earlier ? 0755 : 0777), 0);
            td.write("in.out", job_input(3));
            if (earlier) {
                td.write("new.out", kOldNewout);
                ASSERT_EQ(chmod(td.file("new.out").c_str(), 0666), 0);
            }
            e2e::RunOptions o;
            if (c.directory) {
                ASSERT_EQ(mkdir(td.file("largest_pair.txt").c_str(), 0755), 0);
            } else {
                // Root may write any file: the run is then made as nobody.
                std::string missing;
                if (geteuid() == 0 &&
                    !(missing = e2e::missing_user(testsupport::kNobody, testsupport::kNobody))
                         .empty())
                    GTEST_SKIP() << missing;
                if (geteuid() == 0) o.uid = o.gid = testsupport::kNobody;
                td.write("largest_pair.txt", kOldPairs);
                ASSERT_EQ(chmod(td.file("largest_pair.txt").c_str(), 0444), 0);
            }
            o.cwd = td.path();
            o.input = dialogue(td.file("in.out"), "0.1");
            o.env = {{"FOR_DISABLE_STACK_TRACE", "1"}};
            const e2e::RunResult r = e2e::run(o);
            EXPECT_EQ(r.exit_code, c.status) << r.err;
            EXPECT_EQ(r.err, c.err_head + "forrtl: severe (" + std::to_string(c.status) +
                                 "): " + c.report + ", unit 12, file " + real_path(td.path()) +
                                 "/largest_pair.txt\n");
            if (earlier)
                EXPECT_EQ(td.read("new.out"), kOldNewout);
            else
                EXPECT_FALSE(td.exists("new.out")) << "a refused run left a new.out";
            if (!c.directory) {
                EXPECT_EQ(td.read("largest_pair.txt"), kOldPairs);
            }
        }
}

// new.out a named pipe: the run waits for a reader and hands it every record.
TEST(Edges, NamedPipeAsOutputHandsItsReaderEveryRecord) {
    const std::string input = job_input(400);
    const Reference ref = reference_run(input);
    TempDir td;
    td.write("in.out", input);
    ASSERT_EQ(mkfifo(td.file("new.out").c_str(), 0600), 0);
    testsupport::ChildOptions reading;
    reading.body = [&] {
        const int fd = open(td.file("new.out").c_str(), O_RDONLY);
        if (fd < 0) _exit(2);
        std::string got;
        char buf[4096];
        for (ssize_t k; (k = read(fd, buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<size_t>(k));
        e2e::write_file(td.file("received"), got);
    };
    Proc reader = testsupport::start_child(reading);
    const Result r = run_tool(at(td.path()), dialogue(td.file("in.out"), "0.1"));
    const Result read_end = testsupport::finish_child(reader);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, ref.out);
    EXPECT_TRUE(read_end.exited(0)) << read_end.status;
    EXPECT_EQ(td.read("received"), ref.newout);
    EXPECT_EQ(td.read("largest_pair.txt"), ref.pairs);
}

// Without a reader the run waits at the OPEN of new.out; Ctrl-C ends it with
// its report, not with "Done!".
TEST(Edges, NamedPipeAsOutputWithoutReaderWaitsUntilInterrupted) {
    TempDir td;
    td.write("in.out", job_input(3));
    ASSERT_EQ(mkfifo(td.file("new.out").c_str(), 0600), 0);
    Proc p = start(at(td.path(), {"FOR_DISABLE_STACK_TRACE=1"}));
    bool sent = false;
    const Result r = finish(
        p, dialogue(td.file("in.out"), "0.1"),
        [&](Proc &pr, const std::string &out) {
            if (sent || !has(out, kPrompt5)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill(pr.pid, SIGINT);
            sent = true;
        },
        false, 30);
    ASSERT_TRUE(sent);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, "forrtl: error (69): process interrupted (SIGINT)\n");
    EXPECT_FALSE(has(r.out, kDone)) << r.out;
    EXPECT_FALSE(has(r.out, "Excited State")) << r.out;
}

} // namespace
