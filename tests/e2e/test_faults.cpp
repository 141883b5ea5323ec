// Fault injection on the whole tool. The fault table (fault: how it is made
// -> report and status; what the files hold):
//   full file system: a 64 KiB tmpfs as working directory -> severe (38) on
//     unit 11 or 12, status 38; every earlier record intact
//   full console: FOR_PRINT=/dev/full -> severe (38) on unit -1; no file made
//   SIGINT, SIGTERM in the filter: kill() once headers are on the console ->
//     error (69) or (78), status 1; complete records, every unit closed but
//     the one the interrupted statement holds
//   SIGINT, SIGTERM at any moment after start-up -> the same report and status
//   SIGKILL at random moments -> every record present is complete
//   input that grows while it is read -> status 0; the output of what was read
//   a path naming a directory -> severe (30), status 30; no file made
//   lines with NUL bytes, invalid UTF-8, 1 MB -> status 0; as for plain lines
//   a threshold line of 100 000 characters -> 0, 59 or 64 by what it holds
#include <fcntl.h>
#include <gtest/gtest.h>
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
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "e2e_support.h"

extern char **environ;

namespace {

using e2e::finish;
using e2e::Proc;
using e2e::Result;
using e2e::TempDir;

const char kPrompt5[] = " Input threshold of absolute of configuration coefficients, e.g. 0.1\n";

// ---------------------------------------------------------------------------
// Inputs and the files the tool must make of them.
// ---------------------------------------------------------------------------
struct Job {
    std::string input;  // the Gaussian output file
    std::string newout; // expected "new.out"
    std::string pairs;  // expected "largest_pair.txt"
    size_t states = 0;
};

std::string trim_blanks(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}
// What the tool sees of a line: its first 200 characters, blank-padded.
std::string seen(const std::string &line) {
    return trim_blanks(line.substr(0, 200));
}

class Generator {
  public:
    Generator(double thresh, uint32_t seed) : thresh_(thresh), rng_(seed) {}

    // A line outside any state: skipped by the filter.
    void text(const std::string &line) { job_.input += line + "\n"; }
    void marker() { text(" Excitation energies and oscillator strengths:"); }

    // A state header (the usual text between `header_head` and
    // `header_tail`), then `n` coefficient lines (each followed by `tail`),
    // then the empty line that ends the block.
    void state(int n, const std::string &header_tail = "", const std::string &tail = "",
               const std::string &header_head = "") {
        ++job_.states;
        char h[128];
        std::snprintf(h, sizeof h,
                      " Excited State %5zu:      Singlet-A      3.2542 eV  380.99 nm  f=0.0011",
                      job_.states);
        const std::string header = header_head + h + header_tail;
        job_.input += header + "\n";
        job_.newout += seen(header) + "\n";
        double cmax = 0.0;
        for (int i = 0; i < n; ++i) {
            const int occ = static_cast<int>(rng_() % 200) + 1;
            const int unocc = occ + static_cast<int>(rng_() % 300) + 1;
            const long scaled = static_cast<long>(rng_() % 99999) + 1; // never 0
            const bool neg = rng_() % 2;
            char c[32];
            std::snprintf(c, sizeof c, "%s0.%05ld", neg ? "-" : "", scaled);
            char l[96];
            std::snprintf(l, sizeof l, "%7d -> %-7d %10s", occ, unocc, c);
            const std::string line = l + tail;
            job_.input += line + "\n";
            const double v = std::strtod(c, nullptr);
            if (std::fabs(v) >= thresh_) job_.newout += " " + seen(line) + "\n";
            if (std::fabs(v) > std::fabs(cmax)) {
                cmax = v;
                iocc_ = occ;
                iunocc_ = unocc;
            }
        }
        job_.input += "\n";
        job_.newout += " \n";
        char p[64];
        std::snprintf(p, sizeof p, "%8zu%8d%8d%10.5f\n", job_.states, iocc_, iunocc_, cmax);
        job_.pairs += p;
    }
    const Job &job() const { return job_; }

  private:
    double thresh_;
    std::mt19937 rng_;
    int iocc_ = 0, iunocc_ = 0;
    Job job_;
};

// A job of `states` states with 5 coefficient lines each, between the usual
// lines of a real output file.
Job standard_job(size_t states, double thresh, uint32_t seed) {
    Generator g(thresh, seed);
    g.text(" Entering Gaussian System, Link 0=g16");
    g.text(" SCF Done:  E(RB3LYP) =  -40.5183");
    g.marker();
    g.text("");
    for (size_t i = 0; i < states; ++i)
        g.state(5);
    g.text(
        " SavETr:  write IOETrn=   770 NScale= 10 NData=  16 NLR=1 NState=    3 LETran=      64.");
    g.text(" Normal termination of Gaussian 16");
    return g.job();
}

// ---------------------------------------------------------------------------
// Running the tool as a child whose pid the test holds.
// ---------------------------------------------------------------------------
// The tool, behind TARVEX_E2E_WRAPPER when that is set, in `cwd` with `env`
// added. `in_child` runs in the child before the exec (it may fork and keep
// the parent side).
Proc start(const std::string &cwd, std::vector<std::string> env,
           std::function<void()> in_child = {}) {
    e2e::Launch l;
    l.cwd = cwd;
    l.env = std::move(env);
    l.in_child = std::move(in_child);
    l.wrapped = true;
    return e2e::start(l);
}

Result run_tool(const std::string &cwd, const std::string &dialogue,
                const std::vector<std::string> &env = {}) {
    Proc p = start(cwd, env);
    return finish(p, dialogue);
}

std::string dialogue(const std::string &path, const std::string &thresh) {
    return path + "\n" + thresh + "\n\n";
}

// ---------------------------------------------------------------------------
// What the files must hold.
// ---------------------------------------------------------------------------
std::vector<std::string> complete_lines(const std::string &s) {
    std::vector<std::string> v;
    size_t p = 0, lf;
    while ((lf = s.find('\n', p)) != std::string::npos) {
        v.push_back(s.substr(p, lf - p));
        p = lf + 1;
    }
    return v;
}

// The console lines of the filtering phase that have been written so far.
std::vector<std::string> block_lines(const std::string &console) {
    const size_t at = console.find(kPrompt5);
    if (at == std::string::npos) return {};
    std::vector<std::string> v = complete_lines(console.substr(at + sizeof kPrompt5 - 1));
    // The closing texts are not part of the blocks.
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i].rfind(" Done! Simplified file", 0) == 0) {
            v.resize(i);
            break;
        }
    return v;
}

size_t count_records(const std::string &s) {
    return complete_lines(s).size();
}

// `got` is a beginning of `want` made of whole records. With `killed`, the
// process died of SIGKILL: the kernel stops a write to a file at a page
// boundary when a fatal signal is pending, so the one write of the last
// record may have been cut there, and only there.
::testing::AssertionResult whole_record_prefix(const std::string &got, const std::string &want,
                                               const char *name, bool killed = false) {
    if (want.compare(0, got.size(), got) != 0 || got.size() > want.size())
        return ::testing::AssertionFailure()
               << name << " is not a beginning of the expected file (" << got.size() << " bytes)";
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (!got.empty() && got.back() != '\n' && !(killed && got.size() % page == 0))
        return ::testing::AssertionFailure()
               << name << " ends inside a record (" << got.size() << " bytes)";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult prefix(const std::string &got, const std::string &want,
                                  const char *name) {
    if (got.size() > want.size() || want.compare(0, got.size(), got) != 0)
        return ::testing::AssertionFailure() << name << " is not a beginning of the expected file";
    return ::testing::AssertionSuccess();
}

bool has(const std::string &hay, const std::string &needle) {
    return hay.find(needle) != std::string::npos;
}

// Counts the state headers on the console as it grows.
struct HeaderCount {
    size_t pos = 0, n = 0;
    size_t operator()(const std::string &out) {
        for (size_t at; (at = out.find(" Excited State", pos)) != std::string::npos; pos = at + 1)
            ++n;
        if (out.size() > pos + 14) pos = out.size() - 14;
        return n;
    }
};

size_t count_of(const std::vector<std::string> &v, const std::string &s) {
    size_t n = 0;
    for (const auto &x : v)
        n += x == s;
    return n;
}

// Input sizes: a child under a wrapper (valgrind) runs far slower.
size_t big_states() {
    return e2e::wrapper_set() ? 3000 : 60000;
}

// ---------------------------------------------------------------------------
// Full file system.
// ---------------------------------------------------------------------------
void copy_file(const std::string &from, const std::string &to) {
    const int in = open(from.c_str(), O_RDONLY);
    if (in < 0) return;
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char buf[65536];
    ssize_t n;
    while ((n = read(in, buf, sizeof buf)) > 0)
        if (write(out, buf, static_cast<size_t>(n)) != n) break;
    close(in);
    close(out);
}

constexpr int kNoMount = 200; // the child could not make its file system

TEST(Faults, FullFileSystemEndsWithError38AndKeepsEarlierRecords) {
    TempDir td;
    const Job job = standard_job(1500, 0.0, 11); // new.out far above 64 KiB
    td.write("in.out", job.input);
    const std::string mnt = td.file("full"), keep = td.file("keep");
    mkdir(mnt.c_str(), 0755);
    mkdir(keep.c_str(), 0755);

    // The child makes a private mount namespace with a 64 KiB tmpfs as the
    // working directory; its own child runs the tool, and it copies the
    // files out before the file system goes away with it.
    // A step the machine does not allow says so on standard error.
    auto no_mount = [](const char *step) {
        const std::string msg = std::string(step) + ": " + std::strerror(errno) + "\n";
        ssize_t w = write(2, msg.data(), msg.size());
        (void)w;
        _exit(kNoMount);
    };
    auto in_child = [&] {
        if (unshare(CLONE_NEWNS) != 0) no_mount("unshare(CLONE_NEWNS)");
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            no_mount("making / private");
        if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) no_mount("mounting a tmpfs");
        if (chdir(mnt.c_str()) != 0) no_mount("chdir to the tmpfs");
        const pid_t tool = fork();
        if (tool == 0) return; // goes on to the exec
        int status = 0;
        while (waitpid(tool, &status, 0) < 0 && errno == EINTR) {
        }
        copy_file(mnt + "/new.out", keep + "/new.out");
        copy_file(mnt + "/largest_pair.txt", keep + "/largest_pair.txt");
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    };
    Proc p = start(td.path(), {}, in_child);
    const Result r = finish(p, dialogue(td.file("in.out"), "0"));
    if (r.exit_code == kNoMount)
        GTEST_SKIP() << "no private mount namespace with a tmpfs here: " << r.err;

    EXPECT_EQ(r.exit_code, 38) << r.err;
    EXPECT_TRUE(has(r.err, "forrtl: No space left on device\n")) << r.err;
    EXPECT_TRUE(
        has(r.err, "forrtl: severe (38): error during write, unit 11, file " + mnt + "/new.out") ||
        has(r.err,
            "forrtl: severe (38): error during write, unit 12, file " + mnt + "/largest_pair.txt"))
        << r.err;
    const std::string newout = e2e::read_file(keep + "/new.out");
    const std::string pairs = e2e::read_file(keep + "/largest_pair.txt");
    // The record that did not fit may have left a piece; everything before it is whole.
    EXPECT_TRUE(prefix(newout, job.newout, "new.out"));
    EXPECT_TRUE(prefix(pairs, job.pairs, "largest_pair.txt"));
    const std::vector<std::string> shown = block_lines(r.out);
    ASSERT_FALSE(shown.empty());
    EXPECT_GE(count_records(newout) + 1, shown.size())
        << "records shown on the console are missing";
    EXPECT_GE(count_records(pairs) + 1, count_of(shown, " "));
    EXPECT_LT(newout.size() + pairs.size(), 70000u);
}

TEST(Faults, FullConsoleEndsWithError38BeforeAnyFile) {
    TempDir td;
    const Job job = standard_job(3, 0.1, 12);
    td.write("in.out", job.input);
    const Result r =
        run_tool(td.path(), dialogue(td.file("in.out"), "0.1"), {"FOR_PRINT=/dev/full"});
    EXPECT_EQ(r.exit_code, 38) << r.err;
    EXPECT_TRUE(has(r.err, "forrtl: No space left on device\n"
                           "forrtl: severe (38): error during write, unit -1, file /dev/full\n"))
        << r.err;
    EXPECT_FALSE(td.exists("new.out"));
    EXPECT_FALSE(td.exists("largest_pair.txt"));
}

// ---------------------------------------------------------------------------
// Signals while the filter runs.
// ---------------------------------------------------------------------------
struct SignalCase {
    int sig;
    const char *report;
    bool buffered; // FORT_BUFFERED: records reach the files only when a unit is closed
    bool stall;    // stop reading the console first, so the signal meets a blocked write
    bool twice;    // a second signal while the first is being reported: dropped
};

void PrintTo(const SignalCase &c, std::ostream *os) {
    *os << strsignal(c.sig) << (c.buffered ? ", buffered" : "")
        << (c.stall ? ", blocked write" : "") << (c.twice ? ", twice" : "");
}

const char kSigintReport[] = "forrtl: error (69): process interrupted (SIGINT)";
const char kSigtermReport[] = "forrtl: error (78): process killed (SIGTERM)";

class SignalDuringFilter : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalDuringFilter, ReportsEndsWithStatus1AndClosesTheUnits) {
    const SignalCase c = GetParam();
    TempDir td;
    const Job job = standard_job(big_states(), 0.0, 21);
    td.write("in.out", job.input);
    std::vector<std::string> env;
    if (c.buffered) env.push_back("FORT_BUFFERED=yes");
    Proc p = start(td.path(), env);
    std::mt19937 rng(static_cast<uint32_t>(c.sig * 7 + c.buffered * 3 + c.stall + c.twice * 5));
    const size_t after = 20 + rng() % 200; // headers on the console before the signal
    bool sent = false;
    HeaderCount headers;
    const Result r =
        finish(p, dialogue(td.file("in.out"), "0"), [&](Proc &pr, const std::string &out) {
            if (sent || headers(out) < after) return;
            if (c.stall) std::this_thread::sleep_for(std::chrono::milliseconds(30));
            kill(pr.pid, c.sig);
            if (c.twice) {
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                kill(pr.pid, c.sig);
            }
            sent = true;
        });
    ASSERT_TRUE(sent) << "the run ended before the signal";
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(has(r.err, std::string(c.report) + "\n")) << r.err;
    size_t reports = 0;
    for (size_t at = 0; (at = r.err.find("forrtl: error (", at)) != std::string::npos; ++at)
        ++reports;
    EXPECT_EQ(reports, 1u) << r.err;

    const std::string newout = td.read("new.out"), pairs = td.read("largest_pair.txt");
    EXPECT_TRUE(whole_record_prefix(newout, job.newout, "new.out"));
    EXPECT_TRUE(whole_record_prefix(pairs, job.pairs, "largest_pair.txt"));
    // Each line reaches the console just before its copy in new.out, and a
    // block's pair record follows its separator.
    const std::vector<std::string> shown = block_lines(r.out);
    const size_t blocks = count_of(shown, " ");
    const bool newout_whole = count_records(newout) + 1 >= shown.size();
    const bool pairs_whole = count_records(pairs) + 1 >= blocks;
    EXPECT_LE(count_records(newout), shown.size());
    EXPECT_LE(count_records(pairs), blocks);
    if (c.buffered) {
        // Only the unit of the interrupted statement may keep its records back.
        EXPECT_TRUE(newout_whole || pairs_whole)
            << "neither output unit was closed: " << count_records(newout) << " of " << shown.size()
            << " lines, " << count_records(pairs) << " of " << blocks << " pairs";
    } else {
        EXPECT_TRUE(newout_whole) << count_records(newout) << " of " << shown.size();
        EXPECT_TRUE(pairs_whole) << count_records(pairs) << " of " << blocks;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, SignalDuringFilter,
                         ::testing::Values(SignalCase{SIGINT, kSigintReport, false, false, false},
                                           SignalCase{SIGINT, kSigintReport, false, true, false},
                                           SignalCase{SIGINT, kSigintReport, true, false, false},
                                           SignalCase{SIGINT, kSigintReport, false, false, true},
                                           SignalCase{SIGTERM, kSigtermReport, false, false, false},
                                           SignalCase{SIGTERM, kSigtermReport, false, true, false},
                                           SignalCase{SIGTERM, kSigtermReport, true, true, false},
                                           SignalCase{SIGTERM, kSigtermReport, true, false, true}),
                         [](const auto &tp) {
                             const SignalCase &c = tp.param;
                             return std::string(c.sig == SIGINT ? "Sigint" : "Sigterm") +
                                    (c.buffered ? "Buffered" : "") +
                                    (c.stall ? "BlockedWrite" : "") + (c.twice ? "Twice" : "");
                         });

// SIGINT and SIGTERM at any moment after start-up: in the dialogue, while
// the files are opened (the handler must not run inside the allocator), in
// the filter, while closing and in the final wait.
TEST(Faults, SignalsAtRandomMomentsEndWithTheReport) {
    TempDir td;
    const Job job = standard_job(300, 0.0, 35);
    td.write("in.out", job.input);
    std::mt19937 rng(35);
    for (int round = 0; round < 40; ++round) {
        const int sig = round % 2 ? SIGTERM : SIGINT;
        const int delay_us = static_cast<int>(rng() % 8000);
        Proc p = start(td.path(), {});
        bool sent = false;
        // The final ENTER never comes, so the run cannot end before the signal.
        const Result r = finish(
            p, td.file("in.out") + "\n0\n",
            [&](Proc &pr, const std::string &out) {
                if (sent || out.empty()) return; // the handler is in place once the banner is out
                std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
                kill(pr.pid, sig);
                sent = true;
            },
            true);
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(delay_us) + " us");
        EXPECT_EQ(r.term_signal, 0) << r.err;
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_TRUE(has(r.err, sig == SIGINT ? kSigintReport : kSigtermReport)) << r.err;
        EXPECT_TRUE(whole_record_prefix(td.read("new.out"), job.newout, "new.out"));
        EXPECT_TRUE(
            whole_record_prefix(td.read("largest_pair.txt"), job.pairs, "largest_pair.txt"));
    }
}

TEST(Faults, SigkillAtRandomMomentsLeavesOnlyCompleteRecords) {
    TempDir td;
    const Job job = standard_job(big_states(), 0.0, 31);
    td.write("in.out", job.input);
    std::mt19937 rng(31);
    for (int round = 0; round < 8; ++round) {
        const size_t after = round < 2 ? static_cast<size_t>(round) : rng() % (job.states / 2);
        const int delay_us = static_cast<int>(rng() % 3000);
        Proc p = start(td.path(), {});
        bool sent = false;
        HeaderCount headers;
        const Result r =
            finish(p, dialogue(td.file("in.out"), "0"), [&](Proc &pr, const std::string &out) {
                if (sent || headers(out) < after) return;
                std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
                kill(pr.pid, SIGKILL);
                sent = true;
            });
        SCOPED_TRACE("round " + std::to_string(round) + " after " + std::to_string(after) +
                     " headers");
        EXPECT_TRUE(r.term_signal == SIGKILL || r.exit_code == 0) << r.err;
        const bool killed = r.term_signal == SIGKILL;
        EXPECT_TRUE(whole_record_prefix(td.read("new.out"), job.newout, "new.out", killed));
        EXPECT_TRUE(whole_record_prefix(td.read("largest_pair.txt"), job.pairs, "largest_pair.txt",
                                        killed));
    }
}

// ---------------------------------------------------------------------------
// An input file that grows while it is read.
// ---------------------------------------------------------------------------
void append_file(const std::string &path, const std::string &text) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

// The tool is held back by a full console pipe well before the end of the
// file; what is appended meanwhile, even the rest of a cut line, is read.
TEST(Faults, InputThatGrowsWhileHeldBackIsReadToItsNewEnd) {
    TempDir td;
    const Job job = standard_job(4000, 0.0, 41);
    const size_t cut = job.input.size() / 2 + 7; // inside a line
    td.write("in.out", job.input.substr(0, cut));
    Proc p = start(td.path(), {});
    const std::string d = dialogue(td.file("in.out"), "0");
    ASSERT_EQ(write(p.in, d.data(), d.size()), static_cast<ssize_t>(d.size()));
    close(p.in);
    p.in = -1;
    // Wait until the console pipe is full: the tool is then blocked in a write.
    int pending = 0;
    for (int i = 0; i < 3000 && pending < 60000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ioctl(p.out, FIONREAD, &pending);
    }
    EXPECT_GE(pending, 60000) << "the tool never filled its console";
    append_file(td.file("in.out"), job.input.substr(cut));
    const Result r = finish(p, "");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(td.read("new.out"), job.newout);
    EXPECT_EQ(td.read("largest_pair.txt"), job.pairs);
}

// Whole blocks appended by a writer while the tool reads: the tool ends at a
// block boundary with the records of the blocks it saw.
TEST(Faults, InputThatGrowsByBlocksGivesABeginningOfTheFinalOutput) {
    TempDir td;
    const Job job = standard_job(3000, 0.0, 42);
    // The file starts with the section and the first state's block.
    const size_t first_end = job.input.find("\n\n", job.input.find(" Excited State")) + 2;
    td.write("in.out", job.input.substr(0, first_end));
    Proc p = start(td.path(), {});
    std::thread writer([&] {
        size_t at = first_end;
        while (at < job.input.size()) {
            size_t next = job.input.find("\n\n", at);
            next = next == std::string::npos ? job.input.size() : next + 2;
            append_file(td.file("in.out"), job.input.substr(at, next - at));
            at = next;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const Result r = finish(p, dialogue(td.file("in.out"), "0"));
    writer.join();
    EXPECT_EQ(r.term_signal, 0);
    const std::string newout = td.read("new.out"), pairs = td.read("largest_pair.txt");
    EXPECT_TRUE(whole_record_prefix(newout, job.newout, "new.out"));
    EXPECT_TRUE(whole_record_prefix(pairs, job.pairs, "largest_pair.txt"));
    if (r.exit_code == 0) {
        EXPECT_EQ(count_of(complete_lines(newout), " "), count_records(pairs));
        EXPECT_GE(count_records(pairs), 1u);
    } else {
        // A block seen only in part ends the run at its missing end.
        EXPECT_EQ(r.exit_code, 24) << r.err;
    }
}

// ---------------------------------------------------------------------------
// Inputs a user may give by mistake.
// ---------------------------------------------------------------------------
TEST(Faults, PathNamingADirectoryIsAnOpenFailure) {
    TempDir td;
    mkdir(td.file("adir").c_str(), 0755);
    const std::pair<std::string, std::string> paths[] = {
        {td.file("adir"), td.file("adir")},
        {"  " + td.file("adir") + "/  ", td.file("adir")},
        {"adir", td.file("adir")},
        {td.path(), td.path()},
    };
    for (const auto &[path, named] : paths) {
        const Result r = run_tool(td.path(), dialogue(path, "0.1"));
        EXPECT_EQ(r.exit_code, 30) << path << "\n" << r.err;
        EXPECT_TRUE(
            has(r.err, "forrtl: Is a directory\nforrtl: severe (30): open failure, unit 10, file " +
                           named))
            << r.err;
        EXPECT_FALSE(has(r.out, kPrompt5)) << "the threshold was asked for";
    }
    EXPECT_FALSE(td.exists("new.out"));
}

TEST(Faults, LinesWithNulInvalidUtf8AndOneMegabyteAreTakenAsTheyAre) {
    const std::string nul("\0\0x\0", 4);
    const std::string bad_utf8 = "\xff\xfe\xc3\x28\xe2\x82\xf0\x90\x80";
    const std::string mega(1 << 20, 'M');
    Generator g(0.3, 51);
    g.text(" Entering Gaussian System" + nul + bad_utf8);
    g.text(mega);
    g.marker();
    g.text(nul + mega);
    g.state(4);
    g.state(4, "  " + nul + bad_utf8);                    // in a header
    g.state(4, "", "  " + nul + bad_utf8);                // after coefficients
    g.state(3, "", "", bad_utf8 + std::string(120, 'z')); // before the header text
    g.state(3, "  " + mega);                              // a header of 1 MB
    g.state(3, "", std::string(200, ' ') + mega);         // coefficient lines of 1 MB
    g.text(mega);
    g.text(std::string(190, 'q') + " Excited State"); // the header text beyond 200
    g.state(2);
    TempDir td;
    td.write("in.out", g.job().input);
    const Result r = run_tool(td.path(), dialogue(td.file("in.out"), "0.3"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(td.read("new.out"), g.job().newout);
    EXPECT_EQ(td.read("largest_pair.txt"), g.job().pairs);
}

struct ThresholdCase {
    const char *name;
    std::string line; // the threshold line of the dialogue
    int status;
    double thresh; // the threshold it means, when the run goes on
    const char *report;
};

TEST(Faults, ThresholdLineOf100000Characters) {
    const ThresholdCase cases[] = {
        {"value then blanks", "0.1" + std::string(99997, ' '), 0, 0.1, ""},
        {"blanks then value", std::string(99997, ' ') + "0.5", 0, 0.5, ""},
        {"tiny value", "0." + std::string(99997, '0') + "1", 0, 0.0, ""},
        {"long mantissa", "0." + std::string(99997, '3') + "3", 0, 1.0 / 3.0, ""},
        {"huge value", "1" + std::string(99999, '0'), 64, 0,
         "forrtl: severe (64): input conversion error, unit -4"},
        {"letters", std::string(100000, 'x'), 59, 0,
         "forrtl: severe (59): list-directed I/O syntax error, unit -4"},
    };
    for (const ThresholdCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.line.size(), 100000u);
        TempDir td;
        Generator g(c.thresh, 61);
        g.marker();
        for (int i = 0; i < 20; ++i)
            g.state(5);
        td.write("in.out", g.job().input);
        const Result r = run_tool(td.path(), dialogue(td.file("in.out"), c.line));
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(td.read("new.out"), g.job().newout);
            EXPECT_EQ(td.read("largest_pair.txt"), g.job().pairs);
        } else {
            EXPECT_TRUE(has(r.err, c.report)) << r.err;
            EXPECT_FALSE(td.exists("new.out"));
        }
    }
}

} // namespace
