// The record stream: records read from files, pipes and standard input, and
// records written with their terminators, one write call per record.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/diag.h"
#include "recio/recio.h"
#include "support/child.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/unit_builder.h"

namespace {

using testsupport::read_file;
using testsupport::StreamUnit;
using testsupport::TempDir;
using testsupport::write_file;

std::vector<std::string> read_all(const std::string &path, size_t buffer_size = kDefaultBufferUnit,
                                  uint8_t type = kRecStreamLF) {
    StreamUnit u(open(path.c_str(), O_RDONLY), buffer_size, type);
    u.lub.lun = 10; // a file's unit, not the console's
    std::vector<std::string> out;
    for (int i = 0; i < 100000; ++i) {
        out.push_back(u.get());
        if (out.back() == "<24>" && i > 0 && out[out.size() - 2] == "<24>") break;
        if (out.back()[0] == '<' && out.back() != "<24>") break;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Reading records.
// ---------------------------------------------------------------------------
struct ReadCase {
    const char *name;
    std::string content;
    std::vector<std::string> records; // then end of file, twice
};

TEST(RecordInput, Table) {
    const std::string exact8192 = std::string(8191, 'e') + "\n";
    // Lines of 40 bytes are added while there are fewer than 8152 bytes: 203 lines give 8120, so
    // one more brings 8160 and the loop stops. The tail fills the other 32 bytes, which makes 8192
    // with no line feed at the end.
    std::string lines8192;
    while (lines8192.size() < 8192 - 40)
        lines8192 += std::string(39, 'l') + "\n";
    const std::string tail8192(8192 - lines8192.size(), 't');
    std::vector<std::string> lines_records;
    // 8160 / 40 gives 204 records without their line feeds; the tail becomes the 205th.
    for (size_t i = 0; i < lines8192.size() / 40; ++i)
        lines_records.push_back(std::string(39, 'l'));
    lines_records.push_back(tail8192);

    // One carriage return directly before the line feed belongs to the line end, so "x\r\r\n"
    // reads as "x\r". The 8192-byte cases end the data just where the buffer ends, with and
    // without a final line feed, where a reader could lose the tail or add an empty record.
    const ReadCase cases[] = {
        {"CR LF line ends", "a\r\n Excited State\r\n", {"a", " Excited State"}},
        {"two carriage returns keep one", "x\r\r\ny\n", {"x\r", "y"}},
        {"carriage return inside the line stays", "a\rb\n", {"a\rb"}},
        {"last line without line feed", "one\ntwo", {"one", "two"}},
        {"empty file", "", {}},
        {"empty lines", "\n\n", {"", ""}},
        {"lone carriage return line", "\r\n", {""}},
        {"file of one buffer, one unterminated line",
         std::string(8192, 'u'),
         {std::string(8192, 'u')}},
        {"file of one buffer, lines and an unterminated tail", lines8192 + tail8192, lines_records},
        {"file of one buffer ending in a line feed", exact8192, {std::string(8191, 'e')}},
        {"20000-character line",
         std::string(20000, 'y') + "\nshort\n",
         {std::string(20000, 'y'), "short"}},
    };
    TempDir dir;
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("in.txt");
        write_file(path, c.content);
        std::vector<std::string> want = c.records;
        // Two of them, because read_all stops after the second; the repeat also shows that end of
        // file stays in force.
        want.push_back("<24>");
        want.push_back("<24>");
        EXPECT_EQ(read_all(path), want);
    }
}

// The line takes 20001 bytes with its line feed. 16384 is too small for that, so doubling ends at
// 32768, and the record capacity follows the buffer. The second get() shows that reading goes on
// at the right byte after the growth.
TEST(RecordInput, LongLineDoublesTheBufferAndRewritesTheGuard) {
    TempDir dir;
    const std::string path = dir.file("long.txt");
    write_file(path, std::string(20000, 'y') + "\nnext\n");
    StreamUnit u(open(path.c_str(), O_RDONLY));
    EXPECT_EQ(u.get().size(), 20000u);
    EXPECT_EQ(u.lub.buffer_size, 32768u);
    EXPECT_EQ(u.lub.record_capacity, 32768u);
    EXPECT_TRUE(u.guard_intact());
    EXPECT_EQ(u.get(), "next");
}

// ---------------------------------------------------------------------------
// The cap on the held part of a record, lowered to 16 bytes so that short
// lines reach it through the path a line of gigabytes takes.
// ---------------------------------------------------------------------------
class HeldRecordCap {
  public:
    // Sets the global cap for the life of the object and puts the former value back in the
    // destructor, also when an ASSERT leaves the test early. Declaring it before the StreamUnit
    // keeps the cap in force until the unit is gone.
    explicit HeldRecordCap(size_t n) : old_(for__l_held_record_max) { for__l_held_record_max = n; }
    ~HeldRecordCap() { for__l_held_record_max = old_; }
    HeldRecordCap(const HeldRecordCap &) = delete;
    HeldRecordCap &operator=(const HeldRecordCap &) = delete;

  private:
    size_t old_;
};

TEST(RecordCap, LongLinesReadAsTheirFirstBytesWhateverTheBuffer) {
    HeldRecordCap cap(16);
    const std::string c15(15, 'c'), c16(16, 'c');
    const ReadCase cases[] = {
        {"exactly the cap", c16 + "\nnext\n", {c16, "next"}},
        {"one byte over", c16 + "x\nnext\n", {c16, "next"}},
        {"carriage return after the cap ends the line", c16 + "\r\nnext\n", {c16, "next"}},
        {"carriage return at the cap is inside the line",
         c15 + "\rx\nnext\n",
         {c15 + "\r", "next"}},
        {"carriage return ending a line of the cap's length", c15 + "\r\n", {c15}},
        {"line end read after a full buffer of twice the cap, a carriage return at the cap",
         c15 + "\r" + std::string(16, 'g') + "\nnext\n",
         {c15 + "\r", "next"}},
        {"line end one byte later",
         std::string(33, 'f') + "\r\nnext\n",
         {std::string(16, 'f'), "next"}},
        {"many times the cap",
         std::string(1000, 'm') + "\r\nnext\n",
         {std::string(16, 'm'), "next"}},
        {"unterminated long last line", "a\n" + std::string(100, 'u'), {"a", std::string(16, 'u')}},
        {"Ctrl-Z starting a long line is data",
         "\x1a" + std::string(40, 'z') + "\n\x1a\nafter\n",
         {"\x1a" + std::string(15, 'z'), "\x1a", "after"}},
        {"a hole of NUL bytes",
         std::string(100, '\0') + "\nnext\n",
         {std::string(16, '\0'), "next"}},
        {"long lines in a row",
         std::string(20, '1') + "\n" + std::string(50, '2') + "\n" + std::string(40, '3'),
         {std::string(16, '1'), std::string(16, '2'), std::string(16, '3')}},
    };
    TempDir dir;
    // Below, at and above twice the cap: the buffer grows, fills and is read
    // over in every order, and long lines also come whole from held input.
    for (const size_t buffer : {8u, 32u, 64u}) {
        for (const ReadCase &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(buffer));
            const std::string path = dir.file("in.txt");
            write_file(path, c.content);
            std::vector<std::string> want = c.records;
            want.push_back("<24>");
            want.push_back("<24>");
            EXPECT_EQ(read_all(path, buffer), want);
        }
    }
}

// From 8 bytes the buffer can double to 16 and 32, and there it stays while the rest of the 5001
// bytes passes through it. The second get() returns "next", so the bytes beyond the cap were
// consumed with their line and did not turn up as further records.
TEST(RecordCap, BufferStopsGrowingAtTwiceTheCap) {
    HeldRecordCap cap(16);
    TempDir dir;
    const std::string path = dir.file("long.txt");
    write_file(path, std::string(5000, 'y') + "\nnext\n");
    StreamUnit u(open(path.c_str(), O_RDONLY), 8);
    EXPECT_EQ(u.get(), std::string(16, 'y'));
    EXPECT_EQ(u.lub.buffer_size, 32u);
    EXPECT_TRUE(u.guard_intact());
    EXPECT_EQ(u.get(), "next");
}

// A line of only Ctrl-Z ends a file only when nothing but line ends follows
// it; before anything else it is an ordinary line. Small buffers make the
// look-ahead read behind a full buffer.
TEST(RecordInput, CtrlZLineEndsTheFileOnlyBeforeLineEndsAlone) {
    const std::string lfs(40, '\n');
    const ReadCase cases[] = {
        {"at the very end", "a\n\x1a", {"a"}},
        {"last line", "a\n\x1a\n", {"a"}},
        {"last line, CR LF", "a\r\n\x1a\r\n", {"a"}},
        {"before empty lines alone", "a\n\x1a\n\r\n\n" + lfs, {"a"}},
        {"before a line", "\x1a\nafter\n", {"\x1a", "after"}},
        {"CR LF, before a line", "\x1a\r\nafter\n", {"\x1a", "after"}},
        {"before empty lines and a line", "\x1a\n\n\r\n" + lfs + "b",
         [&] {
             std::vector<std::string> r{"\x1a", "", ""};
             r.insert(r.end(), lfs.size(), "");
             r.push_back("b");
             return r;
         }()},
        {"before another Ctrl-Z line at the end", "\x1a\n\x1a\n", {"\x1a"}},
        {"not alone on its line", "a\x1a\n\x1a\x1a\n", {"a\x1a", "\x1a\x1a"}},
    };
    TempDir dir;
    for (const size_t buffer : {size_t{8}, size_t{64}, kDefaultBufferUnit}) {
        for (const ReadCase &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(buffer));
            const std::string path = dir.file("z.txt");
            write_file(path, c.content);
            std::vector<std::string> want = c.records;
            want.push_back("<24>");
            want.push_back("<24>");
            EXPECT_EQ(read_all(path, buffer), want);
            // The same bytes through a pipe, which delivers what it holds.
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            ASSERT_EQ(write(fds[1], c.content.data(), c.content.size()),
                      static_cast<ssize_t>(c.content.size()));
            close(fds[1]);
            StreamUnit u(fds[0], buffer);
            u.lub.lun = 10;
            std::vector<std::string> got;
            for (size_t i = 0; i < want.size(); ++i)
                got.push_back(u.get());
            EXPECT_EQ(got, want) << "pipe";
        }
    }
}

TEST(RecordInput, CtrlZLineEndAdvancesTheRecordNumber) {
    TempDir dir;
    const std::string path = dir.file("z.txt");
    write_file(path, "a\n\x1a\n\n");
    StreamUnit u(open(path.c_str(), O_RDONLY));
    u.lub.lun = 10;
    EXPECT_EQ(u.get(), "a");
    EXPECT_EQ(u.get(), "<24>");
    EXPECT_EQ(u.lub.record_number, 2);
}

// Line ends beyond what the look-ahead holds (the cap on a record): the
// Ctrl-Z line is taken as an ordinary one, and nothing after it is lost.
TEST(RecordInput, CtrlZLineBeforeMoreLineEndsThanTheCapIsALine) {
    HeldRecordCap cap(16);
    TempDir dir;
    const std::string path = dir.file("z.txt");
    write_file(path, "\x1a\n" + std::string(40, '\n') + "b\n");
    std::vector<std::string> want{"\x1a"};
    want.insert(want.end(), 40, "");
    want.insert(want.end(), {"b", "<24>", "<24>"});
    EXPECT_EQ(read_all(path, 8), want);
}

// The console input keeps its rule: a line of only Ctrl-Z is an end of file,
// and the lines after it are still there.
TEST(RecordInput, CtrlZLineOnTheConsoleIsAnEndOfFile) {
    TempDir dir;
    const std::string path = dir.file("z.txt");
    write_file(path, "\x1a\nafter\n");
    StreamUnit u(open(path.c_str(), O_RDONLY));
    u.lub.lun = kLunRead;
    EXPECT_EQ(u.get(), "<24>");
    EXPECT_EQ(u.lub.record_number, 2);
    EXPECT_EQ(u.get(), "after");
}

// With carriage returns as terminators the line feed is ordinary data, so "b\nc" comes back as one
// record.
TEST(RecordInput, StreamCrUsesCarriageReturnsAsTerminators) {
    TempDir dir;
    const std::string path = dir.file("cr.txt");
    write_file(path, "a\rb\nc\r");
    EXPECT_EQ(read_all(path, kDefaultBufferUnit, kRecStreamCR),
              (std::vector<std::string>{"a", "b\nc", "<24>", "<24>"}));
}

TEST(RecordInput, HeldInputIsServedWithoutReadingAndBadPointersAreIgnored) {
    TempDir dir;
    const std::string path = dir.file("held.txt");
    write_file(path, "first\nsecond\nthird\n");
    StreamUnit u(open(path.c_str(), O_RDONLY));
    EXPECT_EQ(u.get(), "first");
    // The first read took all 19 bytes of the file; "first\n" used 6 of them, which leaves 13
    // held.
    EXPECT_EQ(u.lub.read_ahead, 13u);
    EXPECT_TRUE(u.lub.flags.input_in_buffer);
    EXPECT_EQ(u.get(), "second"); // from the buffer: the file is at its end already
    EXPECT_EQ(lseek(u.lub.fd, 0, SEEK_CUR), 19);
    // Pointers that disagree are not trusted: the buffer is read afresh.
    u.lub.next_record = u.lub.buffer_start + u.lub.buffer_size + 100;
    // "third" has not been served yet, but the next-record pointer now lies 100 bytes past the end
    // of the buffer. The reader drops what it holds and asks the file, which has nothing left.
    EXPECT_EQ(u.get(), "<24>");
}

// Each way the held-input pointers can disagree with each other or leave the
// buffer makes the reader ignore them; the file is at its end by then, so
// trusting any of them would serve "second" instead.
TEST(RecordInput, EveryDisagreeingHeldPointerIsIgnored) {
    TempDir dir;
    const std::string path = dir.file("held.txt");
    write_file(path, "first\nsecond\nthird\n");
    // Each entry starts from a unit with 13 bytes held and changes one field; the count case, for
    // example, claims 14. The lambdas capture nothing, so they convert to plain function pointers.
    const struct {
        const char *what;
        void (*spoil)(LUB &);
    } cases[] = {
        {"no next record", [](LUB &l) { l.next_record = nullptr; }},
        {"no data end", [](LUB &l) { l.data_end = nullptr; }},
        {"next record before the buffer", [](LUB &l) { l.next_record = l.buffer_start - 1; }},
        {"data end before the next record", [](LUB &l) { l.data_end = l.next_record - 1; }},
        {"data end past the buffer",
         [](LUB &l) { l.data_end = l.buffer_start + l.buffer_size + 1; }},
        {"held count that disagrees", [](LUB &l) { ++l.read_ahead; }},
        {"no input in the buffer", [](LUB &l) { l.flags.input_in_buffer = 0; }},
    };
    for (const auto &c : cases) {
        // Each case gets a new unit, as the changed field would otherwise carry over into the next
        // one.
        StreamUnit u(open(path.c_str(), O_RDONLY));
        ASSERT_EQ(u.get(), "first");
        c.spoil(u.lub);
        EXPECT_EQ(u.get(), "<24>") << c.what;
    }
    // The control: without it, a reader that could not serve held input at all would pass the loop
    // above as well.
    StreamUnit u(open(path.c_str(), O_RDONLY));
    ASSERT_EQ(u.get(), "first");
    EXPECT_EQ(u.get(), "second") << "the same unit left alone serves the held line";
}

TEST(RecordInput, ReadFailureIs39WithTheSystemError) {
    TempDir dir;
    // A directory can be opened for reading, but read() on it fails with EISDIR, so the failure
    // comes after a good open. The check of the descriptor keeps a failed open from being mistaken
    // for it.
    StreamUnit u(open(dir.file("").c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(u.lub.fd, 0);
    EXPECT_EQ(u.get(), "<39>");
    EXPECT_EQ(u.lub.saved_errno, EISDIR);
}

// Runs `body` in a child whose standard input is `fd`; the child's exit status
// is the body's result (0 when everything held).
int with_stdin(int fd, int (*body)()) {
    testsupport::ChildOptions opt;
    opt.stdin_fd = fd;
    // _exit leaves out the exit handlers and buffered output that the child inherited from the
    // test program.
    opt.body = [body] { _exit(body()); };
    const testsupport::ChildResult r = testsupport::run_child(opt);
    // A child ended by a signal, for example by its alarm, has no exit code and counts as 100,
    // which none of the bodies here returns.
    return r.exit_code >= 0 ? r.exit_code : 100;
}

// A child process reads what is left on standard input; true when it gets
// exactly `want` (one read call for a terminal, which delivers a line at a time).
bool child_reads_remainder(const std::string &want, bool one_read) {
    // The forked process shares the open standard input, so it sees just those bytes that the unit
    // did not take.
    const pid_t pid = fork();
    if (pid == 0) {
        // If the input never ends, SIGALRM stops this process after 10 seconds; WIFEXITED is then
        // false, and so is the result.
        alarm(10);
        std::string got;
        char buf[64];
        ssize_t n;
        while ((n = read(STDIN_FILENO, buf, sizeof buf)) > 0) {
            got.append(buf, static_cast<size_t>(n));
            // A terminal that is still open gives no end of file, so a second read would wait.
            if (one_read) break;
        }
        _exit(got == want ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Bytes taken from a pipe cannot be put back, so reading beyond the line would lose them for the
// next reader. Each failed check returns its own number, and the exit status tells which one it
// was.
int pipe_body() {
    StreamUnit u(STDIN_FILENO);
    if (u.lub.flags.seekable) return 1;
    if (u.get() != "first") return 2;
    // Nothing beyond the line was taken from the pipe.
    if (!child_reads_remainder("second\nthird", false)) return 3;
    return 0;
}

TEST(RecordInput, PipedStandardInputIsReadOneLineAtATime) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const std::string data = "first\nsecond\nthird";
    ASSERT_EQ(write(p[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    // Closed before the child starts: with a write end still open, the reader would wait for an
    // end of file that does not come.
    close(p[1]);
    EXPECT_EQ(with_stdin(p[0], pipe_body), 0);
}

int terminal_body() {
    // Covers the unit's own reads: a get() that wants more than the terminal delivers would wait
    // without end.
    alarm(10);
    StreamUnit u(STDIN_FILENO);
    if (u.lub.flags.seekable) return 1;
    if (u.get() != "first") return 2;
    if (!child_reads_remainder("second\n", true)) return 3;
    return 0;
}

TEST(RecordInput, TerminalInputIsReadOneLineAtATime) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // program.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) GTEST_SKIP() << "no pseudo-terminal: posix_openpt: " << strerror(errno);
    const char *name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    const int slave = name ? open(name, O_RDWR | O_NOCTTY) : -1;
    if (slave < 0) {
        // Saved first, because close() may change errno.
        const int e = errno;
        close(master);
        GTEST_SKIP() << "no pseudo-terminal: " << (name ? name : "grantpt/unlockpt") << ": "
                     << strerror(e);
    }
    // Both lines, 6 and 7 bytes, are queued before the child starts. In its usual line mode a
    // terminal returns at most one line per read, so the unit gets "first" and the second process
    // gets "second".
    ASSERT_EQ(write(master, "first\nsecond\n", 13), 13);
    EXPECT_EQ(with_stdin(slave, terminal_body), 0);
    // The master stays open until the child is done, since closing it hangs up the other side.
    close(master);
}

int pipe_tail_body() {
    StreamUnit u(STDIN_FILENO);
    if (u.get() != "only") return 1;
    if (u.get() != "tail") return 2; // the unterminated last line is a record
    if (u.get() != "<24>") return 3;
    return 0;
}

TEST(RecordInput, PipedLastLineWithoutLineFeedIsARecord) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // 5 bytes for "only\n" and 4 for "tail"; closing the write end is what completes the second
    // record.
    ASSERT_EQ(write(p[1], "only\ntail", 9), 9);
    close(p[1]);
    EXPECT_EQ(with_stdin(p[0], pipe_tail_body), 0);
}

// The file offset must stand right after the line returned: 3 after "l1\n", then 3 + 1000 + 1 =
// 1004 after the long line. Bytes read too far have to be given back to the file and not kept,
// hence a read_ahead of 0.
int seekable_stdin_body() {
    StreamUnit u(STDIN_FILENO);
    if (!u.lub.flags.seekable) return 1;
    if (u.get() != "l1") return 2;
    if (lseek(STDIN_FILENO, 0, SEEK_CUR) != 3) return 3;
    if (u.get() != std::string(1000, 'w')) return 4; // longer than the first request
    if (lseek(STDIN_FILENO, 0, SEEK_CUR) != 1004) return 5;
    if (u.lub.read_ahead != 0) return 6;
    if (u.get() != "l3") return 7;
    if (u.get() != "<24>") return 8;
    return 0;
}

// Processes that share standard input share its offset as well, so another program can go on
// reading at the next line.
TEST(RecordInput, SeekableStandardInputStandsRightAfterTheLine) {
    TempDir dir;
    const std::string path = dir.file("stdin.txt");
    write_file(path, "l1\n" + std::string(1000, 'w') + "\nl3\n");
    EXPECT_EQ(with_stdin(open(path.c_str(), O_RDONLY), seekable_stdin_body), 0);
}

// A line longer than the cap on standard input still ends the READ at its own
// line end: a pipe keeps the bytes after it, a file stands right after it.
int capped_pipe_body() {
    // Set in the child process, so the test program keeps its own cap.
    HeldRecordCap cap(16);
    StreamUnit u(STDIN_FILENO);
    if (u.get() != std::string(16, 'p')) return 1;
    if (!child_reads_remainder("second\nthird", false)) return 2;
    return 0;
}

int capped_file_body() {
    HeldRecordCap cap(16);
    StreamUnit u(STDIN_FILENO);
    if (u.get() != std::string(16, 'w')) return 1;
    // 1000 bytes and the line feed: the 984 bytes beyond the cap were read past, not left for the
    // next record.
    if (lseek(STDIN_FILENO, 0, SEEK_CUR) != 1001) return 2;
    if (u.get() != "l2") return 3;
    return 0;
}

TEST(RecordCap, StandardInputStillStopsAtTheLineEnd) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const std::string data = std::string(100, 'p') + "\nsecond\nthird";
    ASSERT_EQ(write(p[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(p[1]);
    EXPECT_EQ(with_stdin(p[0], capped_pipe_body), 0);

    TempDir dir;
    const std::string path = dir.file("stdin.txt");
    write_file(path, std::string(1000, 'w') + "\nl2\n");
    EXPECT_EQ(with_stdin(open(path.c_str(), O_RDONLY), capped_file_body), 0);
}

// A named pipe given as an input file delivers a line in pieces; the pieces
// are still one record (only the end of file ends an unterminated line there).
TEST(RecordInput, NamedPipeLineArrivingInPiecesIsOneRecord) {
    TempDir dir;
    const std::string path = dir.file("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    testsupport::ChildOptions opt;
    opt.body = [&] {
        // Opening a FIFO for writing waits until a reader opens it, so the two ends need separate
        // processes; the unit's open() below lets this one go on.
        const int fd = open(path.c_str(), O_WRONLY);
        if (write(fd, "par", 3) != 3) _exit(1);
        // The pause makes it likely that "par" is read by itself before the rest arrives.
        usleep(50000);
        if (write(fd, "tial\nlast", 9) != 9) _exit(1);
        close(fd);
    };
    testsupport::Child writer = testsupport::start_child(opt);
    ASSERT_GT(writer.pid, 0);
    {
        StreamUnit u(open(path.c_str(), O_RDONLY));
        EXPECT_FALSE(u.lub.flags.seekable);
        EXPECT_EQ(u.get(), "partial");
        EXPECT_EQ(u.get(), "last");
        EXPECT_EQ(u.get(), "<24>");
    }
    EXPECT_TRUE(testsupport::finish_child(writer).exited(0));
}

// ---------------------------------------------------------------------------
// Writing records.
// ---------------------------------------------------------------------------
// Messages that arrived on a SOCK_SEQPACKET socket: one per write call.
std::vector<std::string> messages(int fd) {
    std::vector<std::string> out;
    // Well above the 20001 bytes of the longest single record sent here; recv() would cut off the
    // end of a message that does not fit.
    char buf[70000];
    for (;;) {
        // MSG_DONTWAIT lets an empty socket end the loop, so a test can also ask whether anything
        // has been written yet.
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break; // nothing more, or the writer has closed its end
        out.emplace_back(buf, static_cast<size_t>(n));
    }
    return out;
}

TEST(RecordOutput, TerminatorsByRecordType) {
    const struct {
        uint8_t type;
        const char *want;
    } cases[] = {{kRecStreamLF, "rec\n"}, {kRecStreamCR, "rec\r"}, {kRecStreamCRLF, "rec\r\n"}};
    for (const auto &c : cases) {
        int sv[2];
        // This socket type keeps message borders: a record and a terminator sent by two write
        // calls would give two elements. The unit is gone before the messages are collected, so
        // anything written at its end would show up too.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
        {
            StreamUnit u(sv[0], kDefaultBufferUnit, c.type);
            EXPECT_EQ(u.put("rec"), 0);
        }
        EXPECT_EQ(messages(sv[1]), std::vector<std::string>{c.want});
        close(sv[1]);
    }
}

TEST(RecordOutput, LongRecordLeavesInOneWriteCall) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    const std::string line(196, 'L');
    {
        StreamUnit u(sv[0]);
        EXPECT_EQ(u.put(line), 0);
        // The line needs 197 bytes with its terminator. The capacity afterwards is 646, which is
        // 134 and one step of 512.
        EXPECT_EQ(u.lub.record_capacity, 134u + 512u);
        EXPECT_EQ(u.put("x"), 0);
    }
    EXPECT_EQ(messages(sv[1]), (std::vector<std::string>{line + "\n", "x\n"}));
    close(sv[1]);
}

TEST(RecordOutput, GrowingBeyondTheBufferMovesThePointers) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    const std::string line(20000, 'G');
    {
        StreamUnit u(sv[0]);
        EXPECT_EQ(u.put(line), 0);
        // Room for 20000 bytes and the line feed. A larger buffer may lie at another address, and
        // pointers left at the old one would spoil the message compared below.
        EXPECT_GE(u.lub.buffer_size, 20001u);
        EXPECT_TRUE(u.guard_intact());
    }
    EXPECT_EQ(messages(sv[1]), std::vector<std::string>{line + "\n"});
    close(sv[1]);
}

TEST(RecordOutput, RecordAreaDoesNotGrowWithAnExplicitRecordLength) {
    StreamUnit u(open("/dev/null", O_WRONLY));
    u.lub.flags.recl_defaulted = 0;
    // With the flag cleared the record length counts as given by the program, so a request for 512
    // more bytes is refused.
    EXPECT_EQ(for__adjust_buffer(&u.lub, 512), kNoMemory);
    // Set back, so that the next refusal can come from the fixed record type alone.
    u.lub.flags.recl_defaulted = 1;
    u.lub.record_type = kRecFixed;
    EXPECT_EQ(for__adjust_buffer(&u.lub, 512), kNoMemory);
}

TEST(RecordOutput, FullDiskIs38WithTheSystemError) {
    // /dev/full opens normally and fails each write with ENOSPC.
    StreamUnit u(open("/dev/full", O_WRONLY));
    ASSERT_GE(u.lub.fd, 0);
    EXPECT_EQ(u.put("lost"), kErrorDuringWrite);
    EXPECT_EQ(u.lub.saved_errno, ENOSPC);
}

TEST(RecordOutput, TruncateOnFirstWriteCutsTheOldContentOnce) {
    TempDir dir;
    const std::string path = dir.file("old.txt");
    // A hundred lines are far longer than the records written later, so any old content left
    // behind would show in the comparison.
    std::string old;
    for (int i = 0; i < 100; ++i)
        old += "old content line " + std::to_string(i) + "\n";
    write_file(path, old);
    {
        StreamUnit u(open(path.c_str(), O_RDWR));
        u.lub.flags.truncate_on_first_write = 1;
        EXPECT_EQ(u.put("new"), 0);
        EXPECT_FALSE(u.lub.flags.truncate_on_first_write);
        // Read while the unit is still open: the record is in the file as soon as put() returns.
        EXPECT_EQ(read_file(path), "new\n");
        // A second truncation here would lose "new\n".
        EXPECT_EQ(u.put("second"), 0);
    }
    EXPECT_EQ(read_file(path), "new\nsecond\n");
    // A device that cannot be truncated (EINVAL) is not an error.
    StreamUnit null_unit(open("/dev/null", O_WRONLY));
    null_unit.lub.flags.truncate_on_first_write = 1;
    EXPECT_EQ(null_unit.put("x"), 0);
}

TEST(RecordOutput, WriteAfterReadLandsRightAfterTheLastRecordRead) {
    TempDir dir;
    const std::string path = dir.file("rw.txt");
    write_file(path, "a\nb\nc\n");
    {
        StreamUnit u(open(path.c_str(), O_RDWR));
        EXPECT_EQ(u.get(), "a");
        // The get() before this read ahead, so the write has to go back to offset 2, where "X\n"
        // takes the place of "b\n". The held lines no longer match the file, so they are dropped
        // and the next get() reads from offset 4.
        EXPECT_EQ(u.put("X"), 0);
        EXPECT_FALSE(u.lub.flags.input_in_buffer);
        EXPECT_EQ(u.get(), "c"); // reading goes on after the record written
    }
    EXPECT_EQ(read_file(path), "a\nX\nc\n");
}

TEST(RecordOutput, BufferedUnitHoldsRecordsAndFlushesThemInOneRun) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    {
        StreamUnit u(sv[0]);
        u.lub.flags.buffered = 1;
        EXPECT_EQ(u.put("r1"), 0);
        EXPECT_EQ(u.put("r2"), 0);
        EXPECT_TRUE(u.lub.flags.output_held);
        EXPECT_TRUE(messages(sv[1]).empty());
        // A null record of length 0 adds nothing of its own and sends out what is held.
        EXPECT_EQ(for__write_output(&u.lub, nullptr, 0), 0);
        EXPECT_FALSE(u.lub.flags.output_held);
        EXPECT_EQ(messages(sv[1]), std::vector<std::string>{"r1\nr2\n"});
        // The record that no longer fits goes out together with everything held.
        const std::string rec(100, 'b');
        std::vector<std::string> got;
        int n = 0;
        // The loop finds the point of overflow itself, at 101 bytes a record, and so depends on no
        // buffer size; 1000 tries bound it if nothing is sent.
        while (got.empty() && n < 1000) {
            EXPECT_EQ(u.put(rec), 0);
            ++n;
            got = messages(sv[1]);
        }
        // More than one record proves that some were held. The record of the last put() is in the
        // message too, so all n are expected in one string.
        EXPECT_GT(n, 1);
        EXPECT_FALSE(u.lub.flags.output_held);
        std::string want;
        for (int i = 0; i < n; ++i)
            want += rec + "\n";
        EXPECT_EQ(got, std::vector<std::string>{want});
    }
    close(sv[1]);
}

} // namespace
