// Scratch directories for the tests: each made fresh under the system's
// temporary directory and removed with all it holds when the object goes away.
#pragma once

#include <string>

namespace testsupport {

class TempDir {
  public:
    // A new directory "<prefix>-XXXXXX", mode 0700 (or `mode` when given);
    // throws std::runtime_error when none can be made.
    explicit TempDir(const std::string &prefix = "tarvex", int mode = -1);
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    // Throws std::runtime_error when the file cannot be written.
    void write(const std::string &name, const std::string &content) const;
    std::string read(const std::string &name) const;
    bool exists(const std::string &name) const;

    // Removes the directory now; true when nothing of it is left. The
    // destructor does the same for a directory still there.
    bool remove();

  private:
    std::string path_;
    bool removed_ = false;
};

// Removes a file, or a directory and everything below it, without following
// symbolic links. A directory that a test left without permissions for its
// owner gets them back first. True when nothing is left at `path`.
bool remove_tree(const std::string &path);

} // namespace testsupport
