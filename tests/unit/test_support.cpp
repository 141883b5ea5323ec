// The shared test support: a scratch directory goes with all it holds, even
// parts a test left without permissions, and nothing outside it goes too;
// the child harness feeds, gathers, cleans the environment and reports how
// its child ended.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/child.h"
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
    testsupport::ChildOptions opt;
    opt.body = [&] {
        if (testsupport::drop_root()) _exit(100);
        _exit(fill_and_remove(outside.path()));
    };
    const testsupport::ChildResult r = testsupport::run_child(opt);
    ASSERT_GE(r.exit_code, 0) << r.status << r.err;
    if (r.exit_code == 100) GTEST_SKIP() << "cannot become an unprivileged user here";
    EXPECT_EQ(r.exit_code, 0);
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

// A program: its input fed (a pipe, or a regular file), both outputs
// gathered apart, its exit status and its set-up failures reported.
TEST(ChildHarness, FeedsGathersAndReportsTheEnd) {
    using testsupport::ChildOptions;
    struct Case {
        const char *name;
        std::vector<std::string> argv;
        bool from_file;
        const char *out, *err;
        int exit_code;
    };
    const std::string sh = "/bin/sh";
    const Case cases[] = {
        {"pipe", {sh, "-c", "cat; echo e >&2; exit 3"}, false, "in\nput", "e\n", 3},
        {"file", {sh, "-c", "test -f /dev/stdin && cat"}, true, "in\nput", "", 0},
        {"no program", {"/nonexistent/tarvex-none"}, false, "", nullptr, 127},
    };
    for (const Case &c : cases) {
        ChildOptions opt;
        opt.argv = c.argv;
        opt.input = "in\nput";
        opt.stdin_from_file = c.from_file;
        const testsupport::ChildResult r = testsupport::run_child(opt);
        EXPECT_EQ(r.out, c.out) << c.name;
        if (c.err)
            EXPECT_EQ(r.err, c.err) << c.name;
        else
            EXPECT_NE(r.err.find("exec /nonexistent/tarvex-none: "), std::string::npos) << r.err;
        EXPECT_TRUE(r.exited(c.exit_code)) << c.name << " " << r.status;
        EXPECT_EQ(r.term_signal, 0) << c.name;
    }
}

// The child's environment: the parent's less the names (or name prefixes)
// to unset, with the pairs set; the same for a program and for a body.
TEST(ChildHarness, EnvironmentUnsetsNamesAndPrefixesAndSetsPairs) {
    setenv("TARVEX_HARNESS_A", "a", 1);
    setenv("TARVEX_HARNESS_B", "b", 1);
    setenv("TARVEX_HARNESS_KEEP", "k", 1);
    testsupport::ChildOptions opt;
    opt.unset = {"TARVEX_HARNESS_A", "TARVEX_HARNESS_B*"};
    opt.env = {{"TARVEX_HARNESS_NEW", "n"}, {"TARVEX_HARNESS_KEEP", "k2"}};
    opt.argv = {"/bin/sh", "-c",
                "echo \"${TARVEX_HARNESS_A-}${TARVEX_HARNESS_B-}|$TARVEX_HARNESS_KEEP|"
                "$TARVEX_HARNESS_NEW\""};
    EXPECT_EQ(testsupport::run_child(opt).out, "|k2|n\n");
    opt.argv.clear();
    opt.unset = {"TARVEX_HARNESS_A"};
    opt.body = [] {
        const bool clean = !std::getenv("TARVEX_HARNESS_A") &&
                           std::string(std::getenv("TARVEX_HARNESS_KEEP")) == "k2" &&
                           std::string(std::getenv("TARVEX_HARNESS_NEW")) == "n";
        _exit(clean ? 0 : 1);
    };
    EXPECT_TRUE(testsupport::run_child(opt).exited(0));
    for (const char *v : {"TARVEX_HARNESS_A", "TARVEX_HARNESS_B", "TARVEX_HARNESS_KEEP"})
        unsetenv(v);
}

// A child that outlives its time is killed; one ended by a signal says which.
TEST(ChildHarness, TimeoutKillsAndASignalIsReported) {
    testsupport::ChildOptions opt;
    opt.argv = {"/bin/sh", "-c", "exec sleep 30"};
    opt.timeout_s = 1;
    const testsupport::ChildResult slow = testsupport::run_child(opt);
    EXPECT_TRUE(slow.timed_out);
    EXPECT_TRUE(slow.signaled(SIGKILL)) << slow.status;
    opt.argv.clear();
    opt.timeout_s = 60;
    opt.body = [] { raise(SIGTERM); };
    const testsupport::ChildResult ended = testsupport::run_child(opt);
    EXPECT_FALSE(ended.timed_out);
    EXPECT_TRUE(ended.signaled(SIGTERM)) << ended.status;
    EXPECT_EQ(ended.exit_code, -1);
}

} // namespace
