// One harness for the tests' child processes: a program (or a body of test
// code) in a forked child, its standard input fed from a string, its standard
// output and error gathered until they close, and its end reaped.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct ChildOptions {
    // The program and its arguments; empty: the child runs `body` and ends
    // with status 0 when it returns.
    std::vector<std::string> argv;
    // Runs in the child after its set-up: just before the exec, or as the
    // child itself when argv is empty.
    std::function<void()> body;
    // TARVEX_E2E_WRAPPER (a command line such as a valgrind call) goes in
    // front of argv.
    bool wrapped = false;
    std::string cwd; // working directory of the child; "" leaves it
    // The child's environment: the parent's without the variables named in
    // `unset` (a name ending in '*' names every variable it begins), with
    // the pairs of `env` set.
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unset;
    std::string input;            // written to the child's standard input
    bool stdin_from_file = false; // standard input a regular file holding `input`, not a pipe
    bool keep_stdin_open = false; // the pipe stays open after the input: no end of file
    int stdin_fd = -1;            // standard input this descriptor instead (closed in the parent)
    int uid = -1, gid = -1;       // when >= 0, the child drops to these ids (after chdir)
    int closed_fd = -1;           // a standard descriptor the child starts without
    int fd3 = -1;                 // handed to the child as descriptor 3
    int timeout_s = 300;          // then the child is killed
};

struct ChildResult {
    std::string out, err;
    int status = 0;         // as from waitpid
    int exit_code = -1;     // exit status when the child exited normally
    int term_signal = 0;    // signal that ended the child, or 0
    bool timed_out = false; // killed after timeout_s
    bool exited(int code) const { return exit_code == code; }
    bool signaled(int sig) const { return term_signal == sig; }
};

// A started child: its pid and the parent's ends of its standard streams.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
    std::shared_ptr<void> keep; // whatever the caller keeps alive while the child runs
    ChildOptions opt;
};

// Starts the child. A child whose set-up fails (chdir, the ids, exec) says
// why on its standard error and ends with status 126 or 127. pid -1 when no
// pipe or process could be had.
Child start_child(const ChildOptions &opt);

// Feeds the input, gathers both outputs until they close, then reaps the
// child. `hook` runs every few milliseconds with the standard output
// gathered so far; it may close c.out (and set it to -1).
using ChildHook = std::function<void(Child &, const std::string &)>;
ChildResult finish_child(Child &c, const ChildHook &hook = {});

// start_child and finish_child in one.
ChildResult run_child(const ChildOptions &opt);

// Whether TARVEX_E2E_WRAPPER is set.
bool wrapper_set();

// Under an emulator (TARVEX_UNDER_EMULATOR names it, as the cross build's
// test runs set it), the words that start `program`: the emulator in front
// of a program of this test program's own processor, which the system
// cannot run itself; nothing otherwise, and for every other program.
std::vector<std::string> emulator_words(const std::string &program);

// Whether the tests run under such an emulator: the few cases that cannot
// pass there (named in the README) skip themselves with this.
bool under_emulator();

// The pieces, for a child started otherwise (on a pseudo-terminal): its
// environment as NAME=VALUE; the strings as a null-ended array for exec; in
// a child between fork and exec, a report on standard error of the step
// that failed and why, then the end with `status`.
std::vector<std::string> child_environment(const ChildOptions &opt);
std::vector<char *> c_strings(std::vector<std::string> &strings);
[[noreturn]] void child_fail(const std::string &step, int status);

} // namespace testsupport
