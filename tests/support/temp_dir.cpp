// Scratch directories: made with mkdtemp, removed by a walk of their own
// (no shell, no system()).
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "support/file_io.h"

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir(const std::string &prefix, int mode) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string tmpl = (base / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the Xs inside tmpl itself, so afterwards tmpl is the real directory name.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp " + tmpl + ": " + std::strerror(errno));
    path_ = tmpl;
    if (mode >= 0 && chmod(path_.c_str(), static_cast<mode_t>(mode)) != 0)
        throw std::runtime_error("chmod " + path_ + ": " + std::strerror(errno));
}

TempDir::~TempDir() {
    remove();
}

bool TempDir::remove() {
    // After a success the path is not touched again, even if something new takes that name; after
    // a failure the next call or the destructor tries again.
    if (!removed_) removed_ = remove_tree(path_);
    return removed_;
}

void TempDir::write(const std::string &name, const std::string &content) const {
    if (!write_file(file(name), content.data(), content.size()))
        throw std::runtime_error("cannot write " + file(name) + ": " + std::strerror(errno));
}

std::string TempDir::read(const std::string &name) const {
    return read_file(file(name));
}

bool TempDir::exists(const std::string &name) const {
    struct stat st;
    return ::stat(file(name).c_str(), &st) == 0;
}

bool remove_tree(const std::string &path) {
    struct stat st;
    // lstat looks at a symbolic link itself, so a link to a directory is unlinked and its target
    // stays. A path already gone counts as removed.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.c_str(), st.st_mode | S_IRWXU);
        std::error_code ec;
        // Results from below are not gathered: an entry that could not be removed makes the rmdir
        // fail on a non-empty directory, which gives false.
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            remove_tree(it->path().string());
        return ::rmdir(path.c_str()) == 0;
    }
    return ::unlink(path.c_str()) == 0;
}

} // namespace testsupport
