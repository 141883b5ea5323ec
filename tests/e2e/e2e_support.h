// Helpers for end-to-end tests: run the built program as a child process with
// its dialogue on a pipe (or a pseudo-terminal), in a scratch directory.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace e2e {

struct RunResult {
    std::string out;      // standard output
    std::string err;      // standard error
    int exit_code = -1;   // exit status when the child exited normally
    int term_signal = 0;  // signal that ended the child, or 0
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
};

RunResult run(const RunOptions &opt);

// A fresh scratch directory, removed when the object goes away.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void write(const std::string &name, const std::string &content) const;
    std::string read(const std::string &name) const;
    bool exists(const std::string &name) const;

  private:
    std::string path_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);

} // namespace e2e
