// The shared test support: a scratch directory goes with all it holds, even
// parts a test left without permissions, and nothing outside it goes too.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/files.h"
#include "support/privileges.h"
#include "support/temp_dir.h"

namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

bool gone(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) != 0;
}

// Fills a scratch directory with a tree whose inner directories have lost
// their permissions and with links to `outside`, then removes it. Returns 0
// when the tree is gone and `outside` untouched, else the failed step.
int fill_and_remove(const std::string &outside) {
    std::string inner;
    {
        TempDir dir("tarvex-support");
        inner = dir.path();
        const std::string deep = dir.file("a/b");
        if (mkdir(dir.file("a").c_str(), 0700) != 0 || mkdir(deep.c_str(), 0700) != 0) return 10;
        dir.write("a/b/file", "x");
        dir.write("top", "y");
        if (symlink((outside + "/keep").c_str(), dir.file("a/link").c_str()) != 0) return 11;
        if (symlink(outside.c_str(), dir.file("dirlink").c_str()) != 0) return 12;
        if (chmod(deep.c_str(), 0) != 0 || chmod(dir.file("a").c_str(), 0) != 0) return 13;
        if (!dir.remove()) return 20;
        if (!gone(inner)) return 21;
    }
    if (!gone(inner)) return 22;
    if (read_file(outside + "/keep") != "kept") return 23;
    return 0;
}

TEST(TempDir, RemovesItsWholeTreeAndNothingItLinksTo) {
    TempDir outside("tarvex-support-outside", 0755);
    outside.write("keep", "kept");
    ASSERT_EQ(chmod(outside.file("keep").c_str(), 0644), 0);
    // As root the lost permissions would not matter: the walk runs as an
    // ordinary user then.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (testsupport::drop_root()) _exit(100);
        _exit(fill_and_remove(outside.path()));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "cannot become an unprivileged user here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(outside.read("keep"), "kept");
}

TEST(TempDir, DestructorRemovesAndModeIsApplied) {
    std::string path;
    {
        const TempDir dir("tarvex-support", 0755);
        path = dir.path();
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        dir.write("f", "text");
        EXPECT_TRUE(dir.exists("f"));
        EXPECT_FALSE(dir.exists("g"));
        EXPECT_EQ(dir.read("f"), "text");
        EXPECT_EQ(read_file(dir.file("missing")), "");
    }
    EXPECT_TRUE(gone(path));
}

TEST(Files, WriteReplacesTheWholeFile) {
    const TempDir dir;
    write_file(dir.file("f"), std::string(10000, 'a'));
    write_file(dir.file("f"), "short");
    EXPECT_EQ(read_file(dir.file("f")), "short");
}

} // namespace
