// Helpers for end-to-end tests: run the built program as a child process with
// its dialogue on a pipe (or a pseudo-terminal), in a scratch directory.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/child.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace e2e {

// What a child left: its outputs and how it ended (support/child.h).
using RunResult = testsupport::ChildResult;
using Result = testsupport::ChildResult;

struct RunOptions {
    std::string cwd;                                      // working directory of the child
    std::string input;                                    // written to the child's standard input
    std::vector<std::pair<std::string, std::string>> env; // variables to set (added to a clean env)
    std::vector<std::string> unset;                       // variables to remove
    std::string program;                                  // default: the built tarvex
    std::vector<std::string> args;
    bool stdin_from_file = false; // give standard input as a regular file instead of a pipe
    int timeout_seconds = 60;
    // When >= 0, the child drops to these ids before exec, and the built tool
    // runs from a copy that any user can execute (the build tree may lie
    // under a directory only its owner can enter).
    int uid = -1, gid = -1;
};

// A child that cannot be set up (chdir, the ids, exec) says why on its
// standard error and ends with status 126 or 127.
RunResult run(const RunOptions &opt);

// What this machine lacks for a test, or "" when it has it: a pseudo-terminal;
// a child of root that becomes the unprivileged user `uid`/`gid`.
std::string missing_pty();
std::string missing_user(int uid, int gid);

// The program run on a pseudo-terminal: its standard input, output and error
// are the terminal, as when a user starts it in a console window.
class PtySession {
  public:
    // Uses cwd, env, unset, program, args; throws when no terminal can be had
    // (see missing_pty).
    explicit PtySession(const RunOptions &opt);
    ~PtySession(); // kills the child if it still runs
    PtySession(const PtySession &) = delete;
    PtySession &operator=(const PtySession &) = delete;

    // Reads the terminal until `text` has appeared after the end of the text
    // matched by the previous expect; false on timeout or when the child ends first.
    bool expect(const std::string &text, int timeout_ms = 10000);
    // Reads whatever arrives within `ms` milliseconds; returns it.
    std::string drain(int ms);
    void send(const std::string &keys); // as typed on the keyboard
    // Waits for the child to end (reading its output meanwhile); false on timeout.
    bool wait(int timeout_ms = 10000);

    const std::string &screen() const { return screen_; } // everything the child wrote
    const std::string &slave_name() const { return slave_; }
    int exit_code() const { return exit_code_; }
    int term_signal() const { return term_signal_; }

  private:
    bool pump(int timeout_ms); // one poll + read; false when the terminal closed
    int master_ = -1;
    int pid_ = -1;
    bool ended_ = false;
    size_t matched_ = 0;
    std::string screen_;
    std::string slave_;
    int exit_code_ = -1;
    int term_signal_ = 0;
};

// A child whose pid and pipes the test holds, for tests that act while the
// tool runs: a signal at a chosen moment, a console closed early, an input
// file that grows. Its environment is built as for run().
struct Launch {
    std::string cwd;
    std::vector<std::string> env;   // NAME=VALUE, set in the child
    int closed_fd = -1;             // a standard descriptor the tool starts without
    int fd3 = -1;                   // handed to the tool as descriptor 3
    std::function<void()> in_child; // runs in the child just before the exec
    bool wrapped = false;           // TARVEX_E2E_WRAPPER goes in front of the tool
    // The built tool runs from a copy that any user can execute, for a child
    // that drops to an unprivileged user in in_child (the build tree may lie
    // under a directory only its owner can enter).
    bool any_user = false;
};

// Its pid and our ends of its standard streams; keeps the copy of
// Launch::any_user while the child runs.
using Proc = testsupport::Child;

// Starts the built tool with pipes for its standard streams.
Proc start(const Launch &l);

// Feeds `input`, collects both outputs until they close, then reaps the
// child. `hook` runs every few milliseconds with the standard output gathered
// so far; it may close p.out (and set it to -1). With keep_stdin_open the
// child's standard input stays open after the input, so it never sees its end.
using OutputHook = std::function<void(Proc &, const std::string &)>;
Result finish(Proc &p, const std::string &input, const OutputHook &hook = {},
              bool keep_stdin_open = false, int timeout_s = 300);

// An output file: a few ordinary lines, the section marker, then `states`
// states of five coefficient lines each, and a last ordinary line.
std::string job_input(size_t states);

// Writes `text` into `fd`, or into the file `path` opened for writing (a
// named pipe), from a child process which then ends.
Proc feed(int fd, const std::string &text);
Proc feed(const std::string &path, const std::string &text);
// Ends and reaps such a writer, which may still wait for its reader.
void reap(Proc &writer);

// Whether TARVEX_E2E_WRAPPER (for example a valgrind command line) is set.
using testsupport::wrapper_set;

// Scratch directories and whole-file helpers come from the shared test support.
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

} // namespace e2e
