// OPEN and the connection procedures: STATUS values, file-name resolution,
// the mapping of open failures, record properties, the environment variables
// of a connection, console redirection and the line-terminator option.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "diag/diag.h"
#include "recio/stream/for_compressed.h"
#include "recio/xfer/for_items.h"
#include "recio/unit/for_name.h"
#include "recio/unit/for_open_proc.h"
#include "recio/unit/for_terminator.h"
#include "recio/unit/for_pasted_name.h"
#include "recio/recio.h"
#include "support/child.h"
#include "support/files.h"
#include "support/privileges.h"
#include "support/temp_dir.h"
#include "support/unit_builder.h"

namespace {

using testsupport::write_file;

// A missing file gives -1, which keeps it apart from an existing empty file with size 0.
off_t file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A scratch directory that every user may enter, made the working directory;
// it goes with everything in it, whatever permissions a test left.
class OpenTest : public ::testing::Test {
  protected:
    // Tests use relative names, which are resolved against the working directory, so the scratch
    // directory has to be current before a unit is opened. The variables are removed so that the
    // caller's environment cannot change a connection.
    void SetUp() override {
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        for (const char *v :
             {"FOR_READ", "FOR_PRINT", "FOR_ACCEPT", "FOR_TYPE", "FORT0", "FORT5", "FORT6",
              "FORT_BUFFERED", "FORT_BUFFER_STDOUT", "FORT_BUFFERING_THRESHOLD",
              "FORT_FMT_NO_WRAP_MARGIN", "FOR_FMT_TERMINATOR"})
            unsetenv(v);
        // -1 stands for a size that was not given. 0 selects the built-in default and -2 makes the
        // connection fail with a syntax error, as SizeVariablesAtConnection shows.
        for__l_fmtrecl = for__l_ufmtrecl = for__l_blocksize = for__l_buffercount = -1;
        for__preconnected_units_create();
    }
    // TearDown runs before the members are destroyed, so the process has normally left the scratch
    // directory by the time tmp_ goes.
    void TearDown() override {
        if (chdir(old_cwd_) != 0) {
        }
        for__l_fmtrecl = for__l_ufmtrecl = for__l_blocksize = for__l_buffercount = 0;
    }
    std::string file(const char *name) const { return dir_ + "/" + name; }

    // Runs the connection procedure on a free-standing unit; on failure the
    // connection is undone. The caller closes a returned unit with finish().
    int connect(const std::string &name, uint8_t status, LUB **out, int32_t lun = 10) {
        // On success the caller owns the unit and must pass it to finish(). On failure the
        // connection is undone before the memory is freed, and *out is null, so there is nothing
        // left to release.
        LUB *lub = nullptr;
        EXPECT_EQ(for__create_lub(lun, &lub), 0);
        // Set by hand because no OPEN statement with kCwPad is involved here; the pad flag checked
        // in DefaultRecordProperties comes from this line.
        lub->flags.pad = 1;
        for_open_req req{};
        req.status = status;
        req.file = name.c_str();
        req.file_len = static_cast<int64_t>(name.size());
        const int err = for__open_proc(&req, lub);
        if (err) {
            for__undo_connection(lub);
            for__free_vm(lub);
            *out = nullptr;
        } else {
            *out = lub;
        }
        return err;
    }
    // Marks the unit as closing, closes it and checks that nothing of the connection is left: the
    // name is back to the default string, and the buffer and the file record are gone. The unit is
    // freed at the end, so the caller's pointer must not be used afterwards.
    static void finish(LUB *lub) {
        lub->flags.closing = 1;
        EXPECT_EQ(for__close_proc(0, lub), 0);
        EXPECT_FALSE(lub->flags.connected);
        EXPECT_EQ(lub->name, for__default_name_str);
        EXPECT_EQ(lub->name_len, 0);
        EXPECT_EQ(lub->buffer_start, nullptr);
        EXPECT_EQ(lub->file_info, nullptr);
        for__free_vm(lub);
    }
    // For tests that need just the error code: a connection that succeeds is closed again at once,
    // which also runs the checks in finish().
    int connect_status(const std::string &name, uint8_t status) {
        LUB *lub = nullptr;
        const int err = connect(name, status, &lub);
        if (lub) finish(lub);
        return err;
    }

    // tmp_ must stay declared before dir_, because members are initialised in declaration order
    // and dir_ copies its path.
    testsupport::TempDir tmp_{"tarvex-open", 0755};
    const std::string dir_ = tmp_.path();
    char old_cwd_[PATH_MAX];
};

// Runs `check` in a child process that, when started as root, has dropped to
// an unprivileged user; returns the child's exit status (0 means passed).
int as_unprivileged(const std::function<int()> &check) {
    // The child reports through its exit status: 200 when root could not be dropped, otherwise the
    // value of `check`; 201 is returned when there is no exit code to read. Checks should
    // therefore keep their own codes clear of these two.
    testsupport::ChildOptions opt;
    opt.body = [&] {
        // _exit leaves without unwinding or running exit handlers, so the child does not remove
        // the scratch directory that the parent is still using.
        if (testsupport::drop_root()) _exit(200);
        _exit(check());
    };
    const testsupport::ChildResult r = testsupport::run_child(opt);
    return r.exit_code >= 0 ? r.exit_code : 201;
}

// ---------------------------------------------------------------------------
// OPEN statement: STATUS values.
// ---------------------------------------------------------------------------
TEST_F(OpenTest, StatusValueTable) {
    struct Case {
        const char *status;
        int expect;
    };
    // Case and trailing blanks do not matter. A leading blank, a missing or extra letter, a
    // trailing tab and an empty or all-blank value each give error 45.
    const Case cases[] = {
        {"old", 0},     {"OLD", 0},        {"oLd", 0},     {"old     ", 0}, {"replace", 0},
        {"REPLACE", 0}, {"RePlAcE   ", 0}, {"unknown", 0}, {" old", 45},    {"olde", 45},
        {"ol", 45},     {"", 45},          {"   ", 45},    {"old x", 45},   {"replace\t", 45},
    };
    // Written again at the end of each round, because a case with "replace" leaves the file empty
    // after its CLOSE.
    write_file(file("f.txt"), "line\n");
    for (const Case &c : cases) {
        const std::string name = "f.txt";
        for_keyword kws[2] = {{kKwFile, name.c_str(), 5},
                              {kKwStatus, c.status, static_cast<int64_t>(strlen(c.status))}};
        for_stmt st{};
        EXPECT_EQ(for_open(&st, 10, kCwErr | kCwPad, kws, 2), c.expect) << "\"" << c.status << "\"";
        // Unit 10 sits in slot 10 + 6 = 16.
        LUB *lub = for__lub_table[16].lub;
        ASSERT_NE(lub, nullptr) << "error 45 is reported after the unit is acquired";
        EXPECT_EQ(lub->flags.connected, c.expect == 0);
        // The unit's lock must have been given back on the failing path as well, or a later
        // statement on the unit would find it taken.
        EXPECT_FALSE(for__lock_held_by_self(&lub->lock));
        for_stmt cs{};
        // CLOSE has to succeed here for the units whose OPEN was refused too; it gives the next
        // case a fresh start.
        EXPECT_EQ(for_close(&cs, 10, kCwErr, nullptr, 0), 0);
        write_file(file("f.txt"), "line\n");
    }
}

TEST_F(OpenTest, OpenFailureWithoutHandlingEndsTheProcess) {
    for_keyword kws[2] = {{kKwFile, "missing.txt", 11}, {kKwStatus, "old", 3}};
    for_stmt st{};
    // Without kCwErr in the control word the failing OPEN does not return. It ends the process
    // with the error number as exit status, so it is run in a child.
    EXPECT_EXIT(for_open(&st, 10, 0, kws, 2), ::testing::ExitedWithCode(kFileNotFound), "");
}

void open_unit(int32_t lun, const std::string &name, const char *status, int expect = 0) {
    EXPECT_EQ(testsupport::open_unit(lun, name, status), expect) << name;
}

void close_unit(int32_t lun) {
    EXPECT_EQ(testsupport::close_unit(lun, 0), 0);
}

// Free-form output puts a blank before the text and a newline after it, so "first" arrives in the
// file as " first\n".
void write_text(int32_t lun, const char *text) {
    for_stmt st{};
    const for_desc items[] = {for_text_item(text, static_cast<int64_t>(strlen(text))),
                              for_end_mark()};
    EXPECT_EQ(for_write_seq_lis(&st, lun, kCwErr | kCwCvtTol, items), 0);
}

// REPLACE empties its file only at the first record written to one of the
// replaced units, and then every replaced file at once; a unit that gets no
// record is emptied at its CLOSE statement.
TEST_F(OpenTest, ReplacedFilesAreEmptiedTogetherAtTheFirstRecord) {
    // The two files have different nonzero sizes, so it can be seen after the OPENs that neither
    // has been cut yet.
    write_file(file("new.out"), std::string(5000, 'x'));
    write_file(file("pairs"), std::string(3000, 'y'));
    open_unit(11, "new.out", "replace");
    open_unit(12, "pairs", "replace");
    EXPECT_EQ(file_size(file("new.out")), 5000);
    EXPECT_EQ(file_size(file("pairs")), 3000);
    LUB *lub = for__lub_table[17].lub;
    EXPECT_EQ(std::string(lub->name), file("new.out"));
    EXPECT_EQ(lub->name_len, static_cast<int16_t>(file("new.out").size()));
    write_text(11, "first");
    EXPECT_EQ(testsupport::read_file(file("new.out")), " first\n");
    // Unit 12 has had no record of its own; the write to unit 11 emptied its file.
    EXPECT_EQ(file_size(file("pairs")), 0);
    // The second record must be appended: the emptying happens once and not at each write.
    write_text(11, "second");
    close_unit(12);
    close_unit(11);
    EXPECT_EQ(testsupport::read_file(file("new.out")), " first\n second\n");
    // A CLOSE statement also takes the unit out of its slot.
    EXPECT_EQ(for__lub_table[17].lub, nullptr);

    // Without a record in between, the 5000 old characters survive the OPEN and are removed by the
    // CLOSE.
    write_file(file("new.out"), std::string(5000, 'x'));
    open_unit(11, "new.out", "replace");
    close_unit(11);
    EXPECT_EQ(file_size(file("new.out")), 0);
}

// A second REPLACE that fails leaves the first one's file as it was, and so
// does the shutdown's close of the first unit after the report.
TEST_F(OpenTest, FailingSecondReplaceLeavesTheFirstFileAsItWas) {
    write_file(file("new.out"), "previous run\n");
    // A directory of that name makes the second REPLACE fail.
    mkdir(file("pairs").c_str(), 0755);
    open_unit(11, "new.out", "replace");
    open_unit(12, "pairs", "replace", kOpenFailure);
    LUB *lub = for__lub_table[17].lub;
    ASSERT_NE(lub, nullptr);
    // This close differs from the CLOSE statement, which would empty a replaced file that got no
    // record. Here the file must keep its old content, because the run failed before writing to
    // it.
    EXPECT_EQ(for__close_default(lub, 1), 0);
    EXPECT_EQ(testsupport::read_file(file("new.out")), "previous run\n");
}

TEST_F(OpenTest, ReopenReplacesTheConnection) {
    write_file(file("a"), "a\n");
    write_file(file("b"), "b\n");
    for_keyword ka[2] = {{kKwFile, "a", 1}, {kKwStatus, "old", 3}};
    for_keyword kb[2] = {{kKwFile, "b", 1}, {kKwStatus, "old", 3}};
    for_stmt st{};
    ASSERT_EQ(for_open(&st, 10, kCwErr | kCwPad, ka, 2), 0);
    // Kept so that the descriptor of the first connection can be examined after the second OPEN.
    const int first_fd = for__lub_table[16].lub->fd;
    ASSERT_EQ(for_open(&st, 10, kCwErr | kCwPad, kb, 2), 0);
    LUB *lub = for__lub_table[16].lub;
    EXPECT_EQ(std::string(lub->name), file("b"));
    EXPECT_TRUE(lub->flags.connected);
    EXPECT_TRUE(lub->flags.pad);
    // The system hands out the lowest free descriptor, so the second file may get the number the
    // first one had. The old number can be shown to be closed only when the two differ.
    if (lub->fd != first_fd) {
        EXPECT_EQ(fcntl(first_fd, F_GETFD), -1);
    }
    EXPECT_EQ(for_close(&st, 10, 0, nullptr, 0), 0);
}

// ---------------------------------------------------------------------------
// File-name resolution.
// ---------------------------------------------------------------------------
TEST_F(OpenTest, NameResolutionTable) {
    struct Case {
        std::string file;
        const char *home;     // null: HOME unset
        const char *dflt_dir; // default directory, or null
        std::string expect;   // empty: error 43
    };
    // 5 characters and 195 blanks, like a name held in a character variable of length 200.
    const std::string padded = "x.out" + std::string(195, ' ');
    // Blanks around a name, and NULs after it, are dropped. A relative name goes below the default
    // directory if there is one, otherwise below the working directory; an absolute name ignores
    // both. "~/" is replaced by HOME, or by nothing when HOME is unset, while "~x.out" is an
    // ordinary name. The longest result is 4096 characters: "/" and 4095 letters just fit, but
    // "~/" and 4094 letters become 8 + 4094 = 4102 and are refused.
    const Case cases[] = {
        {"x.out", "/h", nullptr, file("x.out")},
        {padded, "/h", nullptr, file("x.out")},
        {"   x.out  ", "/h", nullptr, file("x.out")},
        {std::string("x.out\0\0 ", 8), "/h", nullptr, file("x.out")},
        {"sub/y", "/h", nullptr, file("sub/y")},
        {"/abs/y", "/h", nullptr, "/abs/y"},
        {"~/x.out", "/home/u", nullptr, "/home/u/x.out"},
        {"~/x.out", nullptr, nullptr, "/x.out"},
        {"~x.out", "/home/u", nullptr, file("~x.out")},
        {"x", "/h", "/d/", "/d/x"},
        {"x", "/h", "  /d  ", "/d/x"},
        {"x", "/home/u", "~/w", "/home/u/w/x"},
        {"/abs", "/h", "/d", "/abs"},
        {std::string(200, ' '), "/h", nullptr, ""},
        {"", "/h", nullptr, ""},
        {std::string(4095, 'n'), "/h", nullptr, ""}, // over 4096 once made absolute
        {"/" + std::string(4095, 'n'), "/h", nullptr, "/" + std::string(4095, 'n')},
        {"~/" + std::string(4094, 'n'), "/home/u", nullptr, ""},
    };
    for (const Case &c : cases) {
        if (c.home)
            setenv("HOME", c.home, 1);
        else
            unsetenv("HOME");
        LUB lub{};
        lub.lun = 10;
        // The length is passed separately from the data because one of the names contains NUL
        // characters.
        for_name_args names{kStatusOld, c.file.data(), static_cast<int64_t>(c.file.size()),
                            c.dflt_dir, c.dflt_dir ? static_cast<int64_t>(strlen(c.dflt_dir)) : 0};
        char path[kMaxPath + 1];
        // Preset to -1 so that the checks below prove that the call sets both.
        int must_open = -1, rules = -1;
        const int err = for__compute_filename(&lub, &names, path, &must_open, &rules);
        const std::string label = "\"" + c.file.substr(0, 40) + "\"";
        if (c.expect.empty()) {
            EXPECT_EQ(err, kFileNameSpec) << label;
        } else {
            ASSERT_EQ(err, 0) << label;
            EXPECT_EQ(std::string(path), c.expect) << label;
            EXPECT_EQ(must_open, 1);
            EXPECT_EQ(rules, 1);
        }
    }
}

TEST_F(OpenTest, NameFromRootDirectory) {
    // The root already ends in a slash, so joining it with the name must not produce "//x.out".
    ASSERT_EQ(chdir("/"), 0);
    LUB lub{};
    lub.lun = 11;
    for_name_args names{kStatusReplace, "x.out", 5, nullptr, 0};
    char path[kMaxPath + 1];
    int must_open = 0, rules = 0;
    ASSERT_EQ(for__compute_filename(&lub, &names, path, &must_open, &rules), 0);
    EXPECT_STREQ(path, "/x.out");
}

TEST_F(OpenTest, ConsoleNameForAPipeAndTheUnitVariables) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Descriptor 0 is replaced by the reading end of a pipe for one call. It is restored before
    // the result is asserted, so that a failure cannot leave the process with the pipe as its
    // standard input.
    const int saved = dup(0);
    dup2(p[0], 0);
    LUB lub{};
    lub.lun = kLunRead;
    lub.fd = -1;
    for_name_args names{kStatusOld, nullptr, 0, nullptr, 0};
    char path[kMaxPath + 1];
    int must_open = -1, rules = -1;
    const int err = for__compute_filename(&lub, &names, path, &must_open, &rules);
    dup2(saved, 0);
    close(saved);
    close(p[0]);
    close(p[1]);
    ASSERT_EQ(err, 0);
    // The pipe was made without a file name, so the name is the entry for descriptor 0 under
    // /proc. The stream is open already, hence must_open is 0 and fd is set to 0.
    EXPECT_EQ(std::string(path), "/proc/" + std::to_string(getpid()) + "/fd/0");
    EXPECT_EQ(lub.fd, 0);
    EXPECT_EQ(must_open, 0);
    EXPECT_EQ(rules, 0);

    // Standard error and output for units 0 and 6; a variable names a file.
    struct Row {
        int64_t lun;
        const char *var;
        int fd;
    };
    // Without its variable, each of these units falls back to a standard stream: unit 0 to
    // descriptor 2, units 6, -1 and -2 to descriptor 1, and unit -3 to descriptor 0.
    const Row rows[] = {{0, "FORT0", 2},
                        {6, "FORT6", 1},
                        {-1, "FOR_PRINT", 1},
                        {-3, "FOR_ACCEPT", 0},
                        {-2, "FOR_TYPE", 1}};
    for (const Row &r : rows) {
        LUB l{};
        l.lun = r.lun;
        l.fd = -1;
        ASSERT_EQ(for__compute_filename(&l, &names, path, &must_open, &rules), 0);
        EXPECT_EQ(l.fd, r.fd) << r.lun;
        EXPECT_EQ(must_open, 0);
        // The blanks around the value are dropped and the name is resolved like that of an
        // ordinary file.
        setenv(r.var, " named ", 1);
        // The previous call stored a standard descriptor here. Setting it back to -1 lets the
        // check below show that a named file does not get one.
        l.fd = -1;
        ASSERT_EQ(for__compute_filename(&l, &names, path, &must_open, &rules), 0);
        EXPECT_EQ(std::string(path), file("named")) << r.var;
        EXPECT_EQ(must_open, 1);
        EXPECT_EQ(l.fd, -1);
        unsetenv(r.var);
    }
}

// ---------------------------------------------------------------------------
// Open failures.
// ---------------------------------------------------------------------------
TEST_F(OpenTest, OpenFailureMapping) {
    mkdir(file("adir").c_str(), 0755);
    write_file(file("plain"), "x\n");
    struct Case {
        const char *name;
        uint8_t status;
        int expect;
        int sys;
    };
    // The result follows the system's error and not the status: ENOENT means "not found" both for
    // a missing old file and for a replacement in a missing directory. A plain file used as a
    // directory is a fault in the name, and opening a directory is a general open failure.
    const Case cases[] = {
        {"missing.txt", kStatusOld, kFileNotFound, ENOENT},
        {"adir", kStatusOld, kOpenFailure, EISDIR},
        {"plain/x", kStatusReplace, kFileNameSpec, ENOTDIR},
        {"nodir/x", kStatusReplace, kFileNotFound, ENOENT},
    };
    for (const Case &c : cases) {
        LUB *lub = nullptr;
        ASSERT_EQ(for__create_lub(10, &lub), 0);
        for_open_req req{};
        req.status = c.status;
        req.file = c.name;
        req.file_len = static_cast<int64_t>(strlen(c.name));
        EXPECT_EQ(for__open_proc(&req, lub), c.expect) << c.name;
        EXPECT_EQ(lub->saved_errno, c.sys) << c.name;
        EXPECT_EQ(std::string(lub->name), file(c.name)) << "the message names the resolved path";
        EXPECT_FALSE(lub->flags.connected);
        for__undo_connection(lub);
        // Undoing a failed connection sets the name to null, whereas a normal close puts the
        // default name back. The unit number stays, and the memory is still ours to free.
        EXPECT_EQ(lub->name, nullptr);
        EXPECT_EQ(lub->lun, 10);
        for__free_vm(lub);
    }
}

TEST_F(OpenTest, PermissionCasesAsUnprivilegedUser) {
    write_file(file("secret"), "s\n");
    // The modes are set by the parent; the child that runs the checks has given up root, for which
    // permission bits would not count.
    chmod(file("secret").c_str(), 0000);
    write_file(file("ro"), "read only\n");
    chmod(file("ro").c_str(), 0444);
    mkdir(file("locked").c_str(), 0555);

    // The return value names the step that failed, from 1 to 7. 150 means that the unreadable file
    // could still be read, so the checks would prove nothing and the test is skipped.
    const int rc = as_unprivileged([&]() -> int {
        if (access(file("secret").c_str(), R_OK) == 0) return 150; // still privileged
        if (connect_status(file("secret"), kStatusOld) != kPermissionDenied) return 1;
        LUB *lub = nullptr;
        if (connect(file("ro"), kStatusOld, &lub) != 0) return 2;
        // An old file that may not be written is still connected, for reading only, and the second
        // flag records that this was a fallback.
        if (!lub->flags.read_only || !lub->flags.fallback_read_only) return 3;
        finish(lub);
        // A replacement of the same file is refused instead, and its 10 characters, "read only\n",
        // must remain.
        if (connect_status(file("ro"), kStatusReplace) != kErrorDuringWrite) return 4;
        if (file_size(file("ro")) != 10) return 5;
        // The directory's mode 0555 lets it be entered but no file be created in it. The change of
        // directory affects the child alone.
        if (chdir(file("locked").c_str()) != 0) return 6;
        if (connect_status("new.out", kStatusReplace) != kPermissionDenied) return 7;
        return 0;
    });
    if (rc == 150 || rc == 200) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(rc, 0);
}

TEST_F(OpenTest, FailedCloseIsError28AndKeepsTheName) {
    LUB *lub = nullptr;
    ASSERT_EQ(connect(file("c.txt"), kStatusReplace, &lub), 0);
    // Closing the descriptor behind the unit's back makes the unit's own close fail with EBADF.
    close(lub->fd);
    lub->flags.closing = 1;
    EXPECT_EQ(for__close_proc(0, lub), kCloseError);
    EXPECT_EQ(lub->saved_errno, EBADF);
    // The name is kept so that the failure can still be reported with it. The descriptor is -1
    // even though the close failed, so it will not be closed a second time.
    EXPECT_EQ(std::string(lub->name), file("c.txt"));
    EXPECT_EQ(lub->fd, -1);
    // finish() cannot be used, because it expects the close to succeed; the failed connection is
    // undone and freed by hand.
    for__undo_connection(lub);
    EXPECT_FALSE(lub->flags.connected);
    for__free_vm(lub);
}

// A REPLACE is refused (30, with a note for the report) when its file or
// named pipe is the one of another connected unit, whatever name leads to
// it, or when another open description of the file holds the lock; devices
// are neither compared nor locked.
TEST_F(OpenTest, ReplaceRefusesAFileInUse) {
    const std::string input = "the input\n";
    write_file(file("in.out"), input);
    // The hard link and the symbolic link lead to the same file under other names, so comparing
    // names would not find that it is in use.
    ASSERT_EQ(link(file("in.out").c_str(), file("hard").c_str()), 0);
    ASSERT_EQ(symlink("in.out", file("soft").c_str()), 0);
    write_file(file("locked"), "held\n");
    // The lock belongs to this open file description and not to the process. An OPEN by the same
    // process therefore conflicts with it just as one from another process would.
    const int holder = open(file("locked").c_str(), O_RDONLY);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    // A named pipe read by unit 15; an end of our own keeps its opens from waiting.
    ASSERT_EQ(mkfifo(file("fifo").c_str(), 0600), 0);
    // On Linux, opening a named pipe for reading and writing does not wait for a partner.
    const int pipe_end = open(file("fifo").c_str(), O_RDWR);
    open_unit(10, "in.out", "old");
    open_unit(12, "out.txt", "replace");
    open_unit(13, "/dev/null", "replace");
    open_unit(15, "fifo", "old");
    struct Case {
        const char *name;
        int expect;
        const char *note;
        int64_t unit;
    };
    // The note depends on how the other unit was connected: "old" units give kNoteInputOfRun, and
    // the "replace" unit 12 gives kNoteFileOfUnit. /dev/null is connected to unit 13 and can still
    // be replaced again.
    const Case cases[] = {
        {"in.out", kOpenFailure, kNoteInputOfRun, 10},
        {"hard", kOpenFailure, kNoteInputOfRun, 10},
        {"soft", kOpenFailure, kNoteInputOfRun, 10},
        {"out.txt", kOpenFailure, kNoteFileOfUnit, 12},
        {"locked", kOpenFailure, kNoteWrittenElsewhere, 0},
        {"fifo", kOpenFailure, kNoteInputOfRun, 15},
        {"/dev/null", 0, nullptr, 0},
    };
    for (const Case &c : cases) {
        LUB *lub = nullptr;
        ASSERT_EQ(for__create_lub(11, &lub), 0);
        for_open_req req{};
        req.status = kStatusReplace;
        req.file = c.name;
        req.file_len = static_cast<int64_t>(strlen(c.name));
        EXPECT_EQ(for__open_proc(&req, lub), c.expect) << c.name;
        EXPECT_EQ(lub->saved_detail, c.note) << c.name;
        // A lock held elsewhere belongs to no unit of this run, so in that case there is no unit
        // number to compare.
        if (c.note && c.note != kNoteWrittenElsewhere) {
            EXPECT_EQ(lub->detail_unit, c.unit) << c.name;
        }
        // A refusal does not come from a failed system call, so no errno is recorded with it.
        EXPECT_EQ(lub->saved_errno, 0) << c.name;
        // The same clean-up serves the one case that connects, /dev/null, and the refused ones.
        for__undo_connection(lub);
        for__free_vm(lub);
    }
    EXPECT_EQ(testsupport::read_file(file("in.out")), input);
    // Closing the only descriptor of that open file description releases the lock, so the same
    // REPLACE now succeeds.
    close(holder);
    open_unit(14, "locked", "replace");
    for (const int32_t lun : {10, 12, 13, 14, 15})
        close_unit(lun);
    close(pipe_end);
    // Compared again after the CLOSEs, since a replaced unit without a record empties its file at
    // that point.
    EXPECT_EQ(testsupport::read_file(file("in.out")), input);
}

// ---------------------------------------------------------------------------
// Record properties of a connection.
// ---------------------------------------------------------------------------
TEST_F(OpenTest, DefaultRecordProperties) {
    write_file(file("in"), "abc\n");
    LUB *lub = nullptr;
    ASSERT_EQ(connect("in", kStatusOld, &lub), 0);
    struct stat st;
    ASSERT_EQ(fstat(lub->fd, &st), 0);
    EXPECT_TRUE(lub->flags.connected);
    EXPECT_EQ(std::string(lub->name), file("in"));
    EXPECT_EQ(lub->record_number, 1);
    // The default record length is 132 and the capacity is 2 more. The list width of 80 is
    // independent of both.
    EXPECT_EQ(lub->recl, 132);
    EXPECT_TRUE(lub->flags.recl_defaulted);
    EXPECT_EQ(lub->record_capacity, 134u);
    EXPECT_EQ(lub->list_width, 80);
    EXPECT_EQ(lub->record_type, kRecStreamLF);
    EXPECT_EQ(lub->carriage_control, kCcList);
    EXPECT_EQ(lub->kind, kKindFormattedSeq);
    EXPECT_TRUE(lub->flags.formatted && lub->flags.sequential && lub->flags.old_status);
    EXPECT_TRUE(lub->flags.blank_null);
    EXPECT_TRUE(lub->flags.pad);
    EXPECT_TRUE(lub->flags.seekable);
    EXPECT_TRUE(lub->flags.truncate_on_first_write);
    EXPECT_FALSE(lub->flags.buffered);
    EXPECT_FALSE(lub->flags.read_only);
    EXPECT_EQ(lub->delimiter, 0);
    EXPECT_EQ(lub->buffer_size, 8192u);
    // The block size is the larger of the file system's value and 131072: a file system that
    // reports 4096 still gives 131072.
    const uint64_t blk = static_cast<uint64_t>(st.st_blksize);
    EXPECT_EQ(lub->block_size, blk > 131072 ? blk : 131072u);
    ASSERT_NE(lub->fmt_ctx, nullptr);
    EXPECT_EQ(lub->fmt_ctx->lub, lub);
    // The buffer starts out empty, with the current position and the end of the data both at its
    // beginning, while the end of the record lies one capacity further on.
    EXPECT_EQ(lub->current, lub->buffer_start);
    EXPECT_EQ(lub->data_end, lub->buffer_start);
    EXPECT_EQ(lub->record_end, lub->buffer_start + 134);
    // The 16 bytes after the buffer hold fifteen '#' and a NUL, so the allocation has to be at
    // least that much larger than buffer_size.
    EXPECT_EQ(std::string(lub->buffer_start + 8192, 16), std::string(15, '#') + '\0');
    ASSERT_NE(lub->file_info, nullptr);
    EXPECT_EQ(lub->file_info->refcount, 1);

    // A second connection to the same file shares its line-sharing record.
    LUB *again = nullptr;
    // The second unit must find the existing record and raise its count to 2. Closing that unit
    // lowers the count to 1, and the record must live on until the last user is finished.
    ASSERT_EQ(connect("in", kStatusOld, &again, 11), 0);
    EXPECT_EQ(again->file_info, lub->file_info);
    EXPECT_EQ(lub->file_info->refcount, 2);
    finish(again);
    EXPECT_EQ(lub->file_info->refcount, 1);
    finish(lub);
}

TEST_F(OpenTest, SizeVariablesAtConnection) {
    write_file(file("in"), "abc\n");
    LUB *lub = nullptr;

    // An explicit length of 40 gives a capacity and a list width of 41 each, where the default
    // length gives 132 + 2 and a width of 80.
    for__l_fmtrecl = 40;
    ASSERT_EQ(connect("in", kStatusOld, &lub), 0);
    EXPECT_EQ(lub->recl, 40);
    EXPECT_EQ(lub->record_capacity, 41u);
    EXPECT_EQ(lub->list_width, 41);
    EXPECT_FALSE(lub->flags.recl_defaulted);
    EXPECT_EQ(lub->record_end, lub->buffer_start + 41);
    finish(lub);
    for__l_fmtrecl = 0; // 0 means the built-in default
    ASSERT_EQ(connect("in", kStatusOld, &lub), 0);
    EXPECT_EQ(lub->recl, 132);
    finish(lub);
    for__l_fmtrecl = -1;

    // The count multiplies the default buffer of 8192 bytes: 3 * 8192 = 24576. Each size is put
    // back to -1 before the next one is tried, so that the effects do not mix.
    for__l_buffercount = 3;
    ASSERT_EQ(connect("in", kStatusOld, &lub), 0);
    EXPECT_EQ(lub->buffer_size, 3u * 8192u);
    finish(lub);
    for__l_buffercount = -1;

    // A given block size sets the buffer size too.
    for__l_blocksize = 1024;
    ASSERT_EQ(connect("in", kStatusOld, &lub), 0);
    EXPECT_EQ(lub->block_size, 1024u);
    EXPECT_EQ(lub->buffer_size, 1024u);
    finish(lub);
    // 64 bytes could not hold one record, so the buffer is raised to the record capacity plus 4:
    // 134 + 4 = 138.
    for__l_blocksize = 64;
    ASSERT_EQ(connect("in", kStatusOld, &lub), 0);
    EXPECT_EQ(lub->buffer_size, 138u) << "never below the record capacity + 4";
    finish(lub);
    for__l_blocksize = -1;

    struct Bad {
        int64_t *global;
        int expect;
    };
    // Each of the three sizes has an error of its own when its value could not be understood,
    // which -2 stands for.
    const Bad bad[] = {{&for__l_fmtrecl, kFmtReclSyntax},
                       {&for__l_blocksize, kBlocksizeSyntax},
                       {&for__l_buffercount, kBuffercountSyntax}};
    for (const Bad &b : bad) {
        *b.global = -2;
        EXPECT_EQ(connect_status("in", kStatusOld), b.expect);
        *b.global = -1;
    }
}

TEST_F(OpenTest, BufferingVariables) {
    write_file(file("in"), "abc\n");
    LUB *lub = nullptr;
    setenv("FORT_BUFFERED", "yes", 1);
    ASSERT_EQ(connect("in", kStatusOld, &lub), 0);
    EXPECT_TRUE(lub->flags.buffered);
    finish(lub);
    setenv("FORT_BUFFERING_THRESHOLD", "10", 1);
    ASSERT_EQ(connect("in", kStatusOld, &lub), 0);
    EXPECT_EQ(lub->buffering_threshold, 10);
    finish(lub);
    // Zero, a word and an empty value are each refused when the unit is connected, as long as
    // buffering is on.
    for (const char *v : {"0", "abc", ""}) {
        setenv("FORT_BUFFERING_THRESHOLD", v, 1);
        EXPECT_EQ(connect_status("in", kStatusOld), kBufferingThresholdSyntax) << v;
    }
    // The threshold still holds the empty value of the last round, so this connection succeeds
    // because the threshold is not looked at.
    setenv("FORT_BUFFERED", "no", 1);
    EXPECT_EQ(connect_status("in", kStatusOld), 0) << "the threshold matters only when buffered";
    unsetenv("FORT_BUFFERED");
    unsetenv("FORT_BUFFERING_THRESHOLD");

    setenv("FORT_FMT_NO_WRAP_MARGIN", "1", 1);
    ASSERT_EQ(connect("in", kStatusOld, &lub), 0);
    EXPECT_TRUE(lub->flags.no_wrap_margin);
    finish(lub);
    unsetenv("FORT_FMT_NO_WRAP_MARGIN");
}

// ---------------------------------------------------------------------------
// Console units and their redirection.
// ---------------------------------------------------------------------------
void disconnect_console(LUB *lub) {
    LUB *got = nullptr;
    // Acquiring the unit takes its lock, as a statement would do before closing it. A connected
    // unit goes through the default close; one that is not connected is just given back.
    ASSERT_EQ(for__acquire_lun(static_cast<int32_t>(lub->lun), &got, nullptr, kStmtClose), 0);
    if (got->flags.connected) {
        ASSERT_EQ(for__close_default(got, 1), 0);
    } else {
        for__deallocate_lub(static_cast<int32_t>(lub->lun));
    }
}

TEST_F(OpenTest, ConsoleUnitsUseTheStandardStreams) {
    lub_print.flags.pad = 1;
    // The console units are global objects, so each open in this test has to be followed by a
    // disconnect before the same unit is opened with other settings.
    ASSERT_EQ(for__open_default(&lub_print, 1, 4, 1), 0);
    EXPECT_EQ(lub_print.fd, 1);
    EXPECT_EQ(lub_print.kind, kKindStdStream);
    EXPECT_TRUE(lub_print.flags.write_only);
    EXPECT_FALSE(lub_print.flags.buffered);
    EXPECT_EQ(lub_print.flags.preconnect, kPreConnectable);
    disconnect_console(&lub_print);
    // Closing the unit must not close the process's standard output; fcntl would return -1 if the
    // descriptor were gone.
    EXPECT_NE(fcntl(1, F_GETFD), -1);

    setenv("FORT_BUFFER_STDOUT", "1", 1);
    ASSERT_EQ(for__open_default(&lub_print, 1, 4, 1), 0);
    EXPECT_TRUE(lub_print.flags.buffered);
    disconnect_console(&lub_print);
    unsetenv("FORT_BUFFER_STDOUT");

    ASSERT_EQ(for__open_default(&lub_read, 1, 1, 1), 0);
    EXPECT_EQ(lub_read.fd, 0);
    // Console input is treated as an ordinary formatted sequential unit, whereas console output
    // has the kind kKindStdStream.
    EXPECT_EQ(lub_read.kind, kKindFormattedSeq);
    EXPECT_TRUE(lub_read.flags.read_only);
    EXPECT_TRUE(lub_read.flags.old_status);
    disconnect_console(&lub_read);
    EXPECT_NE(fcntl(0, F_GETFD), -1);
}

TEST_F(OpenTest, SeekableStandardInputGetsUnreadInputBack) {
    write_file(file("stdin.txt"), "0123456789abcdef");
    const int saved = dup(0);
    const int fd = open(file("stdin.txt").c_str(), O_RDONLY);
    // After dup2, descriptor 0 refers to the same open file, so the first descriptor can be
    // closed.
    dup2(fd, 0);
    close(fd);
    ASSERT_EQ(for__open_default(&lub_read, 1, 1, 1), 0);
    EXPECT_TRUE(lub_read.flags.seekable);
    // Sets up a state in which 10 bytes have been taken from the file, 4 of them read ahead but
    // not used. The close must move the position back to 10 - 4 = 6, where another reader of the
    // same input would go on.
    lseek(0, 10, SEEK_SET);
    lub_read.read_ahead = 4;
    disconnect_console(&lub_read);
    EXPECT_EQ(lseek(0, 0, SEEK_CUR), 6);
    dup2(saved, 0);
    close(saved);
}

TEST_F(OpenTest, RedirectionVariables) {
    write_file(file("answers.txt"), "a.log\n0.1\n");
    setenv("FOR_READ", "answers.txt", 1);
    ASSERT_EQ(for__open_default(&lub_read, 1, 1, 1), 0);
    EXPECT_EQ(lub_read.flags.preconnect, kPreRedirected);
    // The redirected unit has a descriptor of its own, beyond the three standard ones.
    EXPECT_GT(lub_read.fd, 2);
    EXPECT_EQ(std::string(lub_read.name), file("answers.txt"));
    EXPECT_FALSE(lub_read.flags.read_only) << "redirected: connected like an ordinary unit";
    disconnect_console(&lub_read);
    // The close also ends the redirection, so the next connection looks at the variable again.
    EXPECT_EQ(lub_read.flags.preconnect, kPreConnectable);

    struct Case {
        const char *value;
        int expect;
    };
    // An empty or blank value is an error in the name and is not treated like an unset variable.
    const Case bad[] = {{"", kFileNameSpec}, {"   ", kFileNameSpec}, {"absent.txt", kFileNotFound}};
    for (const Case &c : bad) {
        setenv("FOR_READ", c.value, 1);
        LUB *lub = nullptr;
        ASSERT_EQ(for__acquire_lun(kLunRead, &lub, nullptr, kStmtReadSeqFmt), 0);
        EXPECT_EQ(for__open_default(lub, 1, 1, 1), c.expect) << "\"" << c.value << "\"";
        // A failed connection leaves the unit acquired. It has to be undone and the unit given
        // back before the next round can acquire it.
        for__undo_connection(lub);
        for__deallocate_lub(kLunRead);
    }
    unsetenv("FOR_READ");

    write_file(file("console.txt"), std::string(300, 'o'));
    setenv("FOR_PRINT", "console.txt", 1);
    ASSERT_EQ(for__open_default(&lub_print, 1, 4, 1), 0);
    EXPECT_EQ(lub_print.kind, kKindFormattedSeq);
    EXPECT_GT(lub_print.fd, 2);
    EXPECT_TRUE(lub_print.flags.truncate_on_first_write);
    EXPECT_EQ(file_size(file("console.txt")), 300) << "cut only at the first record";
    disconnect_console(&lub_print);
    setenv("FOR_PRINT", "made.txt", 1);
    ASSERT_EQ(for__open_default(&lub_print, 1, 4, 1), 0);
    // -1 would mean that the file was not made.
    EXPECT_EQ(file_size(file("made.txt")), 0) << "created when missing";
    disconnect_console(&lub_print);
    unsetenv("FOR_PRINT");
}

TEST_F(OpenTest, EmptyForReadFailsTheFirstConsoleRead) {
    setenv("FOR_READ", "", 1);
    LUB *lub = nullptr;
    ASSERT_EQ(for__acquire_lun(kLunRead, &lub, nullptr, kStmtReadSeqFmt), 0);
    const int err = for__open_default(lub, 1, 1, 1);
    // The exit happens in a child process; this process still holds the unit with its failed
    // connection and has to clean it up afterwards.
    EXPECT_EXIT(for__io_return(kCleanUndoOpen, err, err, lub),
                ::testing::ExitedWithCode(kFileNameSpec), "");
    for__undo_connection(lub);
    for__deallocate_lub(kLunRead);
    unsetenv("FOR_READ");
}

// ---------------------------------------------------------------------------
// FOR_FMT_TERMINATOR.
// ---------------------------------------------------------------------------
TEST(Terminator, Syntax) {
    struct Case {
        std::string value;
        bool ok;
        uint8_t dflt, except;
        int nranges;
    };
    // list64 grows to "0,1,...,63", which is 64 entries. At i == 63 it is copied to list65, and
    // the last round adds ",64" to the copy, one entry over the limit.
    std::string list64, list65;
    for (int i = 0; i < 65; ++i) {
        (i < 64 ? list64 : list65) += (i ? "," : "") + std::to_string(i);
        if (i == 63) list65 = list64;
    }
    // The part before the semicolon is the default type; the part after it names another type and
    // the units it applies to. A part with a colon may stand alone, which leaves the default at 0.
    // The words must be upper case without blanks. One trailing semicolon is accepted after a lone
    // default, but an exception without a list, a descending range or a negative number is not.
    const Case cases[] = {
        {"LF", true, kRecStreamLF, 0, 0},
        {"CR", true, kRecStreamCR, 0, 0},
        {"CRLF", true, kRecStreamCRLF, 0, 0},
        {"CRLF;", true, kRecStreamCRLF, 0, 0},
        {"LF:10", true, 0, kRecStreamLF, 1},
        {"CR;CRLF:1,3-5,7", true, kRecStreamCR, kRecStreamCRLF, 3},
        {"CRLF;LF:11-12", true, kRecStreamCRLF, kRecStreamLF, 1},
        {"LF:" + list64, true, 0, kRecStreamLF, 64},
        {"LF:" + list65, false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"lf", false, 0, 0, 0},
        {" LF", false, 0, 0, 0},
        {"LF ", false, 0, 0, 0},
        {"LF;;", false, 0, 0, 0},
        {"CR;LF", false, 0, 0, 0},
        {"LF:", false, 0, 0, 0},
        {"LF:1,", false, 0, 0, 0},
        {"LF:5-3", false, 0, 0, 0},
        {"LF:a", false, 0, 0, 0},
        {"LF:-4", false, 0, 0, 0},
        {"LF:1;CR;", false, 0, 0, 0},
        {"CRLF:1:2", false, 0, 0, 0},
        {"XX", false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        for_terminator_rule rule;
        const std::string label = "\"" + c.value.substr(0, 30) + "\"";
        ASSERT_EQ(for__parse_terminator(c.value.c_str(), &rule), c.ok) << label;
        // The rule is not looked at after a failed parse, so the last three columns of those rows
        // have no meaning.
        if (!c.ok) continue;
        EXPECT_EQ(rule.default_type, c.dflt) << label;
        EXPECT_EQ(rule.except_type, c.except) << label;
        EXPECT_EQ(rule.nranges, c.nranges) << label;
    }
    for_terminator_rule rule;
    // Units 1, 3 to 5 and 7 get CRLF. Units 2, 6 and -4 are outside the ranges and get the
    // default, CR.
    ASSERT_TRUE(for__parse_terminator("CR;CRLF:1,3-5,7", &rule));
    const struct {
        int64_t lun;
        uint8_t type;
    } pick[] = {{1, kRecStreamCRLF}, {2, kRecStreamCR},   {3, kRecStreamCRLF}, {5, kRecStreamCRLF},
                {6, kRecStreamCR},   {7, kRecStreamCRLF}, {-4, kRecStreamCR}};
    for (const auto &p : pick)
        EXPECT_EQ(for__terminator_type_for(&rule, p.lun), p.type) << p.lun;
    ASSERT_TRUE(for__parse_terminator("LF:10", &rule));
    EXPECT_EQ(for__terminator_type_for(&rule, 11), 0) << "no default part: nothing selected";
}

// The option is read once per process, so each case runs in a freshly
// started child (the "threadsafe" death-test style re-executes the binary).
int check_terminator_connections(const char *dir) {
    // Results from 100 up mean that the preparation failed. Below that, each bit stands for one
    // wrong property, so several can be reported in one exit status and 0 means that all checks
    // passed.
    if (chdir(dir) != 0) return 100;
    for__l_fmtrecl = for__l_blocksize = for__l_buffercount = -1;
    for__preconnected_units_create();
    int bad = 0;
    LUB *u11 = nullptr, *u12 = nullptr;
    if (for__create_lub(11, &u11) || for__create_lub(12, &u12)) return 101;
    for_open_req req{};
    req.status = kStatusReplace;
    req.file = "new.out";
    req.file_len = 7;
    if (for__open_proc(&req, u11)) return 102;
    req.file = "largest_pair.txt";
    req.file_len = 16;
    if (for__open_proc(&req, u12)) return 103;
    if (for__open_default(&lub_print, 1, 4, 1) || for__open_default(&lub_read, 1, 1, 1)) return 104;
    const char *v = getenv("FOR_FMT_TERMINATOR");
    // Unit 11 is named in the exception and gets LF, while unit 12 and the console input get the
    // default, CRLF. Both file units lose list carriage control, even unit 11, whose type is the
    // same as without the option.
    if (strcmp(v, "CRLF;LF:11") == 0) {
        if (u11->record_type != kRecStreamLF || u11->carriage_control != kCcNone) bad |= 1;
        if (u12->record_type != kRecStreamCRLF || u12->carriage_control != kCcNone) bad |= 2;
        if (lub_read.record_type != kRecStreamCRLF) bad |= 4;
        // The two-character terminator of the default does not change the record capacity.
        if (u11->record_capacity != 134) bad |= 8;
    } else { // malformed: no effect
        if (u11->record_type != kRecStreamLF || u11->carriage_control != kCcList) bad |= 1;
        if (u12->record_type != kRecStreamLF || lub_read.record_type != kRecStreamLF) bad |= 2;
    }
    // Console output keeps its usual terminator whether the option is well formed or not.
    if (lub_print.record_type != kRecStreamLF || lub_print.carriage_control != kCcList) bad |= 16;
    return bad;
}

TEST_F(OpenTest, TerminatorAppliesToFilesAndConsoleInputOnly) {
    if (testsupport::under_emulator())
        GTEST_SKIP() << "the test program runs itself again, which the emulator cannot start";
    const std::string dir = dir_;
    // GoogleTest restores its flags after each test, so the slower style does not spread to other
    // tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("FOR_FMT_TERMINATOR", "CRLF;LF:11", 1);
            const int bad = check_terminator_connections(dir.c_str());
            // This child is a new run of the test with a directory of its own.
            testsupport::remove_tree(dir);
            _exit(bad);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(OpenTest, MalformedTerminatorWarnsAndIsIgnored) {
    if (testsupport::under_emulator())
        GTEST_SKIP() << "the test program runs itself again, which the emulator cannot start";
    const std::string dir = dir_;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // "CRLF;LF" is malformed because its second part lacks a unit list. Besides exit status 0, the
    // child's standard error must contain the warning; the connections themselves must look as if
    // the option were not set.
    EXPECT_EXIT(
        {
            setenv("FOR_FMT_TERMINATOR", "CRLF;LF", 1);
            const int bad = check_terminator_connections(dir.c_str());
            // This child is a new run of the test with a directory of its own.
            testsupport::remove_tree(dir);
            _exit(bad);
        },
        ::testing::ExitedWithCode(0), "warning \\(96\\)");
}

// Each pasted form alone: what it stands for, or "" when the text is not of
// that form.
TEST(PastedName, Forms) {
    // A file URI is accepted with an empty host or exactly "localhost", and with its scheme in
    // lower case. Escapes take hex digits of either case, so "%4a%6Fb" gives "Job", and an escaped
    // slash becomes a real one. An incomplete escape or an escaped NUL rejects the whole name.
    const struct {
        for_pasted_form undo;
        const char *text, *name;
    } cases[] = {
        {for__unquote_name, "'/a/job 1.log'", "/a/job 1.log"},
        {for__unquote_name, "\"job.log\"", "job.log"},
        {for__unquote_name, "'job.log\"", ""}, // quotes that do not match
        {for__unquote_name, "'job.log", ""},
        {for__unquote_name, "''", ""},
        {for__unquote_name, "'", ""},
        {for__unescape_name, "/a/job\\ 1\\(2\\).log", "/a/job 1(2).log"},
        {for__unescape_name, "a\\\\b", "a\\b"},
        {for__unescape_name, "job\\", "job\\"}, // a backslash at the end stays
        {for__unescape_name, "job.log", ""},    // nothing to undo
        {for__file_uri_name, "file:///a/job%201.log", "/a/job 1.log"},
        {for__file_uri_name, "file://localhost/a/%4a%6Fb", "/a/Job"},
        {for__file_uri_name, "file:///a%2Fb%25", "/a/b%"},
        {for__file_uri_name, "file://host/a/job.log", ""}, // another machine
        {for__file_uri_name, "file://localhostx/a", ""},
        {for__file_uri_name, "file:/a/job.log", ""},
        {for__file_uri_name, "FILE:///a/job.log", ""},
        {for__file_uri_name, "file:///a/job%2", ""},   // escape cut short
        {for__file_uri_name, "file:///a/job%zz", ""},  // not hex digits
        {for__file_uri_name, "file:///a/job%00x", ""}, // a NUL
        {for__file_uri_name, "file://", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char out[kMaxPath + 1];
        // A length of 0 means that the text is not of this form. Only a nonzero result is required
        // to be followed by a NUL, so `out` must not be read as a C string otherwise.
        const size_t n = c.undo(c.text, strlen(c.text), out);
        EXPECT_EQ(std::string(out, n), c.name);
        if (n) {
            EXPECT_EQ(out[n], '\0');
        }
    }
}

// The first bytes of an input: a kind as soon as they decide it, undecided
// while they could still begin a signature, plain otherwise.
TEST(InputKind, Signatures) {
    // at_end tells whether more bytes can still come: the same two bytes are undecided while input
    // may follow and plain once it has ended. Where a text follows a hex escape, the literal is
    // split, because a hex escape takes in all hex digits after it and "\xfd7" would be read as
    // one escape. The explicit lengths keep the NUL that belongs to a signature.
    const struct {
        std::string head;
        bool at_end;
        for_input_kind kind;
    } cases[] = {
        {"\x1f\x8b\x08", false, kInputGzip},
        {"\x1f\x8b", false, kInputUndecided},
        {"\x1f\x8b", true, kInputPlain},
        {"\x1f\x8b\x09", false, kInputPlain},
        {"BZh91AY&SY", false, kInputBzip2},
        {"BZh9\x17\x72\x45\x38\x50\x90", false, kInputBzip2},
        {"BZh9", false, kInputUndecided},
        {"BZh0"
         "1AY&SY",
         false, kInputPlain}, // block size digit 0
        {"BZh9 text", false, kInputPlain},
        {std::string("\xfd"
                     "7zXZ\0",
                     6),
         false, kInputXz},
        {std::string("\xfd"
                     "7zXZ",
                     5),
         false, kInputUndecided},
        {"\x28\xb5\x2f\xfd", false, kInputZstd},
        {"PK\x03\x04", false, kInputZip},
        {"PK\x05\x06", false, kInputPlain},
        {" Entering Gaussian", false, kInputPlain},
        {"", false, kInputUndecided},
        {"", true, kInputPlain},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.head);
        EXPECT_EQ(for__input_kind(reinterpret_cast<const uint8_t *>(c.head.data()), c.head.size(),
                                  c.at_end),
                  c.kind);
    }
}

} // namespace
