// Child-process runner for the end-to-end tests.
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
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "support/privileges.h"

extern char **environ;

namespace e2e {

namespace {

// Environment: the parent's, minus the diagnostics and redirection switches a
// developer might have set, plus the requested ones.
std::vector<std::string> child_env(const RunOptions &opt) {
    std::vector<std::string> envs;
    for (char **e = environ; *e; ++e) {
        std::string kv(*e);
        std::string key = kv.substr(0, kv.find('='));
        if (key.rfind("FOR", 0) == 0 || key.rfind("TBK_", 0) == 0) continue;
        bool drop = false;
        for (const auto &u : opt.unset)
            drop = drop || key == u;
        for (const auto &p : opt.env)
            drop = drop || key == p.first;
        if (!drop) envs.push_back(kv);
    }
    for (const auto &p : opt.env)
        envs.push_back(p.first + "=" + p.second);
    return envs;
}

// In a child between fork and exec: says on standard error which step failed
// and why, then ends with `status`.
[[noreturn]] void child_fail(const std::string &step, int status) {
    const std::string msg = "e2e child: " + step + ": " + std::strerror(errno) + "\n";
    ssize_t w = ::write(2, msg.data(), msg.size());
    (void)w;
    _exit(status);
}

// A copy of the built tool in a fresh directory that every user may enter;
// removed when the object goes away.
class SharedCopy {
  public:
    explicit SharedCopy(const std::string &program) : dir_("tarvex-bin", 0755) {
        path_ = dir_.file("tarvex");
        std::filesystem::copy_file(program, path_);
        ::chmod(path_.c_str(), 0755);
    }
    const std::string &path() const { return path_; }

  private:
    TempDir dir_;
    std::string path_;
};

// TARVEX_E2E_WRAPPER, a command line such as a valgrind call, goes in front
// of the built tool (not in front of other programs).
std::vector<std::string> wrapper_words(bool applies) {
    std::vector<std::string> words;
    const char *w = std::getenv("TARVEX_E2E_WRAPPER");
    if (!applies || !w) return words;
    std::istringstream in(w);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

std::vector<char *> pointers(std::vector<std::string> &strings) {
    std::vector<char *> ptrs;
    for (auto &s : strings)
        ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
    return ptrs;
}

} // namespace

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

std::string missing_user(int uid, int gid) {
    int p[2];
    if (pipe(p) != 0) return std::string("pipe: ") + std::strerror(errno);
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(p[0]);
        const char *step = testsupport::drop_privileges(uid, gid);
        if (!step && setuid(0) == 0) step = "the ids did not stick";
        if (step) {
            const std::string msg = std::string(step) + ": " + std::strerror(errno);
            ssize_t w = ::write(p[1], msg.data(), msg.size());
            (void)w;
        }
        _exit(0);
    }
    ::close(p[1]);
    std::string msg;
    char buf[256];
    for (ssize_t k; (k = ::read(p[0], buf, sizeof buf)) > 0;)
        msg.append(buf, static_cast<size_t>(k));
    ::close(p[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (msg.empty()) return "";
    return "no unprivileged user " + std::to_string(uid) + ":" + std::to_string(gid) +
           " for a child of this process (" + msg + ")";
}

RunResult run(const RunOptions &opt) {
    RunResult r;
    std::unique_ptr<SharedCopy> copy;
    if (opt.uid >= 0 && opt.program.empty()) copy = std::make_unique<SharedCopy>(TARVEX_BINARY);
    const std::string program = copy                  ? copy->path()
                                : opt.program.empty() ? std::string(TARVEX_BINARY)
                                                      : opt.program;

    std::vector<std::string> envs = child_env(opt);
    std::vector<char *> envp = pointers(envs);
    std::vector<std::string> argv_s = wrapper_words(opt.program.empty());
    argv_s.push_back(program);
    for (const auto &a : opt.args)
        argv_s.push_back(a);
    std::vector<char *> argv = pointers(argv_s);

    int in_pipe[2] = {-1, -1}, out_pipe[2], err_pipe[2];
    std::string in_file;
    if (opt.stdin_from_file) {
        char tmpl[] = "/tmp/tarvex-stdin-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        ssize_t w = ::write(fd, opt.input.data(), opt.input.size());
        (void)w;
        ::close(fd);
        in_file = tmpl;
    } else if (pipe(in_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");

    pid_t pid = fork();
    if (pid == 0) {
        if (opt.stdin_from_file) {
            int fd = ::open(in_file.c_str(), O_RDONLY);
            dup2(fd, 0);
            ::close(fd);
        } else {
            dup2(in_pipe[0], 0);
            ::close(in_pipe[0]);
            ::close(in_pipe[1]);
        }
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        ::close(err_pipe[0]);
        ::close(err_pipe[1]);
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) child_fail("chdir " + opt.cwd, 127);
        if (const char *step = testsupport::drop_privileges(opt.uid, opt.gid))
            child_fail(step, 126);
        signal(SIGPIPE, SIG_DFL);
        execvpe(argv_s[0].c_str(), argv.data(), envp.data());
        child_fail("exec " + argv_s[0], 127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    size_t in_off = 0;
    if (!opt.stdin_from_file) {
        ::close(in_pipe[0]);
        if (opt.input.empty()) {
            ::close(in_pipe[1]);
            in_pipe[1] = -1;
        } else {
            fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
        }
    }
    signal(SIGPIPE, SIG_IGN);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opt.timeout_seconds);
    bool out_open = true, err_open = true;
    char buf[65536];
    while (out_open || err_open) {
        struct pollfd fds[3];
        int n = 0;
        int iout = -1, ierr = -1, iin = -1;
        if (out_open) fds[iout = n++] = {out_pipe[0], POLLIN, 0};
        if (err_open) fds[ierr = n++] = {err_pipe[0], POLLIN, 0};
        if (in_pipe[1] >= 0) fds[iin = n++] = {in_pipe[1], POLLOUT, 0};
        int rc = poll(fds, static_cast<nfds_t>(n), 200);
        if (rc < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        if (iin >= 0 && (fds[iin].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = ::write(in_pipe[1], opt.input.data() + in_off, opt.input.size() - in_off);
            if (w > 0) in_off += static_cast<size_t>(w);
            if (w < 0 && errno != EAGAIN) in_off = opt.input.size();
            if (in_off >= opt.input.size()) {
                ::close(in_pipe[1]);
                in_pipe[1] = -1;
            }
        }
        if (iout >= 0 && (fds[iout].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t k = ::read(out_pipe[0], buf, sizeof buf);
            if (k > 0)
                r.out.append(buf, static_cast<size_t>(k));
            else
                out_open = false;
        }
        if (ierr >= 0 && (fds[ierr].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t k = ::read(err_pipe[0], buf, sizeof buf);
            if (k > 0)
                r.err.append(buf, static_cast<size_t>(k));
            else
                err_open = false;
        }
    }
    if (in_pipe[1] >= 0) ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.term_signal = WTERMSIG(status);
    if (!in_file.empty()) unlink(in_file.c_str());
    return r;
}

PtySession::PtySession(const RunOptions &opt) {
    const std::string program = opt.program.empty() ? std::string(TARVEX_BINARY) : opt.program;
    std::vector<std::string> envs = child_env(opt);
    std::vector<char *> envp = pointers(envs);
    std::vector<std::string> argv_s{program};
    for (const auto &a : opt.args)
        argv_s.push_back(a);
    std::vector<char *> argv = pointers(argv_s);

    char name[256] = {0};
    struct winsize ws {};
    ws.ws_row = 40;
    ws.ws_col = 132;
    pid_ = forkpty(&master_, name, nullptr, &ws);
    if (pid_ < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
    if (pid_ == 0) {
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) child_fail("chdir " + opt.cwd, 127);
        signal(SIGINT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        execve(program.c_str(), argv.data(), envp.data());
        child_fail("exec " + program, 127);
    }
    slave_ = name;
}

PtySession::~PtySession() {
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

bool PtySession::expect(const std::string &text, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        size_t at = screen_.find(text, matched_);
        if (at != std::string::npos) {
            matched_ = at + text.size();
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return false;
        if (!pump(static_cast<int>(left < 100 ? left : 100))) return false;
    }
}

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
        ssize_t w = ::write(master_, keys.data() + off, keys.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        off += static_cast<size_t>(w);
    }
}

bool PtySession::wait(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            ended_ = true;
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
        pump(20);
    }
}

} // namespace e2e

namespace e2e {

bool wrapper_set() {
    return std::getenv("TARVEX_E2E_WRAPPER") != nullptr;
}

Proc start(const Launch &l) {
    // A test process started without standard streams would hand one of the
    // pipes below descriptor 0, 1 or 2, which the child's set-up overwrites.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1) ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    RunOptions opt;
    for (const std::string &kv : l.env) {
        const size_t eq = kv.find('=');
        opt.env.emplace_back(kv.substr(0, eq), eq == std::string::npos ? "" : kv.substr(eq + 1));
    }
    std::vector<std::string> envs = child_env(opt);
    std::vector<char *> envp = pointers(envs);
    std::shared_ptr<SharedCopy> copy;
    if (l.any_user) copy = std::make_shared<SharedCopy>(TARVEX_BINARY);
    std::vector<std::string> words = wrapper_words(l.wrapped);
    words.push_back(copy ? copy->path() : std::string(TARVEX_BINARY));
    std::vector<char *> argv = pointers(words);

    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
    Proc p;
    p.tool_copy = copy;
    p.pid = fork();
    if (p.pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            ::close(fd);
        if (l.fd3 >= 0 && l.fd3 != 3) {
            dup2(l.fd3, 3);
            ::close(l.fd3);
        }
        if (l.closed_fd >= 0) ::close(l.closed_fd);
        if (chdir(l.cwd.c_str()) != 0) _exit(127);
        signal(SIGPIPE, SIG_DFL);
        if (l.in_child) l.in_child();
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    p.in = in[1];
    p.out = out[0];
    p.err = err[0];
    fcntl(p.in, F_SETFL, O_NONBLOCK);
    return p;
}

Result finish(Proc &p, const std::string &input, const OutputHook &hook, bool keep_stdin_open,
              int timeout_s) {
    signal(SIGPIPE, SIG_IGN);
    Result r;
    size_t off = 0;
    bool writing = !input.empty();
    auto done_writing = [&] {
        writing = false;
        if (keep_stdin_open) return;
        ::close(p.in);
        p.in = -1;
    };
    if (!writing) done_writing();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    char buf[65536];
    while (p.out >= 0 || p.err >= 0) {
        pollfd fds[3];
        int n = 0, iin = -1, iout = -1, ierr = -1;
        if (writing) fds[iin = n++] = {p.in, POLLOUT, 0};
        if (p.out >= 0) fds[iout = n++] = {p.out, POLLIN, 0};
        if (p.err >= 0) fds[ierr = n++] = {p.err, POLLIN, 0};
        if (poll(fds, static_cast<nfds_t>(n), hook ? 2 : 100) < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(p.pid, SIGKILL);
            ADD_FAILURE() << "the tool did not end within " << timeout_s << " s";
            break;
        }
        if (iin >= 0 && fds[iin].revents) {
            const ssize_t w = ::write(p.in, input.data() + off, input.size() - off);
            if (w > 0) off += static_cast<size_t>(w);
            if ((w < 0 && errno != EAGAIN) || off == input.size()) done_writing();
        }
        for (auto [idx, fd, dst] :
             {std::tuple{iout, &p.out, &r.out}, std::tuple{ierr, &p.err, &r.err}}) {
            if (idx < 0 || *fd < 0 || !fds[idx].revents) continue;
            const ssize_t k = ::read(*fd, buf, sizeof buf);
            if (k > 0) {
                dst->append(buf, static_cast<size_t>(k));
            } else if (k == 0 || errno != EINTR) {
                ::close(*fd);
                *fd = -1;
            }
        }
        if (hook) hook(p, r.out);
    }
    for (int fd : {p.in, p.out, p.err})
        if (fd >= 0) ::close(fd);
    int status = 0;
    while (waitpid(p.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.sig = WTERMSIG(status);
    return r;
}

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

std::string job_input(size_t states) {
    std::string s = " Entering Gaussian System, Link 0=g16\n SCF Done:  E(RB3LYP) =  -40.5183\n";
    s += " Excitation energies and oscillator strengths:\n\n";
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

} // namespace e2e
