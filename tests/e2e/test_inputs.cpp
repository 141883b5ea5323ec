// Inputs as users have them: a gzip-compressed output file read directly,
// as a file and through a pipe; damaged gzip data; other compressed formats
// named; and paths as a terminal or a file manager pastes them.
#include <gtest/gtest.h>

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "recio/gzip/for_gzip.h"
#include "support/gzip_writer.h"

namespace {

using e2e::Launch;
using e2e::Proc;
using e2e::Result;
using e2e::TempDir;
using testsupport::gzip_by_tool;
using testsupport::gzip_stored;

// Both texts are searched for in the console output to show how far a run got: a damaged input
// must end without the first, and a refused file must end before the second.
const char kDone[] = "Done!";
const char kThresholdPrompt[] = "Input threshold";

// Drops the file name and then two directories from the compile-time path, so
// /src/tests/e2e/test_inputs.cpp becomes /src. The count of three is tied to where this source
// sits: moving it deeper or higher breaks the paths to examples and scripts.
std::string repo_root() {
    std::string f = __FILE__; // .../tests/e2e/test_inputs.cpp
    for (int i = 0; i < 3; ++i)
        f = f.substr(0, f.rfind('/'));
    return f;
}

std::string example(const char *name) {
    return e2e::read_file(repo_root() + "/examples/" + name);
}

// Three answers in the order the prompts take them: the path, a threshold of 0.1 and an empty
// line. The path goes in unquoted and unescaped, so the pasted-path tests can pass any spelling
// through here.
std::string dialogue(const std::string &path) {
    return path + "\n0.1\n\n";
}

// Reports are compared with the resolved path, which differs from the one given when the temporary
// directory lies behind a symbolic link. realpath needs a buffer of PATH_MAX bytes and fails for a
// path that does not exist; then the argument comes back unchanged.
std::string real_path(const std::string &p) {
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

bool has(const std::string &hay, const std::string &needle) {
    return hay.find(needle) != std::string::npos;
}

// What a run leaves: its status, console, report and both files.
struct Outcome {
    // Starts at -1 so that an Outcome returned without a run, as when pipe() fails, cannot pass
    // for a successful exit.
    int exit_code = -1;
    std::string out, err, newout, pairs;
    std::string input_name; // the input's name as reports give it
};

// Call it after the run has finished and while the directory still exists, since both output files
// are read here. The values are matched to the fields of Outcome by position, so a change in field
// order has to be made in both places.
Outcome collect(const TempDir &td, const Result &r, const std::string &name) {
    return {r.exit_code, r.out, r.err, td.read("new.out"), td.read("largest_pair.txt"), name};
}

// The input as a regular file whose path is typed at the prompt.
Outcome on_file(const std::string &bytes, const std::string &name = "job.log") {
    TempDir td;
    td.write(name, bytes);
    Launch l;
    // The run starts in the temporary directory because collect looks there for new.out and
    // largest_pair.txt.
    l.cwd = td.path();
    l.wrapped = true;
    Proc p = e2e::start(l);
    const Result r = e2e::finish(p, dialogue(td.file(name)));
    return collect(td, r, real_path(td.file(name)));
}

// The input through a pipe the tool inherits as descriptor 3.
Outcome on_pipe(const std::string &bytes) {
    TempDir td;
    int fds[2];
    if (pipe(fds) != 0) return {};
    // The writer has to run alongside the tool: a pipe holds a limited amount, so writing a large
    // input from this process before starting the reader would block.
    Proc writer = e2e::feed(fds[1], bytes);
    // The reader sees the end of the input when the last write end is closed. A copy left open
    // here would keep the tool waiting for more bytes.
    close(fds[1]);
    Launch l;
    l.cwd = td.path();
    l.wrapped = true;
    l.fd3 = fds[0];
    Proc p = e2e::start(l);
    // The tool has its own descriptor by now. If this copy stayed open, a tool that stops early,
    // as with a refused format, would not break the pipe, and a writer with bytes left could
    // block.
    close(fds[0]);
    const Result r = e2e::finish(p, dialogue("/dev/fd/3"), {}, false, 60);
    e2e::reap(writer);
    // The name is passed as typed, without real_path, because reports about a pipe are expected to
    // say /dev/fd/3.
    return collect(td, r, "/dev/fd/3");
}

// Compares everything but input_name, which differs between a file and a pipe. Since the two runs
// use different directories, equal console output also means that the console text must not depend
// on the path.
void expect_same_files(const Outcome &got, const Outcome &plain) {
    EXPECT_EQ(got.exit_code, 0) << got.err;
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.out, plain.out);
    // EXPECT_TRUE on the comparison, with a short message, keeps a failure from printing two whole
    // output files.
    EXPECT_TRUE(got.newout == plain.newout) << "new.out differs";
    EXPECT_TRUE(got.pairs == plain.pairs) << "largest_pair.txt differs";
}

// The compressed bytes give, as a file and through a pipe, what the text gives.
void check_like_plain(const std::string &text, const std::string &compressed) {
    const Outcome plain = on_file(text);
    // A failed ASSERT here leaves this function but not the calling test, whose loop goes on with
    // its next case.
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    // Without this check an input that yields no pairs would let two empty files compare as equal
    // and prove nothing.
    ASSERT_NE(plain.pairs, "") << "the input holds no state";
    {
        // The braces end this trace before the pipe run, so that a failure there is not labelled
        // with both names.
        SCOPED_TRACE("regular file");
        expect_same_files(on_file(compressed, "job.log.gz"), plain);
    }
    {
        SCOPED_TRACE("pipe");
        expect_same_files(on_pipe(compressed), plain);
    }
}

// sample.out with CR LF line ends and no line end after its last line.
std::string crlf_unterminated(const std::string &text) {
    // For example, "a\nb\n\n" first becomes "a\r\nb\r\n\r\n" and ends as "a\r\nb".
    std::string s;
    for (const char c : text) {
        if (c == '\n') s += '\r';
        s += c;
    }
    // Removes the whole run of line ends, so blank lines at the end of the text go too and the
    // last character belongs to a line with content.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// ---------------------------------------------------------------------------
// gzip input read directly.
// ---------------------------------------------------------------------------
TEST(CompressedInput, StoredMembersGiveTheFilesOfThePlainText) {
    const std::string sample = example("sample.out");
    const std::string open_shell = example("sample_open_shell.out");
    const std::string job = e2e::job_input(300);
    const std::string crlf = crlf_unterminated(sample);
    const size_t cut = job.size() / 3 + 7; // inside a line
    // Each case pairs a text with a gzip form of it. Blocks of 97 bytes make lines run across
    // block borders, and the cut at `cut` makes one line run across two members, which have to
    // read as one continuous text. Zero bytes after the last member are accepted as padding,
    // unlike the "x" that the damage test appends.
    const struct {
        const char *name;
        std::string text, gz;
    } cases[] = {
        {"sample.out, one member", sample, gzip_stored(sample)},
        {"open shell, blocks of 97 bytes", open_shell, gzip_stored(open_shell, 97)},
        {"CR LF, last line unterminated", crlf, gzip_stored(crlf, 1000)},
        {"two members split inside a line", job,
         gzip_stored(job.substr(0, cut), 4096) + gzip_stored(job.substr(cut))},
        {"zero bytes after the member", job, gzip_stored(job) + std::string(5, '\0')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        check_like_plain(c.text, c.gz);
    }
}

TEST(CompressedInput, GzipCommandOutputGivesTheFilesOfThePlainText) {
    // An empty result for a one-letter text means that the command could not be used, since even
    // an empty gzip file has a header and a trailer.
    if (gzip_by_tool("x", 6).empty()) GTEST_SKIP() << "no gzip command on this machine";
    std::string generated;
    // Probes for a working python3. Without one the test still runs, on text from job_input.
    if (system("python3 -c pass >/dev/null 2>&1") == 0) {
        TempDir gen;
        const std::string cmd = "python3 '" + repo_root() +
                                "/scripts/gen_excited.py' --realistic --size-mb 1 --seed 5 -o '" +
                                gen.file("g.out") + "'";
        // Once python3 is known to work, a failing generator script fails the test instead of
        // falling back to the other input.
        ASSERT_EQ(system(cmd.c_str()), 0);
        generated = gen.read("g.out");
    } else {
        generated = e2e::job_input(4000);
    }
    const std::string open_shell = example("sample_open_shell.out");
    const std::string job = e2e::job_input(2000);
    // Levels 1 and 9 on the same text give differently compressed data that must decode alike. The
    // last case joins members made at different levels, and its expected text is the plain
    // concatenation.
    const struct {
        const char *name;
        std::string text, gz;
    } cases[] = {
        {"sample.out, level 6", example("sample.out"), gzip_by_tool(example("sample.out"), 6)},
        {"generated output, level 9", generated, gzip_by_tool(generated, 9)},
        {"generated output, level 1", generated, gzip_by_tool(generated, 1)},
        {"two members", job + open_shell, gzip_by_tool(job, 1) + gzip_by_tool(open_shell, 9)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        check_like_plain(c.text, c.gz);
    }
}

// `got` is a beginning of `want` made of whole records.
::testing::AssertionResult whole_record_prefix(const std::string &got, const std::string &want) {
    // The size test comes first because a longer `got` cannot be a beginning of `want`. With
    // "a\nb\n" wanted, "a\n" and the empty string pass, "a\nb" ends inside a record, and "b\n" is
    // no beginning.
    if (got.size() > want.size() || want.compare(0, got.size(), got) != 0)
        return ::testing::AssertionFailure() << "not a beginning of the full file";
    if (!got.empty() && got.back() != '\n')
        return ::testing::AssertionFailure() << "ends inside a record";
    return ::testing::AssertionSuccess();
}

// Damaged data is never the end of the file: the run ends with 39 and a line
// that says what is wrong, without "Done!", and the files keep the records
// made before the damage.
TEST(CompressedInput, DamagedDataEndsTheRunWith39) {
    const std::string text = e2e::job_input(400);
    const std::string gz = gzip_stored(text, 4096);
    // A gzip member ends with eight bytes, the CRC-32 and then the length of the text, four bytes
    // each. So `trailer` is the first CRC byte and `trailer + 4` the first length byte.
    const size_t trailer = gz.size() - 8;
    // Ten bytes of gzip header, then nine blocks of a 5-byte head and 4096 bytes of text: 10 + 9 *
    // 4101 = 36919. This holds while the text is longer than nine full blocks (36864 bytes) and
    // gzip_stored is called with 4096, so change these together.
    const size_t block10 = 10 + 9 * (5 + 4096); // the header of the tenth stored block
    // Works on a fresh copy each time, so every case carries a single changed byte.
    auto changed = [&](size_t at, char c) {
        std::string s = gz;
        s[at] = c;
        return s;
    };
    // In a stored block's head, byte 0 holds the final flag and type, bytes 1-2 the length and
    // bytes 3-4 its complement. The length 4096 is 0x1000, so the low complement byte is 0xff and
    // writing 0 there breaks the match. The value 6 is binary 110: not final, type 3, which
    // deflate reserves. Damage in the trailer or after it is met when the whole text has been
    // decoded, hence kept is 2 for those cases.
    const struct {
        const char *name;
        std::string bytes;
        int result;
        int kept; // records kept in the files: 0 none, 1 some, 2 all
    } cases[] = {
        {"cut inside a block", gz.substr(0, gz.size() / 2), kGzCutShort, 1},
        {"cut inside the trailer", gz.substr(0, gz.size() - 3), kGzCutShort, 2},
        {"cut inside the header", gz.substr(0, 6), kGzCutShort, 0},
        {"wrong CRC", changed(trailer, static_cast<char>(gz[trailer] ^ 1)), kGzBadCrc, 2},
        {"wrong length", changed(trailer + 4, static_cast<char>(gz[trailer + 4] ^ 1)), kGzBadLength,
         2},
        {"stored length and its complement disagree", changed(block10 + 3, 0), kGzBadStoredLength,
         1},
        {"reserved block type", changed(block10, 6), kGzBadBlockType, 1},
        {"other bytes after the member", gz + "x", kGzTrailingData, 2},
    };
    const Outcome plain = on_file(text);
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    for (const auto &c : cases) {
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (pipe ? ", pipe" : ", regular file"));
            const Outcome r = pipe ? on_pipe(c.bytes) : on_file(c.bytes, "job.log.gz");
            EXPECT_EQ(r.exit_code, 39) << r.err;
            // One search string spans both lines, so it also checks that the line naming the
            // damage comes directly before the severe (39) line. The wording is taken from
            // for__gz_result_text, so a rephrased message needs no change here.
            EXPECT_TRUE(has(r.err, std::string("forrtl: ") + for__gz_result_text(c.result) +
                                       "\nforrtl: severe (39): error during read, unit 10, "
                                       "file " +
                                       r.input_name + "\n"))
                << r.err;
            EXPECT_FALSE(has(r.out, kDone));
            EXPECT_TRUE(whole_record_prefix(r.newout, plain.newout)) << "new.out";
            EXPECT_TRUE(whole_record_prefix(r.pairs, plain.pairs)) << "largest_pair.txt";
            // With the input cut after 6 of the 10 header bytes there is no text to decode, so no
            // pair can have been written.
            if (c.kept == 0) {
                EXPECT_EQ(r.pairs, "");
            } else if (c.kept == 1) {
                EXPECT_NE(r.pairs, "") << "the damage should come after some states";
                // Together with the prefix check above, a smaller size means that at least one
                // whole record is missing from the end.
                EXPECT_LT(r.pairs.size(), plain.pairs.size());
            } else {
                // The text was complete before the damage was noticed, so both files must equal
                // those of the undamaged run although the exit status is 39.
                EXPECT_TRUE(r.newout == plain.newout) << "new.out lost records";
                EXPECT_EQ(r.pairs, plain.pairs);
            }
        }
    }
}

// Real compressed data cut short, or with a wrong CRC-32: every record made
// before is kept, and the run ends with 39.
TEST(CompressedInput, DamagedGzipCommandOutputEndsTheRunWith39) {
    const std::string text = e2e::job_input(3000);
    const std::string gz = gzip_by_tool(text, 6);
    if (gz.empty()) GTEST_SKIP() << "no gzip command on this machine";
    std::string bad_crc = gz;
    // Flips one bit in the first byte of the CRC, eight bytes from the end, so the stored value is
    // certain to differ while the compressed data stays intact.
    bad_crc[gz.size() - 8] = static_cast<char>(gz[gz.size() - 8] ^ 0x40);
    const Outcome plain = on_file(text);
    // How much text comes out of the first two thirds depends on how the gzip command laid out its
    // blocks. The checks below therefore ask for a non-empty beginning made of whole records, not
    // for a fixed amount.
    const struct {
        const char *name;
        std::string bytes;
        int result;
    } cases[] = {
        {"cut short", gz.substr(0, gz.size() * 2 / 3), kGzCutShort},
        {"wrong CRC", bad_crc, kGzBadCrc},
    };
    for (const auto &c : cases) {
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (pipe ? ", pipe" : ", regular file"));
            const Outcome r = pipe ? on_pipe(c.bytes) : on_file(c.bytes, "job.log.gz");
            EXPECT_EQ(r.exit_code, 39) << r.err;
            EXPECT_TRUE(has(r.err, std::string("forrtl: ") + for__gz_result_text(c.result) + "\n"))
                << r.err;
            EXPECT_FALSE(has(r.out, kDone));
            EXPECT_TRUE(whole_record_prefix(r.newout, plain.newout)) << "new.out";
            EXPECT_TRUE(whole_record_prefix(r.pairs, plain.pairs)) << "largest_pair.txt";
            EXPECT_NE(r.pairs, "");
        }
    }
}

// ---------------------------------------------------------------------------
// Other compressed formats are named, at OPEN of a file or at the first read
// of a pipe; a text that merely begins like one is read as text.
// ---------------------------------------------------------------------------
TEST(CompressedInput, OtherFormatsAreNamedAndRefused) {
    const std::string junk(200, '\x5a');
    // The xz head is written as two literals because "\xfd7" would be read as one longer hex
    // escape. Its explicit length of 6 keeps the final zero byte, which the constructor from a
    // plain C string would drop.
    const struct {
        const char *format;
        std::string head;
    } cases[] = {
        {"bzip2", std::string("BZh91AY&SY")},
        {"bzip2", std::string("BZh1\x17\x72\x45\x38\x50\x90", 10)},
        {"xz", std::string("\xfd"
                           "7zXZ\0",
                           6)},
        {"zstd", std::string("\x28\xb5\x2f\xfd")},
        {"zip", std::string("PK\x03\x04")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        // Zip has its own wording, "a zip archive"; the other formats appear under the name in the
        // table.
        const std::string what = std::string("forrtl: the input is ") +
                                 (std::string(c.format) == "zip" ? "a zip archive" : c.format);
        const Outcome f = on_file(c.head + junk);
        EXPECT_EQ(f.exit_code, 30) << f.err;
        EXPECT_TRUE(has(f.err, what)) << f.err;
        EXPECT_TRUE(has(f.err, "unpack it")) << f.err;
        EXPECT_TRUE(
            has(f.err, "\nforrtl: severe (30): open failure, unit 10, file " + f.input_name + "\n"))
            << f.err;
        // The file is refused while its path is being handled, so the user is not asked for a
        // threshold first.
        EXPECT_FALSE(has(f.out, kThresholdPrompt)) << "refused only after the threshold";
        const Outcome p = on_pipe(c.head + junk);
        EXPECT_EQ(p.exit_code, 39) << p.err;
        EXPECT_TRUE(has(p.err, what)) << p.err;
        EXPECT_TRUE(has(p.err, "\nforrtl: severe (39): error during read, unit 10, file "
                               "/dev/fd/3\n"))
            << p.err;
    }
}

TEST(CompressedInput, TextThatBeginsLikeACompressedFileIsText) {
    const std::string job = e2e::job_input(20);
    // Each start shares some leading bytes with a real format: four with bzip2, two with zip, two
    // with gzip, one with bzip2. A match on so few bytes must not decide the format. "B" has no
    // line end, so it also becomes part of the first line of the job.
    for (const std::string &start : {std::string("BZh9 is not bzip2\n"), std::string("PK\n"),
                                     std::string("\x1f\x8b\n"), std::string("B")}) {
        SCOPED_TRACE(start);
        const std::string text = start + job;
        const Outcome plain = on_file(text);
        ASSERT_EQ(plain.exit_code, 0) << plain.err;
        // A pipe cannot be rewound, so the bytes examined to recognise a format must still reach
        // the reader as text. The file run serves as the reference.
        expect_same_files(on_pipe(text), plain);
    }
}

// ---------------------------------------------------------------------------
// The wrong kind of file: the report of its end (24 on unit 10) comes after a
// line that says what the file is, as a file and through a pipe.
// ---------------------------------------------------------------------------
std::string utf16(const std::string &text, bool big_endian, bool bom) {
    // Widens each byte to one 16-bit unit: 'A' becomes 00 41 big-endian and 41 00 little-endian.
    // This is right for ASCII; a multi-byte UTF-8 character would turn into several wrong units.
    std::string s;
    if (bom) s = big_endian ? "\xfe\xff" : "\xff\xfe";
    for (const char c : text) {
        s += big_endian ? '\0' : c;
        s += big_endian ? c : '\0';
    }
    return s;
}

TEST(WrongKindOfFile, TheLineBeforeTheReportSaysWhatItIs) {
    const std::string no_section =
        " Entering Gaussian System\n Optimization completed.\n Normal termination\n";
    const std::string sample = example("sample.out");
    // The message starts with the last part of the input's name, so the cases below put "job.log"
    // before it for the file and "3" for /dev/fd/3.
    const std::string no_line =
        " has no line 'Excitation energies and oscillator strengths': it is "
        "not the output of a CIS or TD calculation, or the job has not "
        "reached that section yet\n";
    // Stops just after "UTF-16" so that a case can add "LE" or "BE". With a byte order mark
    // nothing is added, because iconv takes the order from the mark.
    const std::string convert = "the input is UTF-16 text, which is not read: convert it to UTF-8 "
                                "first (iconv -f UTF-16";
    const std::string tail = " -t UTF-8 FILE > FILE.txt)\n";
    // The gzip inputs are stored under the default name job.log, so they have to be recognised by
    // content and not by a .gz ending. For gzip inside gzip, one layer is unpacked and the inner
    // compressed bytes are then read as text, which lacks the line.
    const struct {
        const char *name;
        std::string bytes;
        std::string file_line, pipe_line; // after "forrtl: "
    } cases[] = {
        {"no section", no_section, "job.log" + no_line, "3" + no_line},
        {"gzip without a section", gzip_stored(no_section), "job.log" + no_line, "3" + no_line},
        {"gzip of gzip", gzip_stored(gzip_by_tool(sample, 9)), "job.log" + no_line, "3" + no_line},
        {"UTF-16 with a mark, little-endian", utf16(sample, false, true), convert + tail,
         convert + tail},
        {"UTF-16 with a mark, big-endian", utf16(sample, true, true), convert + tail,
         convert + tail},
        {"UTF-16LE", utf16(sample, false, false), convert + "LE" + tail, convert + "LE" + tail},
        {"UTF-16BE", utf16(sample, true, false), convert + "BE" + tail, convert + "BE" + tail},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool pipe : {false, true}) {
            const Outcome r = pipe ? on_pipe(c.bytes) : on_file(c.bytes);
            EXPECT_EQ(r.exit_code, 24) << r.err;
            // rfind with position 0 can match only at the start, so this demands that the error
            // output begins with these two lines and nothing precedes them.
            EXPECT_EQ(r.err.rfind("forrtl: " + (pipe ? c.pipe_line : c.file_line) +
                                      "forrtl: severe (24): end-of-file during read, unit 10, "
                                      "file " +
                                      r.input_name + "\n",
                                  0),
                      0u)
                << (pipe ? "pipe: " : "file: ") << r.err;
            EXPECT_EQ(r.newout, "");
            EXPECT_EQ(r.pairs, "");
        }
    }
}

// ---------------------------------------------------------------------------
// A line of only Ctrl-Z: the end of the file only when nothing but line ends
// follows it. A file joined to another by a DOS-style copy has one between
// the two, and the states of the second must not vanish.
// ---------------------------------------------------------------------------
TEST(CtrlZLine, EndsTheInputOnlyWhenNothingButLineEndsFollows) {
    const std::string sample = example("sample.out");
    const std::string job = e2e::job_input(3);
    // Where text follows, the Ctrl-Z line must simply drop out, leaving the two parts joined. The
    // second case repeats the job's own text from its first " Excited State" on, so states lost
    // after the Ctrl-Z would show in the output. The last three cases cover a line end, nothing at
    // all, and several mixed line ends after it.
    const struct {
        const char *name;
        std::string text, plain; // the input, and the one it must read as
    } cases[] = {
        {"between two joined files", sample + "\x1a\r\n" + job, sample + job},
        {"between two states", job + "\x1a\n" + job.substr(job.find(" Excited State")),
         job + job.substr(job.find(" Excited State"))},
        {"last line", sample + "\x1a\n", sample},
        {"at the very end", sample + "\x1a", sample},
        {"before line ends alone", sample + "\x1a\r\n\r\n\n", sample},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome plain = on_file(c.plain);
        ASSERT_EQ(plain.exit_code, 0) << plain.err;
        expect_same_files(on_file(c.text), plain);
        // On a pipe the reader cannot seek ahead to see what follows the Ctrl-Z and come back, so
        // this run checks that the decision also works on bytes that arrive once.
        expect_same_files(on_pipe(c.text), plain);
    }
}

// ---------------------------------------------------------------------------
// Pasted paths.
// ---------------------------------------------------------------------------
Outcome typed(const TempDir &td, const std::string &answer) {
    // Unlike on_file, this runs in a directory the caller has already filled and sends the answer
    // exactly as given. input_name stays empty because the callers build the name they expect
    // themselves.
    Launch l;
    l.cwd = td.path();
    l.wrapped = true;
    Proc p = e2e::start(l);
    const Result r = e2e::finish(p, dialogue(answer));
    return collect(td, r, "");
}

TEST(PastedPaths, EachFormOpensTheFileItNames) {
    TempDir td;
    const std::string dir = real_path(td.path());
    ASSERT_EQ(system(("mkdir '" + dir + "/my runs'").c_str()), 0);
    const std::string job = e2e::job_input(5);
    const std::string file = dir + "/my runs/job 1.log";
    e2e::write_file(file, job);
    const Outcome plain = on_file(job);
    // The forms cover single quotes with a trailing space, double quotes around a path relative to
    // the working directory, backslash-escaped spaces, and file URLs without a host and with
    // localhost. The last also has %2e, a dot in lower-case hex.
    const std::string forms[] = {
        "'" + dir + "/my runs/job 1.log' ",
        "\"my runs/job 1.log\"",
        dir + "/my\\ runs/job\\ 1.log",
        "file://" + dir + "/my%20runs/job%201.log",
        "file://localhost" + dir + "/my%20runs/job%201%2elog",
    };
    for (const std::string &form : forms) {
        SCOPED_TRACE(form);
        // The runs share one directory, so each must replace the output files left by the one
        // before; appended output would differ from `plain`.
        expect_same_files(typed(td, form), plain);
    }
}

// The name connected is the one the pasted form stands for: reports give it.
TEST(PastedPaths, ReportsNameTheFileOpened) {
    TempDir td;
    const std::string dir = real_path(td.path());
    // A text without the expected section makes the run end with status 24, whose report gives the
    // name of the connected file.
    td.write("no marker.log", " nothing to see\n");
    const Outcome r = typed(td, "'no marker.log'");
    EXPECT_EQ(r.exit_code, 24) << r.err;
    EXPECT_TRUE(has(r.err, "unit 10, file " + dir + "/no marker.log\n")) << r.err;
}

TEST(PastedPaths, ANameThatExistsAsTypedIsOpenedAsTyped) {
    TempDir td;
    const std::string dir = real_path(td.path());
    // The two files tell the outcomes apart: opening the quoted name ends with 24, while stripping
    // the quotes would open job.log, which has states to process.
    td.write("'job.log'", " a file whose name has quotes, and no marker\n");
    td.write("job.log", e2e::job_input(3));
    const Outcome r = typed(td, "'job.log'");
    EXPECT_EQ(r.exit_code, 24) << r.err;
    EXPECT_TRUE(has(r.err, "unit 10, file " + dir + "/'job.log'\n")) << r.err;
}

TEST(PastedPaths, WhenNoFormNamesAFileTheReportNamesTheNameAsTyped) {
    TempDir td;
    const std::string dir = real_path(td.path());
    for (const std::string &name :
         {std::string("'gone.log'"), std::string("gone\\ 1.log"), std::string("file:///gone.log"),
          std::string("file://elsewhere" + dir + "/x.log")}) {
        SCOPED_TRACE(name);
        td.write("x.log", e2e::job_input(1)); // a host other than localhost is not this machine
        const Outcome r = typed(td, name);
        EXPECT_EQ(r.exit_code, 29) << r.err;
        EXPECT_TRUE(
            has(r.err, "severe (29): file not found, unit 10, file " + dir + "/" + name + "\n"))
            << r.err;
    }
}

} // namespace
