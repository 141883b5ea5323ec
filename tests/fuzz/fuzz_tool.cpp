// Fuzzer of the whole tool: the sanitizer build of tarvex runs as a child on
// an arbitrary input file, with its dialogue on a pipe, in a scratch
// directory. It must end with status 0 or one of the conditions an input file
// can cause, never by a signal, and "largest_pair.txt" must hold only
// complete 34-character records numbered 1, 2, 3 without gaps.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "recio/for_compressed.h"

#ifndef TARVEX_SAN_BINARY
#error "TARVEX_SAN_BINARY names the tool under test"
#endif

namespace {

// The first byte picks the threshold; the rest is the input file.
const char *const kThresholds[] = {"0.1", "0", "-1", "0.5", "1e-3", "0.70642", "NaN", "1e-320"};

const char kPrompt5[] = " Input threshold of absolute of configuration coefficients, e.g. 0.1\n";
const char kClosing[] = " Done! Simplified file has been exported to new.out in current folder\n";

std::string g_dir;
volatile int g_sink;

[[noreturn]] void fail(const char *what, const std::string &detail) {
    std::fprintf(stderr, "tool: %s\n%s\n", what, detail.c_str());
    std::abort();
}

std::string path(const char *name) {
    return g_dir + "/" + name;
}

std::string read_file(const std::string &p) {
    std::string s;
    const int fd = open(p.c_str(), O_RDONLY);
    if (fd < 0) return s;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

void write_file(const std::string &p, const char *data, size_t size) {
    const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) fail("cannot create", p);
    for (size_t off = 0; off < size;) {
        const ssize_t w = write(fd, data + off, size - off);
        if (w <= 0) fail("cannot write", p);
        off += static_cast<size_t>(w);
    }
    close(fd);
}

// Distinct edges per outcome, so that the fuzzer keeps inputs that reach a
// new ending even though the child's own coverage is not visible here.
__attribute__((noinline)) void feature(int kind, int value) {
    // clang-format off
    switch (kind * 16 + (value < 15 ? value : 15)) {
#define F(n) case n: g_sink = n; break;
    F(0)  F(1)  F(2)  F(3)  F(4)  F(5)  F(6)  F(7)  F(8)  F(9)  F(10) F(11)
    F(12) F(13) F(14) F(15) F(16) F(17) F(18) F(19) F(20) F(21) F(22) F(23)
    F(24) F(25) F(26) F(27) F(28) F(29) F(30) F(31) F(32) F(33) F(34) F(35)
    F(36) F(37) F(38) F(39) F(40) F(41) F(42) F(43) F(44) F(45) F(46) F(47)
#undef F
    default: g_sink = -1; break;
    }
    // clang-format on
}

int log2_bucket(size_t n) {
    int b = 0;
    while (n)
        n >>= 1, ++b;
    return b;
}

struct Outcome {
    int exit_code = -1;
    int signal = 0;
};

Outcome run_child(const std::string &dialogue) {
    int in[2];
    if (pipe(in) != 0) fail("pipe", std::strerror(errno));
    // The dialogue is a few short lines: it fits in the pipe before the child starts.
    if (write(in[1], dialogue.data(), dialogue.size()) != static_cast<ssize_t>(dialogue.size()))
        fail("dialogue", std::strerror(errno));
    close(in[1]);
    const pid_t pid = fork();
    if (pid < 0) fail("fork", std::strerror(errno));
    if (pid == 0) {
        dup2(in[0], 0);
        close(in[0]);
        const int out = open(path("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
        if (chdir(g_dir.c_str()) != 0) _exit(126);
        // A fault inside the child must end it by a signal, not by the
        // tool's own report of it.
        char *const envp[] = {
            const_cast<char *>("ASAN_OPTIONS=abort_on_error=1:detect_leaks=0:handle_segv=1:"
                               "allow_user_segv_handler=0:symbolize=0"),
            const_cast<char *>("UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1"),
            const_cast<char *>("PATH=/usr/bin:/bin"), nullptr};
        char *const argv[] = {const_cast<char *>(TARVEX_SAN_BINARY), nullptr};
        execve(TARVEX_SAN_BINARY, argv, envp);
        _exit(127);
    }
    close(in[0]);
    Outcome o;
    int status = 0;
    for (int waited_ms = 0;; waited_ms += 2) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) fail("waitpid", std::strerror(errno));
        if (waited_ms > 20000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            fail("the tool hangs", read_file(path("stderr.txt")));
        }
        const struct timespec ts = {0, 2000000};
        nanosleep(&ts, nullptr);
    }
    if (WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    return o;
}

std::vector<std::string> lines_of(const std::string &s, bool *complete) {
    std::vector<std::string> v;
    size_t p = 0;
    while (p < s.size()) {
        const size_t lf = s.find('\n', p);
        if (lf == std::string::npos) {
            *complete = false;
            v.push_back(s.substr(p));
            return v;
        }
        v.push_back(s.substr(p, lf - p));
        p = lf + 1;
    }
    *complete = true;
    return v;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char tmpl[] = "/tmp/tarvex-fuzz-tool-XXXXXX";
    if (!mkdtemp(tmpl)) fail("mkdtemp", std::strerror(errno));
    g_dir = tmpl;
    signal(SIGPIPE, SIG_IGN);
    std::atexit([] {
        for (const char *f : {"in.out", "new.out", "largest_pair.txt", "stdout.txt", "stderr.txt"})
            unlink(path(f).c_str());
        rmdir(g_dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1 << 20)) return -1;
    const char *thresh = kThresholds[data[0] % (sizeof kThresholds / sizeof *kThresholds)];
    write_file(path("in.out"), reinterpret_cast<const char *>(data + 1), size - 1);
    unlink(path("new.out").c_str());
    unlink(path("largest_pair.txt").c_str());

    const Outcome o = run_child(std::string("in.out\n") + thresh + "\n\n");
    const std::string err = read_file(path("stderr.txt"));
    if (o.signal != 0) fail(("ended by signal " + std::to_string(o.signal)).c_str(), err);
    // Conditions an input file can cause: end of file inside a block or
    // before the section, and the orbital pair that does not read; for gzip
    // data also damaged data, and another compressed format is refused.
    const int code = o.exit_code;
    const for_input_kind kind = for__input_kind(data + 1, size - 1, true);
    if (code != 0 && code != 24 && code != 59 && code != 64 &&
        !(code == 39 && kind == kInputGzip) &&
        !(code == 30 && kind != kInputPlain && kind != kInputGzip))
        fail(("exit status " + std::to_string(code)).c_str(), err);
    if (code == 0 && !err.empty()) fail("a normal end wrote to standard error", err);
    if (code != 0 && err.find("forrtl: severe (" + std::to_string(code) + ")") == std::string::npos)
        fail("the report does not name the exit status", err);

    bool complete = true;
    const std::string pairs_text = read_file(path("largest_pair.txt"));
    const std::vector<std::string> pairs = lines_of(pairs_text, &complete);
    if (!complete) fail("largest_pair.txt ends inside a record", pairs_text);
    for (size_t i = 0; i < pairs.size(); ++i) {
        char num[16];
        std::snprintf(num, sizeof num, "%8zu", i + 1);
        if (pairs[i].size() != 34 || pairs[i].compare(0, 8, num) != 0)
            fail("bad pair record", pairs_text);
    }
    const std::string newout = read_file(path("new.out"));
    const std::vector<std::string> out_lines = lines_of(newout, &complete);
    if (!complete) fail("new.out ends inside a record", newout);
    size_t separators = 0;
    for (const std::string &l : out_lines)
        separators += l == " ";
    if (separators < pairs.size()) fail("a pair record without its block end in new.out", newout);

    // The console shows the lines of new.out, each just before its copy: a
    // run that ends in a READ has copied every one of them.
    const std::string console = read_file(path("stdout.txt"));
    const size_t from = console.find(kPrompt5);
    size_t to = console.size();
    if (code == 0) {
        to = console.rfind(kClosing);
        if (to == std::string::npos || separators != pairs.size())
            fail("a normal end without its closing texts or pair records", console);
    }
    if (from != std::string::npos && from + sizeof kPrompt5 - 1 <= to &&
        console.compare(from + sizeof kPrompt5 - 1, to - from - (sizeof kPrompt5 - 1), newout) != 0)
        fail("new.out differs from the lines shown on the console", console + "\n---\n" + newout);
    feature(0, code == 0 ? 0 : code == 24 ? 1 : code == 59 ? 2 : 3);
    feature(1, log2_bucket(pairs.size()));
    feature(2, log2_bucket(out_lines.size()));
    return 0;
}
