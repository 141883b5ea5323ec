// The end-to-end runners on the shared child harness (support/child.h), and
// the program on a pseudo-terminal.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "support/privileges.h"

namespace e2e {

namespace {

// A copy of the built tool in a fresh directory that every user may enter;
// removed when the object goes away.
class SharedCopy {
  public:
    explicit SharedCopy(const std::string &program) : dir_("tarvex-bin", 0755) {
        path_ = dir_.file("tarvex");
        // The copy takes the source's permission bits and throws on failure. The chmod that
        // follows sets 0755 whatever those bits were, so users other than the owner can execute
        // it.
        std::filesystem::copy_file(program, path_);
        ::chmod(path_.c_str(), 0755);
    }
    const std::string &path() const { return path_; }

  private:
    TempDir dir_;
    std::string path_;
};

// The options of the harness for the built tool (or opt.program) run as `opt` says.
testsupport::ChildOptions child_options(const RunOptions &opt) {
    testsupport::ChildOptions c;
    c.argv.push_back(opt.program.empty() ? std::string(TARVEX_BINARY) : opt.program);
    c.argv.insert(c.argv.end(), opt.args.begin(), opt.args.end());
    // Only the built tool may get the wrapper; a program named by the caller is run as it is.
    c.wrapped = opt.program.empty();
    c.cwd = opt.cwd;
    c.env = opt.env;
    // The diagnostics and redirection switches a developer might have set.
    c.unset = {"FOR*", "TBK_*", "TARVEX_PERCENT"};
    // The caller's names are added to the fixed patterns and do not replace them.
    c.unset.insert(c.unset.end(), opt.unset.begin(), opt.unset.end());
    c.input = opt.input;
    c.stdin_from_file = opt.stdin_from_file;
    c.uid = opt.uid;
    c.gid = opt.gid;
    c.timeout_s = opt.timeout_seconds;
    return c;
}

} // namespace

// Walks the steps a terminal needs, in order: open the master, grant, unlock, open the other side.
// The first one that fails gives the returned text. O_NOCTTY keeps the probe from becoming the
// controlling terminal of the test process.
std::string missing_pty() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return std::string("no pseudo-terminal: posix_openpt: ") + std::strerror(errno);
    std::string why;
    const char *name = nullptr;
    if (grantpt(master) != 0 || unlockpt(master) != 0 || !(name = ptsname(master))) {
        why = std::string("no pseudo-terminal: grantpt/unlockpt: ") + std::strerror(errno);
    } else {
        const int slave = ::open(name, O_RDWR | O_NOCTTY);
        if (slave < 0)
            why = std::string("no pseudo-terminal: ") + name + ": " + std::strerror(errno);
        else
            ::close(slave);
    }
    ::close(master);
    return why;
}

// Tries the change of ids in a throwaway child, because the test process could not undo it. The
// child's standard error is the answer: nothing written means that the user can be had.
std::string missing_user(int uid, int gid) {
    testsupport::ChildOptions c;
    c.body = [uid, gid] {
        const char *step = testsupport::drop_privileges(uid, gid);
        // A child that can return to uid 0 has not really dropped its rights, so this success
        // counts as a failure.
        if (!step && setuid(0) == 0) step = "the ids did not stick";
        if (!step) return;
        const std::string msg = std::string(step) + ": " + std::strerror(errno);
        const ssize_t w = ::write(2, msg.data(), msg.size());
        (void)w;
    };
    const std::string msg = testsupport::run_child(c).err;
    if (msg.empty()) return "";
    return "no unprivileged user " + std::to_string(uid) + ":" + std::to_string(gid) +
           " for a child of this process (" + msg + ")";
}

RunResult run(const RunOptions &opt) {
    testsupport::ChildOptions c = child_options(opt);
    // Declared at function scope so that the copy's directory outlives run_child; it is removed
    // only after the child's result is in.
    std::shared_ptr<SharedCopy> copy;
    if (opt.uid >= 0 && opt.program.empty()) {
        copy = std::make_shared<SharedCopy>(TARVEX_BINARY);
        c.argv[0] = copy->path();
    }
    return testsupport::run_child(c);
}

PtySession::PtySession(const RunOptions &opt) {
    const std::string program = opt.program.empty() ? std::string(TARVEX_BINARY) : opt.program;
    std::vector<std::string> envs = testsupport::child_environment(child_options(opt));
    std::vector<char *> envp = testsupport::c_strings(envs);
    std::vector<std::string> argv_s = testsupport::emulator_words(program);
    argv_s.push_back(program);
    for (const auto &a : opt.args)
        argv_s.push_back(a);
    // These arrays point into argv_s and envs, so the words are complete before this call and
    // neither vector may change until the exec.
    std::vector<char *> argv = testsupport::c_strings(argv_s);

    char name[256] = {0};
    struct winsize ws {};
    ws.ws_row = 40;
    ws.ws_col = 132;
    pid_ = forkpty(&master_, name, nullptr, &ws);
    if (pid_ < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
    if (pid_ == 0) {
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0)
            testsupport::child_fail("chdir " + opt.cwd, 127);
        // An exec keeps ignored signals ignored. Without these two lines, a runner that ignores
        // SIGINT or SIGPIPE would pass that on to the program.
        signal(SIGINT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        execvpe(argv[0], argv.data(), envp.data());
        testsupport::child_fail("exec " + program, 127);
    }
    slave_ = name;
}

PtySession::~PtySession() {
    // After wait() has reaped the child, its pid may belong to another process, so ended_ must
    // prevent the kill.
    if (!ended_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        int status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (master_ >= 0) ::close(master_);
}

bool PtySession::pump(int timeout_ms) {
    struct pollfd fd = {master_, POLLIN, 0};
    int rc = poll(&fd, 1, timeout_ms);
    // True means "go on", not "data arrived": an interrupted poll and a timeout both return it.
    // Callers therefore keep their own deadlines.
    if (rc < 0) return errno == EINTR;
    if (rc == 0) return true;
    char buf[4096];
    ssize_t k = ::read(master_, buf, sizeof buf);
    if (k > 0) {
        screen_.append(buf, static_cast<size_t>(k));
        return true;
    }
    // EIO: every descriptor of the terminal's other side has been closed.
    return k < 0 && (errno == EINTR || errno == EAGAIN);
}

// Searches before it looks at the clock, so text already read matches even with a timeout of 0,
// and bytes from the last pump are still searched.
bool PtySession::expect(const std::string &text, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        size_t at = screen_.find(text, matched_);
        if (at != std::string::npos) {
            // The next search starts after this match. With "ok ok" on the screen, the first
            // expect("ok") sets matched_ to 2, the second finds 3 and sets 5, and a third waits
            // for new output.
            matched_ = at + text.size();
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return false;
        // Waits in slices of at most 100 ms: with 250 ms left and a silent child, 100, 100 and
        // then about 50.
        if (!pump(static_cast<int>(left < 100 ? left : 100))) return false;
    }
}

// Leaves matched_ alone, so a later expect can still match text returned here. Ends early if the
// terminal closes, and may overrun `ms` by one 20 ms pump.
std::string PtySession::drain(int ms) {
    const size_t before = screen_.size();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline)
        if (!pump(20)) break;
    return screen_.substr(before);
}

void PtySession::send(const std::string &keys) {
    size_t off = 0;
    while (off < keys.size()) {
        // The terminal may accept only part of the keys, so each write continues from `off`; an
        // interrupted write is repeated from the same place.
        ssize_t w = ::write(master_, keys.data() + off, keys.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        off += static_cast<size_t>(w);
    }
}

// Polls with WNOHANG and reads in between, since a child blocked on a full terminal buffer would
// never end if nobody read it.
bool PtySession::wait(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            ended_ = true;
            // Just one of the two is set: exit_code_ stays -1 after a death by signal,
            // term_signal_ stays 0 after a normal exit.
            if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) term_signal_ = WTERMSIG(status);
            while (pump(50)) {
                // collect what the child wrote just before it ended
                if (std::chrono::steady_clock::now() > deadline) break;
                struct pollfd fd = {master_, POLLIN, 0};
                if (poll(&fd, 1, 0) <= 0) break;
            }
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Also serves as the pause between two checks. Its result is ignored because a closed
        // terminal does not prove that the child has ended.
        pump(20);
    }
}

} // namespace e2e

namespace e2e {

Proc start(const Launch &l) {
    testsupport::ChildOptions c;
    std::shared_ptr<SharedCopy> copy;
    if (l.any_user) copy = std::make_shared<SharedCopy>(TARVEX_BINARY);
    c.argv.push_back(copy ? copy->path() : std::string(TARVEX_BINARY));
    c.wrapped = l.wrapped;
    c.cwd = l.cwd;
    c.unset = {"FOR*", "TBK_*", "TARVEX_PERCENT"};
    for (const std::string &kv : l.env) {
        const size_t eq = kv.find('=');
        // Splits at the first '=': "A=b=c" sets A to "b=c", and a name without '=' gets an empty
        // value.
        c.env.emplace_back(kv.substr(0, eq), eq == std::string::npos ? "" : kv.substr(eq + 1));
    }
    c.closed_fd = l.closed_fd;
    c.fd3 = l.fd3;
    c.body = l.in_child;
    Proc p = testsupport::start_child(c);
    // Hands the copy to the returned Proc. Otherwise its directory would vanish on return, perhaps
    // before the child has reached its exec.
    p.keep = copy;
    return p;
}

Result finish(Proc &p, const std::string &input, const OutputHook &hook, bool keep_stdin_open,
              int timeout_s) {
    p.opt.input = input;
    p.opt.keep_stdin_open = keep_stdin_open;
    p.opt.timeout_s = timeout_s;
    Result r = testsupport::finish_child(p, hook);
    // A non-fatal failure: the caller still gets the result and goes on to its own checks.
    if (r.timed_out) ADD_FAILURE() << "the tool did not end within " << timeout_s << " s";
    return r;
}

namespace {

// In a writer child: `text` into `fd`, or the end with status 1.
void write_all(int fd, const std::string &text) {
    size_t off = 0;
    while (off < text.size()) {
        const ssize_t w = write(fd, text.data() + off, text.size() - off);
        // _exit skips the exit handlers and the stdio buffers inherited from the test process,
        // which would otherwise run or be flushed a second time.
        if (w <= 0) _exit(1);
        off += static_cast<size_t>(w);
    }
}

} // namespace

Proc feed(int fd, const std::string &text) {
    testsupport::ChildOptions c;
    c.body = [fd, text] { write_all(fd, text); };
    return testsupport::start_child(c);
}

Proc feed(const std::string &path, const std::string &text) {
    testsupport::ChildOptions c;
    c.body = [path, text] {
        // Opening a named pipe for writing blocks until a reader opens it. Doing so in the child
        // leaves the test free to start that reader.
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0) _exit(2);
        write_all(fd, text);
    };
    return testsupport::start_child(c);
}

void reap(Proc &writer) {
    // A writer that still waits for its reader is not wanted any more.
    kill(writer.pid, SIGKILL);
    testsupport::finish_child(writer);
}

std::string job_input(size_t states) {
    std::string s = " Entering Gaussian System, Link 0=g16\n SCF Done:  E(RB3LYP) =  -40.5183\n";
    s += " Excitation energies and oscillator strengths:\n\n";
    // The fixed seed makes the text depend on `states` alone, so separate calls with the same
    // count give identical input.
    uint32_t x = 12345;
    char line[128];
    for (size_t i = 1; i <= states; ++i) {
        std::snprintf(line, sizeof line,
                      " Excited State %5zu:      Singlet-A      3.2542 eV  380.99 nm  f=0.0011\n",
                      i);
        s += line;
        for (int k = 0; k < 5; ++k) {
            // Unsigned arithmetic wraps modulo 2^32 by definition. The first step gives
            // 3554416254, hence occ 39, partner 46 and coefficient 0.67786.
            x = x * 1103515245u + 12345u;
            const unsigned occ = (x >> 8) % 200 + 1;
            // occ runs from 1 to 200 and the digits from 00001 to 99999, so no coefficient is
            // zero. The lowest bit of x flips at each step, so the signs alternate, also across
            // states.
            std::snprintf(line, sizeof line, "%7u -> %-7u %10s0.%05u\n", occ, occ + 7,
                          (x & 1) ? "-" : "", (x >> 12) % 99999 + 1);
            s += line;
        }
        s += "\n";
    }
    return s + " Normal termination of Gaussian 16\n";
}

} // namespace e2e
