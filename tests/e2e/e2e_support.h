// Helpers for end-to-end tests: run the built program as a child process with
// its dialogue on a pipe (or a pseudo-terminal), in a scratch directory.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace e2e {

struct RunResult {
    std::string out;     // standard output
    std::string err;     // standard error
    int exit_code = -1;  // exit status when the child exited normally
    int term_signal = 0; // signal that ended the child, or 0
};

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

// Scratch directories and whole-file helpers come from the shared test support.
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

} // namespace e2e
