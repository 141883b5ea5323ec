/*
 * Runs a program, or a function of the test, in a forked child and collects what it prints and how
 * it ends. start_child works out the command line and environment, makes the pipes and forks;
 * become_child then arranges descriptors, directory and ids in the child, while the parent keeps
 * the other pipe ends in a Child. finish_child must follow: gather feeds the input, drains both
 * outputs and reaps the process. Set-up errors travel over the child's own standard error, so they
 * arrive as ordinary output.
 */
#include "support/child.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <tuple>

#include "support/privileges.h"

extern char **environ;

namespace testsupport {

namespace {

bool unset_matches(const std::string &pattern, const std::string &key) {
    if (!pattern.empty() && pattern.back() == '*')
        return key.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0;
    return key == pattern;
}

} // namespace

// A variable named in `env` is dropped from the inherited list before its new value is appended,
// so the parent's value can't stand ahead of it. Named in `unset` too, it still ends up set.
std::vector<std::string> child_environment(const ChildOptions &opt) {
    std::vector<std::string> envs;
    for (char **e = environ; *e; ++e) {
        const std::string kv(*e);
        const std::string key = kv.substr(0, kv.find('='));
        bool drop = false;
        for (const auto &u : opt.unset)
            drop = drop || unset_matches(u, key);
        for (const auto &p : opt.env)
            drop = drop || key == p.first;
        if (!drop) envs.push_back(kv);
    }
    for (const auto &p : opt.env)
        envs.push_back(p.first + "=" + p.second);
    return envs;
}

namespace {

std::vector<std::string> wrapper_words(bool applies) {
    std::vector<std::string> words;
    const char *w = std::getenv("TARVEX_E2E_WRAPPER");
    if (!applies || !w) return words;
    std::istringstream in(w);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

} // namespace

// The pointers lead into the strings' own storage, so `strings` must outlive the array and stay
// unchanged while it is in use.
std::vector<char *> c_strings(std::vector<std::string> &strings) {
    std::vector<char *> ptrs;
    for (auto &s : strings)
        ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
    return ptrs;
}

[[noreturn]] void child_fail(const std::string &step, int status) {
    const std::string msg = "test child: " + step + ": " + std::strerror(errno) + "\n";
    const ssize_t w = ::write(2, msg.data(), msg.size());
    (void)w;
    // _exit leaves out the exit handlers and the stdio buffers copied from the parent, which exit
    // would run and flush a second time.
    _exit(status);
}

namespace {

// A regular file holding `text`, already unlinked, open for reading.
int input_file(const std::string &text) {
    char tmpl[] = "/tmp/tarvex-stdin-XXXXXX";
    const int fd = mkostemp(tmpl, O_CLOEXEC);
    if (fd < 0) return -1;
    ::unlink(tmpl);
    size_t off = 0;
    while (off < text.size()) {
        const ssize_t w = ::write(fd, text.data() + off, text.size() - off);
        if (w <= 0) break;
        off += static_cast<size_t>(w);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// The child's side: its streams, descriptors, directory and ids, then the
// body and the program.
[[noreturn]] void become_child(const ChildOptions &opt, int in, int out, int err,
                               const std::vector<char *> &argv, const std::vector<char *> &envp) {
    // dup2 clears close-on-exec on the copy, so 0, 1 and 2 survive the exec although the pipes
    // were made with O_CLOEXEC.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd : {in, out, err})
        if (fd > 2) ::close(fd);
    if (opt.fd3 >= 0 && opt.fd3 != 3) {
        dup2(opt.fd3, 3);
        ::close(opt.fd3);
    }
    // Comes after the dup2 calls, which would open the descriptor again.
    if (opt.closed_fd >= 0) ::close(opt.closed_fd);
    if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) child_fail("chdir " + opt.cwd, 127);
    if (const char *step = drop_privileges(opt.uid, opt.gid)) child_fail(step, 126);
    // An ignored signal stays ignored across fork and exec, so the default is restored here
    // whatever the test process had set.
    signal(SIGPIPE, SIG_DFL);
    if (argv.size() == 1) {
        for (const auto &u : opt.unset)
            if (u.empty() || u.back() != '*') unsetenv(u.c_str());
        for (const auto &[k, v] : opt.env)
            setenv(k.c_str(), v.c_str(), 1);
        if (opt.body) opt.body();
        _exit(0);
    }
    if (opt.body) opt.body();
    // Returns only on failure. A name without a slash is looked up in the PATH of this process,
    // not in the one in envp.
    execvpe(argv[0], argv.data(), envp.data());
    child_fail(std::string("exec ") + argv[0], 127);
}

} // namespace

bool wrapper_set() {
    return std::getenv("TARVEX_E2E_WRAPPER") != nullptr;
}

namespace {

// The ELF machine of a program file, 0 when it is none (a script, a name
// to look up in PATH, a file that cannot be read).
unsigned elf_machine(const std::string &path) {
    if (path.find('/') == std::string::npos) return 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    Elf64_Ehdr eh;
    const bool whole = ::read(fd, &eh, sizeof eh) == static_cast<ssize_t>(sizeof eh);
    ::close(fd);
    if (!whole || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return 0;
    return eh.e_machine;
}

} // namespace

bool under_emulator() {
    const char *emulator = std::getenv("TARVEX_UNDER_EMULATOR");
    return emulator && *emulator;
}

std::vector<std::string> emulator_words(const std::string &program) {
    std::vector<std::string> words;
    const char *emulator = std::getenv("TARVEX_UNDER_EMULATOR");
    if (!emulator || !*emulator) return words;
    // What the emulator shows this program as its own file.
    static const unsigned own = elf_machine("/proc/self/exe");
    // The test for 0 keeps a script or a bare name, which also give 0, from passing as a match
    // when the own machine is unknown.
    if (own == 0 || elf_machine(program) != own) return words;
    std::istringstream in(emulator);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// open takes the lowest free number, so going up from 0 puts /dev/null in exactly the missing
// slot.
Child start_child(const ChildOptions &opt) {
    // A test process started without standard streams would hand one of the
    // pipes below descriptor 0, 1 or 2, which the child's set-up overwrites.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1) ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    Child c;
    c.opt = opt;
    std::vector<std::string> argv;
    if (!opt.argv.empty()) {
        argv = wrapper_words(opt.wrapped);
        // What is started first: the wrapper, or the program itself.
        const std::vector<std::string> emu = emulator_words(argv.empty() ? opt.argv[0] : argv[0]);
        // The order becomes emulator, wrapper, program. With the wrapper "valgrind -q" the first
        // word has no slash, so emulator_words gives nothing and the list starts with valgrind.
        argv.insert(argv.begin(), emu.begin(), emu.end());
    }
    argv.insert(argv.end(), opt.argv.begin(), opt.argv.end());
    std::vector<std::string> envs = child_environment(opt);
    const std::vector<char *> argp = c_strings(argv), envp = c_strings(envs);

    int in[2] = {-1, -1}, out[2], err[2];
    if (opt.stdin_fd >= 0) {
        in[0] = opt.stdin_fd;
    } else if (opt.stdin_from_file) {
        in[0] = input_file(opt.input);
        if (in[0] < 0) return c;
    } else if (pipe2(in, O_CLOEXEC) != 0) {
        return c;
    }
    // Our ends stay out of the programs that other children run.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return c;
    c.pid = fork();
    if (c.pid < 0) {
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            if (fd >= 0) ::close(fd);
        return c;
    }
    if (c.pid == 0) {
        // A child holding in[1] would never see the end of its own input; close-on-exec doesn't
        // help when only a body runs.
        for (int fd : {in[1], out[0], err[0]})
            if (fd >= 0) ::close(fd);
        become_child(opt, in[0], out[1], err[1], argp, envp);
    }
    // While the parent held out[1] or err[1], its reads would never reach end of file.
    for (int fd : {in[0], out[1], err[1]})
        ::close(fd);
    c.in = in[1];
    c.out = out[0];
    c.err = err[0];
    // poll reports room for some bytes, not for the whole input; a blocking write could stall
    // while the child itself waits for its full output pipe to be read.
    if (c.in >= 0) fcntl(c.in, F_SETFL, O_NONBLOCK);
    return c;
}

namespace {

// The loop: the input written as the child takes it, both outputs read as
// they come, until they close; then the child reaped.
ChildResult gather(Child &c, const ChildHook &hook) {
    ChildResult r;

    const std::string &input = c.opt.input;
    size_t off = 0;
    bool writing = c.in >= 0 && !input.empty();
    auto done_writing = [&] {
        writing = false;
        if (c.opt.keep_stdin_open || c.in < 0) return;
        ::close(c.in);
        c.in = -1;
    };
    if (!writing) done_writing();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(c.opt.timeout_s);
    char buf[65536];
    while (c.out >= 0 || c.err >= 0) {
        pollfd fds[3];
        int n = 0, iin = -1, iout = -1, ierr = -1;
        if (writing) fds[iin = n++] = {c.in, POLLOUT, 0};
        if (c.out >= 0) fds[iout = n++] = {c.out, POLLIN, 0};
        if (c.err >= 0) fds[ierr = n++] = {c.err, POLLIN, 0};
        // The timeout bounds the wait, so the deadline is checked even when a silent child leaves
        // the streams idle.
        if (poll(fds, static_cast<nfds_t>(n), hook ? 2 : 100) < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(c.pid, SIGKILL);
            r.timed_out = true;
            break;
        }
        // POLLERR counts too: when the child has closed its input, the write fails with EPIPE and
        // feeding stops.
        if (iin >= 0 && fds[iin].revents) {
            const ssize_t w = ::write(c.in, input.data() + off, input.size() - off);
            if (w > 0) off += static_cast<size_t>(w);
            if ((w < 0 && errno != EAGAIN) || off == input.size()) done_writing();
        }
        for (auto [idx, fd, dst] :
             {std::tuple{iout, &c.out, &r.out}, std::tuple{ierr, &c.err, &r.err}}) {
            if (idx < 0 || *fd < 0 || !fds[idx].revents) continue;
            const ssize_t k = ::read(*fd, buf, sizeof buf);
            if (k > 0) {
                dst->append(buf, static_cast<size_t>(k));
            } else if (k == 0 || errno != EINTR) {
                ::close(*fd);
                *fd = -1;
            }
        }
        if (hook) hook(c, r.out);
    }
    // Closing comes before the wait, so a child that sits on an input kept open gets its end of
    // file and can end.
    for (int *fd : {&c.in, &c.out, &c.err})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    // Without this a failed start would call waitpid(-1), which reaps any child of the test
    // process.
    if (c.pid <= 0) return r;
    while (waitpid(c.pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(r.status)) r.exit_code = WEXITSTATUS(r.status);
    if (WIFSIGNALED(r.status)) r.term_signal = WTERMSIG(r.status);
    return r;
}

} // namespace

ChildResult finish_child(Child &c, const ChildHook &hook) {
    // A child that ends before it has read its input must not end the test.
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    ChildResult r = gather(c, hook);
    sigaction(SIGPIPE, &before, nullptr);
    return r;
}

// When the start fails, the descriptors are all -1 and gather returns at once, with exit_code -1.
ChildResult run_child(const ChildOptions &opt) {
    Child c = start_child(opt);
    return finish_child(c);
}

} // namespace testsupport
