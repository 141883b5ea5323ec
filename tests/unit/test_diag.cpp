// The status-or-report decision, the message table and the message emission
// with its environment switches. Reports end processes, so they run in
// forked children whose standard error is captured.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "diag/diag.h"
#include "process/process.h"
#include "diag_child.h"
#include "recio/recio.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/unit_builder.h"

using diagtest::ChildResult;
using diagtest::RunInChild;
using testsupport::bare_lub;
using testsupport::TempDir;

namespace {

// A name and value for the child's environment. It drops the stack listing, whose addresses vary,
// so that a test can compare the whole of standard error with a fixed text.
constexpr const char *kTraceOff[] = {"FOR_DISABLE_STACK_TRACE", "1"};

// True when the text starts with first_lines and the listing header comes directly after them; the
// frames that follow are not compared. The first comparison must stay in front: it fails for a
// text shorter than first_lines, and the second would then start beyond the end and throw.
bool ListingFollows(const std::string &err, const std::string &first_lines) {
    return err.compare(0, first_lines.size(), first_lines) == 0 &&
           err.compare(first_lines.size(), diagtest::kBriefHeader.size(), diagtest::kBriefHeader) ==
               0;
}

// ---------------------------------------------------------------------------
// Decision table: the statement gets a status and nothing is printed.
// ---------------------------------------------------------------------------
struct StatusCase {
    const char *name;
    bool err, end, eor, cvt;
    uint8_t kind;
    // cond drives the decision and status_value is what error handling hands to the statement.
    // They differ in the internal text row: 24 with status 67 still gives -1, because end handling
    // comes before error handling there.
    int32_t cond, status_value, expected;
};

// End conditions are folded into -1 and end of record conditions into -2, whatever number came in,
// while error handling and the conversion tolerance pass the number through. In the last row 29 is
// neither kind of end, so the error bit decides although all three are set.
const StatusCase kStatusCases[] = {
    {"error handling takes the status value", true, false, false, false, kStmtOpen, 29, 29, 29},
    {"error handling, conversion error", true, false, false, false, kStmtReadSeqLis, 64, 64, 64},
    {"error handling covers 63 too", true, false, false, false, kStmtWriteSeqLis, 63, 63, 63},
    {"end handling, end of file", false, true, false, false, kStmtReadSeqFmt, -1, -1, -1},
    {"end handling, 24", false, true, false, false, kStmtReadSeqFmt, 24, 24, -1},
    {"end handling, 613", false, true, false, false, kStmtReadSeqFmt, 613, 613, -1},
    {"end handling, 27 on a read", false, true, false, false, kStmtReadSeqLis, 27, 27, -1},
    {"end of an internal text with status 67", true, true, true, false, kStmtReadIntLis, 24, 67,
     -1},
    {"eor handling, end of record", false, false, true, false, kStmtReadSeqFmt, -2, -2, -2},
    {"eor handling, 268", false, false, true, false, kStmtReadSeqFmt, 268, 268, -2},
    {"eor handling, 758", false, false, true, false, kStmtReadSeqFmt, 758, 758, -2},
    {"conversion tolerance, 63", false, false, false, true, kStmtWriteSeqFmt, 63, 63, 63},
    {"all three bits, file not found", true, true, true, false, kStmtReadSeqFmt, 29, 29, 29},
};

TEST(IoReturn, StatusTakingStatementsGetTheirStatusSilently) {
    for (const StatusCase &c : kStatusCases) {
        SCOPED_TRACE(c.name);
        static char name[] = "/data/run1.out";
        for_file_info info{};
        // A nonzero start value makes it visible whether the call cleared the marks or left them
        // alone.
        info.read_marks = 3;
        const ChildResult r = RunInChild([&] {
            LUB lub = bare_lub(10, name);
            lub.flags.err_handling = c.err;
            lub.flags.end_handling = c.end;
            lub.flags.eor_handling = c.eor;
            lub.flags.cvt_tolerance = c.cvt;
            lub.stmt_kind = c.kind;
            // A pending system error is planted here. A handled condition must clear it without
            // printing its text, hence the 0 in the expected output and the empty standard error.
            lub.saved_errno = ENOENT;
            lub.file_info = &info;
            const int32_t s = for__io_return(kCleanNone, c.cond, c.status_value, &lub);
            // The call changes the child's memory, which the parent does not see, so the results
            // travel back as text on standard output.
            printf("%d %lld %d", s, static_cast<long long>(lub.saved_errno), info.read_marks);
            fflush(stdout);
        });
        EXPECT_TRUE(r.exited(0));
        EXPECT_EQ(r.err, "");
        // The console marks stay only for an output conversion error.
        EXPECT_EQ(r.out, std::to_string(c.expected) + " 0 " + (c.cond == 63 ? "3" : "0"));
    }
}

// ---------------------------------------------------------------------------
// Decision table: the condition is reported.
// ---------------------------------------------------------------------------
struct ReportCase {
    // Has no separate status value, since the tests pass cond for both arguments.
    const char *name;
    bool err, end, eor, cvt;
    uint8_t kind;
    int32_t cond;
    const char *line;
};

// Each row after the first sets bits that come close to the condition but do not cover it, such as
// error handling with end of file. The expected lines hold no listing because the children run
// with kTraceOff.
const ReportCase kReportCases[] = {
    {"no handling at all", false, false, false, false, kStmtOpen, 29,
     "forrtl: severe (29): file not found, unit 10, file /data/run1.out\n"},
    {"error handling does not cover end of file", true, false, false, false, kStmtReadSeqFmt, 24,
     "forrtl: severe (24): end-of-file during read, unit 10, file /data/run1.out\n"},
    {"error handling does not cover end of record", true, false, false, false, kStmtReadSeqFmt, 268,
     "forrtl: severe (268): end of record during read, unit 10, file /data/run1.out\n"},
    {"27 is no end of file on a write", false, true, false, false, kStmtWriteSeqLis, 27,
     "forrtl: severe (27): too many records in I/O statement, unit 10, file /data/run1.out\n"},
    {"end handling does not cover other errors", false, true, true, false, kStmtReadSeqFmt, 64,
     "forrtl: severe (64): input conversion error, unit 10, file /data/run1.out\n"},
    {"tolerance covers only 63", false, false, false, true, kStmtWriteSeqFmt, 66,
     "forrtl: severe (66): output statement overflows record, unit 10, file /data/run1.out\n"},
};

// The decision alone, from both tables: a handled condition gives the status
// the statement gets, an unhandled one is the condition reported.
TEST(IoReturn, DecisionOfBothTables) {
    // Starts from cleared flags, so the four bits given are the whole handling that the decision
    // sees.
    auto flags_of = [](bool err, bool end, bool eor, bool cvt) {
        for_lub_flags f{};
        f.err_handling = err;
        f.end_handling = end;
        f.eor_handling = eor;
        f.cvt_tolerance = cvt;
        return f;
    };
    for (const StatusCase &c : kStatusCases) {
        SCOPED_TRACE(c.name);
        const for_lub_flags f = flags_of(c.err, c.end, c.eor, c.cvt);
        // The statement kind reaches the decision just as read or not read. That is what makes 27
        // an end of file in one table and a reported error in the other.
        const for_io_decision d =
            for__io_decide(c.cond, c.status_value, &f, for__is_read_kind(c.kind));
        EXPECT_TRUE(d.handled);
        EXPECT_EQ(d.status, c.expected);
    }
    for (const ReportCase &c : kReportCases) {
        SCOPED_TRACE(c.name);
        const for_lub_flags f = flags_of(c.err, c.end, c.eor, c.cvt);
        const for_io_decision d = for__io_decide(c.cond, c.cond, &f, for__is_read_kind(c.kind));
        EXPECT_FALSE(d.handled);
        EXPECT_EQ(d.status, c.cond);
    }
    // The null flags stand for a statement without a unit. The two numbers differ on purpose: the
    // status must be the condition itself and not the 5 that was passed as status value.
    const for_io_decision none = for__io_decide(kTooManyRecords, 5, nullptr, true);
    EXPECT_FALSE(none.handled) << "a statement without a unit has no handling";
    EXPECT_EQ(none.status, kTooManyRecords);
}

TEST(IoReturn, UnhandledSevereConditionsAreReportedAndEndTheProcess) {
    for (const ReportCase &c : kReportCases) {
        SCOPED_TRACE(c.name);
        const ChildResult r = RunInChild(
            [&] {
                static char name[] = "/data/run1.out";
                LUB lub = bare_lub(10, name);
                lub.flags.err_handling = c.err;
                lub.flags.end_handling = c.end;
                lub.flags.eor_handling = c.eor;
                lub.flags.cvt_tolerance = c.cvt;
                lub.stmt_kind = c.kind;
                for__io_return(kCleanNone, c.cond, c.cond, &lub);
            },
            {{kTraceOff[0], kTraceOff[1]}});
        // A process exit status keeps eight bits, so condition 268 is seen as 268 - 256 = 12.
        EXPECT_TRUE(r.exited(c.cond & 0xff)) << r.status;
        EXPECT_EQ(r.err, c.line);
    }
}

TEST(IoReturn, SystemErrorLineComesFirstThenTheReportAndTheListing) {
    const ChildResult r = RunInChild([] {
        static char name[] = "/data/run1.out";
        LUB lub = bare_lub(10, name);
        // The saved error number is what brings out the extra first line with the system's own
        // text; the report of the condition follows it.
        lub.saved_errno = ENOENT;
        for__io_return(kCleanNone, kFileNotFound, kFileNotFound, &lub);
    });
    EXPECT_TRUE(r.exited(29));
    const std::string lines = "forrtl: No such file or directory\n"
                              "forrtl: severe (29): file not found, unit 10, file /data/run1.out\n";
    EXPECT_TRUE(ListingFollows(r.err, lines)) << r.err;
    // The first listed frame is the decision itself.
    const std::vector<uint64_t> pcs = diagtest::FramePcs(r.err);
    ASSERT_FALSE(pcs.empty());
    // A listed pc is a return address, which may already lie past the end of the calling function
    // when the call is its last instruction. One byte less is inside the call, so the lookup finds
    // the right function.
    EXPECT_EQ(diagtest::FunctionStart(pcs[0] - 1),
              diagtest::Addr(reinterpret_cast<void *>(&for__io_return)));
}

TEST(IoReturn, ErrorSeverityIsReportedAndTheStatementGoesOn) {
    const ChildResult r = RunInChild([] {
        static char name[] = "new.out";
        LUB lub = bare_lub(11, name);
        lub.stmt_kind = kStmtWriteSeqFmt;
        // No handling bit is set, so the condition is reported, but 63 has severity 3 and the call
        // returns. The status is the condition, 63, although the status value passed is 0.
        printf("status %d", for__io_return(kCleanNone, kOutputConversion, 0, &lub));
        fflush(stdout);
    });
    EXPECT_TRUE(r.exited(0));
    EXPECT_EQ(r.out, "status 63");
    EXPECT_TRUE(ListingFollows(r.err, "forrtl: error (63): output conversion error, unit 11, file "
                                      "new.out\n"))
        << r.err;
}

TEST(IoReturn, UnitWithoutNameAndOverlongNames) {
    const ChildResult unnamed = RunInChild(
        [] {
            // With a null name the report prints the quoted word "Unknown" in the place of the
            // file, and the negative unit number as it is.
            LUB lub = bare_lub(-4, nullptr);
            for__io_return(kCleanNone, kEndOfFileDuringRead, kEndOfFileDuringRead, &lub);
        },
        {{kTraceOff[0], kTraceOff[1]}});
    EXPECT_EQ(unnamed.err,
              "forrtl: severe (24): end-of-file during read, unit -4, file \"Unknown\"\n");

    // Static storage lets the lambda below use the string without a capture.
    static std::string long_name(5000, 'n');
    const ChildResult longer = RunInChild(
        [] {
            LUB lub = bare_lub(10, long_name.c_str());
            for__io_return(kCleanNone, kFileNotFound, kFileNotFound, &lub);
        },
        {{kTraceOff[0], kTraceOff[1]}});
    // The report keeps 4146 of the 5000 characters of the name and still ends with its newline, so
    // the cut does not run the line into whatever is written next.
    EXPECT_EQ(longer.err, "forrtl: severe (29): file not found, unit 10, file " +
                              std::string(4146, 'n') + "\n");
}

TEST(IoReturn, ConsoleMarksSurviveOnlyAnOutputConversionError) {
    for (int32_t cond : {kOutputConversion, kInputConversion}) {
        const ChildResult r = RunInChild([cond] {
            for_file_info info{};
            info.read_marks = 3;
            LUB lub = bare_lub(-1, "/dev/tty");
            // Error handling makes both conditions return silently, so the child lives on to print
            // the marks and the two runs differ in the condition alone.
            lub.flags.err_handling = 1;
            lub.file_info = &info;
            for__io_return(kCleanNone, cond, cond, &lub);
            printf("%d", info.read_marks);
            fflush(stdout);
        });
        EXPECT_EQ(r.out, cond == kOutputConversion ? "3" : "0") << cond;
    }
}

TEST(IoReturn, UnknownCleanUpStageIsAnInternalCheckFailure) {
    const ChildResult r = RunInChild(
        [] {
            LUB lub = bare_lub(10, "x");
            // Error handling would cover condition 29, but a stage that the clean-up does not know
            // must end the process with message 8 all the same.
            lub.flags.err_handling = 1;
            for__io_return(7, kFileNotFound, kFileNotFound, &lub);
        },
        {{kTraceOff[0], kTraceOff[1]}});
    EXPECT_TRUE(r.exited(8));
    // Searching backwards from position 0 can match at the start only, so this is a prefix test.
    // The line number after it is left open, since it moves with every edit of the source.
    EXPECT_EQ(r.err.rfind("forrtl: severe (8): internal consistency check failure, file "
                          "for_io_return.cpp, line ",
                          0),
              0u)
        << r.err;
}

// Message 8 raised by a statement names a module and a line, never the
// unit's number and file (its text would take the number as a string).
TEST(IoReturn, InternalCheckFromAStatementNamesAModule) {
    const ChildResult r = RunInChild(
        [] {
            LUB lub = bare_lub(10, "x");
            // The stage is a valid one here, so message 8 comes from the condition itself, and the
            // output must have the same form as for an unknown stage.
            for__io_return(kCleanNone, kInternalCheck, kInternalCheck, &lub);
        },
        {{kTraceOff[0], kTraceOff[1]}});
    EXPECT_TRUE(r.exited(8));
    EXPECT_EQ(r.err.rfind("forrtl: severe (8): internal consistency check failure, file "
                          "for_io_return.cpp, line ",
                          0),
              0u)
        << r.err;
}

// A missing file at OPEN, through the statement entry.
TEST(IoReturn, MissingFileAtOpen) {
    const TempDir scratch("tarvex-diag");
    const std::string dir = scratch.path();
    const std::string path = dir + "/no_such_file.out";
    const ChildResult r = RunInChild([&] {
        // The library is initialised in the child before the first statement, with no arguments to
        // hand over.
        int32_t argc = 0;
        for_rtl_init_(&argc, nullptr);
        for_stmt st{};
        // Each keyword value goes with its length, as in "old" with 3. Status "old" asks for a
        // file that exists, and nothing creates this one in the fresh directory.
        const for_keyword kws[] = {{kKwFile, path.c_str(), static_cast<int64_t>(path.size())},
                                   {kKwStatus, "old", 3}};
        for_open(&st, 10, 0, kws, 2);
    });
    EXPECT_TRUE(r.exited(29));
    EXPECT_TRUE(ListingFollows(r.err, "forrtl: No such file or directory\n"
                                      "forrtl: severe (29): file not found, unit 10, file " +
                                          path + "\n"))
        << r.err;
    const std::vector<uint64_t> pcs = diagtest::FramePcs(r.err);
    ASSERT_FALSE(pcs.empty());
    // The top frame must be the decision and not for_open, the same as when for__io_return is
    // called directly.
    EXPECT_EQ(diagtest::FunctionStart(pcs[0] - 1),
              diagtest::Addr(reinterpret_cast<void *>(&for__io_return)));
}

// ---------------------------------------------------------------------------
// Message table and texts.
// ---------------------------------------------------------------------------
TEST(MessageTable, RowsBySeverityAndLowSixteenBits) {
    // The severity is also the index into severity_table: 29 has severity 4 and so gets the prefix
    // "forrtl: severe (%i): ".
    struct {
        int32_t number;
        int severity;
    } const rows[] = {{8, 4},   {29, 4},  {63, 3},  {65, 3},  {69, 3},  {96, 2},
                      {152, 4}, {174, 4}, {503, 4}, {513, 1}, {529, 1}, {758, 4}};
    for (const auto &row : rows) {
        const for_msg_row *r = for__find_msg_row(row.number);
        ASSERT_NE(r, nullptr) << row.number;
        EXPECT_EQ(r->number, row.number);
        EXPECT_EQ(r->severity, row.severity) << row.number;
        // 0x70000 sets bits above the low sixteen, so the lookup must come back with the very same
        // row, not just an equal one.
        EXPECT_EQ(for__find_msg_row(row.number | 0x70000), r) << "high bits are not the number";
    }
    // Numbers without a row give null, among them a negative one. 250 and 1000 serve again below,
    // where a text or a report is asked for them.
    for (int32_t none : {0, 1, 103, 250, 404, 1000, -2})
        EXPECT_EQ(for__find_msg_row(none), nullptr) << none;
    EXPECT_STREQ(severity_table[0], "forrtl: ");
    EXPECT_STREQ(severity_table[1], "forrtl: info (%i): ");
    EXPECT_STREQ(severity_table[2], "forrtl: warning (%i): ");
    EXPECT_STREQ(severity_table[3], "forrtl: error (%i): ");
    EXPECT_STREQ(severity_table[4], "forrtl: severe (%i): ");
    const std::string tail = "message #%d = hex %8.8x.";
    const std::string t503 = for__find_msg_row(503)->text;
    // The subtraction needs a text at least as long as the tail; a shorter one would wrap around
    // and make substr throw.
    EXPECT_EQ(t503.substr(t503.size() - tail.size()), tail);
}

// Texts are looked up in a child: the first lookup tries the catalogue once
// per process, which a later test in this process must still be able to see.
TEST(MessageTable, GetMsgFormatsCopiesAndBounds) {
    // A failed expectation in here is recorded in the child's copy of the test state, so the child
    // has to turn it into exit status 1 for the parent to notice.
    const ChildResult r = RunInChild([] {
        EXPECT_STREQ(for__get_msg(kFileNotFound, 2, 10, "/data/x"),
                     "file not found, unit 10, file /data/x");
        // The second argument counts the values that follow. With 0 the text comes back
        // unformatted, its placeholders still in it.
        EXPECT_STREQ(for__get_msg(kFileNotFound, 0), "file not found, unit %d, file %s");
        EXPECT_STREQ(for__get_msg(kFileNotFound | 0x10000, 0), "file not found, unit %d, file %s");
        EXPECT_STREQ(for__get_msg(kUnknownText, 0), "Unknown");
        EXPECT_STREQ(for__get_msg(250, 0), "");
        EXPECT_STREQ(for__get_msg(1000, 2, 1, "x"), "");
        const std::string big(400, 'f');
        const std::string formatted = for__get_msg(kFileNotFound, 2, 10, big.c_str());
        // The text in front of the name has 30 characters, so 233 of the 400 in the name are kept:
        // 30 + 233 = 263.
        EXPECT_EQ(formatted.size(), 263u);
        EXPECT_EQ(formatted.substr(0, 30), "file not found, unit 10, file ");
        if (::testing::Test::HasFailure()) _exit(1);
    });
    EXPECT_TRUE(r.exited(0)) << r.out << r.err;
}

TEST(Emission, PrefixesAndTracebackBySeverity) {
    // None of these is severe, so each call must return. The listing begins with severity error:
    // 513 and 96 print one line, 69 adds the stack.
    struct {
        int32_t number;
        const char *line;
        bool listing;
    } const cases[] = {
        {kUnknownText, "forrtl: info (513): Unknown\n", false},
        {kTerminatorIgnored,
         "forrtl: warning (96): FOR_FMT_TERMINATOR environment variable was ignored:erroneous "
         "syntax\n",
         false},
        {kSigInt, "forrtl: error (69): process interrupted (SIGINT)\n", true},
    };
    for (const auto &c : cases) {
        const ChildResult r = RunInChild([&] {
            for__issue_diagnostic(c.number, 0);
            printf("returned");
            fflush(stdout);
        });
        EXPECT_TRUE(r.exited(0));
        EXPECT_EQ(r.out, "returned");
        if (c.listing)
            EXPECT_TRUE(ListingFollows(r.err, c.line)) << r.err;
        else
            EXPECT_EQ(r.err, c.line);
    }
}

TEST(Emission, NumberWithoutRowIsSevereMessageNotFound) {
    for (int32_t n : {250, 1000}) {
        const ChildResult r = RunInChild([n] { for__issue_diagnostic(n, 2, 10, "/x"); });
        // 1000 does not fit in an exit status, which becomes 1000 - 3 * 256 = 232; 250 fits as it
        // is.
        EXPECT_TRUE(r.exited(n % 256)) << r.status;
        // The values passed with the number are not printed, as there is no text to put them in.
        // The number counts as severe, so the process ends and the listing follows after an empty
        // line.
        EXPECT_TRUE(ListingFollows(r.err, "forrtl: severe (" + std::to_string(n) +
                                              "): Message not found\n\n"))
            << r.err;
    }
}

TEST(Emission, StackTraceSwitches) {
    const std::string line = "forrtl: severe (29): file not found, unit 10, file /x\n";
    auto report = [] { for__issue_diagnostic(kFileNotFound, 2, 10, "/x"); };

    ChildResult r = RunInChild(report, {{"FOR_DISABLE_STACK_TRACE", "1"}});
    EXPECT_TRUE(r.exited(29));
    EXPECT_EQ(r.err, line);

    // With both switches set, forcing wins over disabling.
    r = RunInChild(report, {{"FOR_DISABLE_STACK_TRACE", "yes"}, {"FOR_FORCE_STACK_TRACE", "1"}});
    EXPECT_TRUE(ListingFollows(r.err, line)) << r.err;

    // A warning has no listing of its own accord, so one here can come from the force switch
    // alone.
    r = RunInChild([] { for__issue_diagnostic(kTerminatorIgnored, 0); },
                   {{"FOR_FORCE_STACK_TRACE", "T"}});
    EXPECT_TRUE(ListingFollows(
        r.err,
        "forrtl: warning (96): FOR_FMT_TERMINATOR environment variable was ignored:erroneous "
        "syntax\n"))
        << r.err;

    // An exception in progress lists the stack whatever the severity.
    r = RunInChild([] {
        static for_excpt_info rec{};
        rec.in_progress = 1;
        // The record makes the exception visible to the emission. It is static and the pointer is
        // taken back after the call, so nothing is left pointing at a record that has gone.
        for__l_excpt_info = &rec;
        for__issue_diagnostic(kTerminatorIgnored, 0);
        for__l_excpt_info = nullptr;
    });
    EXPECT_NE(r.err.find(diagtest::kBriefHeader), std::string::npos) << r.err;
}

TEST(Emission, DebuggerGetsSigabrtForASevereReport) {
    if (testsupport::under_emulator())
        GTEST_SKIP() << "the emulator adds its own line for a program ended by SIGABRT";
    const ChildResult r = RunInChild([] { for__issue_diagnostic(kFileNotFound, 2, 10, "/x"); },
                                     {{"FOR__IS_DEBUGGER_PRESENT", "1"}});
    EXPECT_TRUE(r.signaled(SIGABRT)) << r.status; // a debugger gets the end as SIGABRT
    // The line stands alone although no switch turned the listing off: with a debugger present the
    // signal takes its place.
    EXPECT_EQ(r.err, "forrtl: severe (29): file not found, unit 10, file /x\n");
}

TEST(Emission, DebuggerGetsSigintForAnErrorSeverity) {
    // Uses the other spelling of the variable, and "y" as its value. Severity error stops with
    // SIGINT instead of the SIGABRT that a severe report gives.
    const ChildResult r =
        RunInChild([] { for__issue_diagnostic(kSigTerm, 0); }, {{"FOR_DEBUGGER_IS_PRESENT", "y"}});
    EXPECT_TRUE(r.signaled(SIGINT)) << r.status;
    EXPECT_EQ(r.err, "forrtl: error (78): process killed (SIGTERM)\n");
}

TEST(Emission, LogFileAndDisabledDisplay) {
    const TempDir scratch("tarvex-diag");
    const std::string dir = scratch.path();
    const std::string log = dir + "/diag.log";
    {
        // The file gets a line of its own first, so that the check below shows the report being
        // appended and the earlier contents kept.
        FILE *f = fopen(log.c_str(), "w");
        fputs("earlier\n", f);
        fclose(f);
    }
    const std::string line = "forrtl: severe (29): file not found, unit 10, file /x\n";
    // With the display disabled the log has the only copy, and that copy includes the stack
    // listing.
    ChildResult r =
        RunInChild([] { for__issue_diagnostic(kFileNotFound, 2, 10, "/x"); },
                   {{"FOR_DIAGNOSTIC_LOG_FILE", log}, {"FOR_DISABLE_DIAGNOSTIC_DISPLAY", "1"}});
    EXPECT_TRUE(r.exited(29));
    EXPECT_EQ(r.err, "");
    const std::string logged = testsupport::read_file(log);
    EXPECT_TRUE(ListingFollows(logged, "earlier\n" + line)) << logged;

    // Both copies; a log file that cannot be opened is passed over.
    r = RunInChild([] { for__issue_diagnostic(kTerminatorIgnored, 0); },
                   {{"FOR_DIAGNOSTIC_LOG_FILE", log}});
    EXPECT_NE(testsupport::read_file(log).find("forrtl: warning (96)"), std::string::npos);
    EXPECT_EQ(r.err.rfind("forrtl: warning (96)", 0), 0u);
    // The directory of this log does not exist. The report still goes to standard error and the
    // process still ends with 29, with no message about the log.
    r = RunInChild(
        [] { for__issue_diagnostic(kFileNotFound, 2, 10, "/x"); },
        {{"FOR_DIAGNOSTIC_LOG_FILE", dir + "/missing/dir/log"}, {kTraceOff[0], kTraceOff[1]}});
    EXPECT_TRUE(r.exited(29));
    EXPECT_EQ(r.err, line);
}

TEST(Emission, Fort0RedirectsStandardErrorOnceAfterTheFirstSystemErrorLine) {
    const TempDir scratch("tarvex-diag");
    const std::string dir = scratch.path();
    const std::string file = dir + "/fort0.txt";
    const ChildResult r = RunInChild(
        [] {
            LUB lub = bare_lub(11, "new.out");
            lub.stmt_kind = kStmtWriteSeqFmt;
            // The saved error gives a system error line in front of the report. That line still
            // goes to the old standard error, and the redirection takes effect right behind it.
            lub.saved_errno = ENOSPC;
            for__io_return(kCleanNone, kOutputConversion, 0, &lub);
            for__issue_diagnostic(kTerminatorIgnored, 0);
            const char late[] = "later write\n";
            // Written to descriptor 2 directly, past the emission code: it must land in the file
            // too, which shows that the descriptor itself was redirected. The size leaves out the
            // terminating zero.
            ssize_t ignored = write(2, late, sizeof late - 1);
            (void)ignored;
        },
        {{"FORT0", file}, {kTraceOff[0], kTraceOff[1]}});
    EXPECT_TRUE(r.exited(0));
    EXPECT_EQ(r.err, "forrtl: No space left on device\n");
    // All three writes are there in order, so the second report did not open the file afresh and
    // lose the first.
    EXPECT_EQ(testsupport::read_file(file),
              "forrtl: error (63): output conversion error, unit 11, file new.out\n"
              "forrtl: warning (96): FOR_FMT_TERMINATOR environment variable was ignored:erroneous "
              "syntax\n"
              "later write\n");
}

TEST(Emission, DumpCoreSwitchesEndEvenAWarningByAbort) {
    if (testsupport::under_emulator())
        GTEST_SKIP() << "the emulator adds its own line for a program ended by SIGABRT";
    for (const char *var : {"FOR_DUMP_CORE_FILE", "FOR_DUMP_CORE", "FORT_DUMP_CORE"}) {
        const ChildResult r = RunInChild(
            [] {
                int32_t argc = 0;
                for_rtl_init_(&argc, nullptr); // the SIGABRT handler is in place
                for__issue_diagnostic(kTerminatorIgnored, 0);
                // Reached if the warning returns as it normally would; the child then shows exit
                // status 3 and not SIGABRT, and the check below fails.
                _exit(3);
            },
            {{var, "1"}});
        EXPECT_TRUE(r.signaled(SIGABRT)) << var << " " << r.status;
        // One report only: the abort is not reported again as a signal.
        EXPECT_EQ(r.err, "forrtl: warning (96): FOR_FMT_TERMINATOR environment variable was "
                         "ignored:erroneous syntax\n")
            << var;
    }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__, while Clang answers through __has_feature. That test needs an
// #if of its own, because a preprocessor without __has_feature could not parse the call even
// behind a defined() in the same condition.
#define TARVEX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVEX_ASAN 1
#endif
#endif

TEST(Emission, NoMemoryForTheBufferGivesTheShortMessage) {
#ifdef TARVEX_ASAN
    GTEST_SKIP() << "AddressSanitizer's allocator does not run out under an address-space limit";
#else
    if (testsupport::under_emulator())
        GTEST_SKIP() << "the emulator does not apply an address-space limit to its program";
    const ChildResult r = RunInChild([] {
        // Use up the heap so that no 16384-byte block can be had.
        rlimit lim{64 << 20, 64 << 20};
        // Limits the address space to 64 MiB. This must come before the loop, which would
        // otherwise take memory until the machine had none. The limit applies to the child and
        // goes away with it.
        setrlimit(RLIMIT_AS, &lim);
        // Sizes run from 1 MiB down by halves to 64 bytes, each repeated until malloc fails, so
        // the large blocks use up the space quickly and the small ones fill the gaps. Nothing is
        // freed, and the empty asm keeps the compiler from removing allocations whose results are
        // not used.
        for (size_t size = 1 << 20; size >= 64; size /= 2)
            while (void *block = malloc(size))
                asm volatile("" : : "r"(block) : "memory");
        for__issue_diagnostic(kFileNotFound, 2, 10, "/x");
    });
    EXPECT_TRUE(r.exited(29)) << r.status;
    // The short message gives the number twice, in decimal and as eight hex digits: 29 is 0x1d.
    // The exit status is 29 as in a normal report.
    EXPECT_EQ(r.err, "no memory could be had for the message buffer; message #29 = hex "
                     "0000001d.\n");
#endif
}

TEST(Emission, ExternalCatalogueWithLanguageRetry) {
    if (access("/usr/bin/gencat", X_OK) != 0) GTEST_SKIP() << "gencat is not installed";
    const TempDir scratch("tarvex-diag");
    const std::string dir = scratch.path();
    // The directory carries the language without a codeset, while the first child below runs with
    // LANG as xx_YY.UTF-8. A lookup under the full name finds nothing, so the catalogue is found
    // by trying again without the part from the point on.
    const std::string lang_dir = dir + "/xx_YY";
    mkdir(lang_dir.c_str(), 0700);
    const std::string src = dir + "/msgs";
    {
        FILE *f = fopen(src.c_str(), "w");
        // Replaces two texts: message 29 and, as message 454, the prefix for severity severe.
        // Message 63 is left out, so its report must fall back to the built-in text and prefix.
        fputs("$set 1\n29 no file, unit %d, file %s\n454 forrtl: grave (%i): \n", f);
        fclose(f);
    }
    const std::string cmd =
        "/usr/bin/gencat " + lang_dir + "/tarvex_rtl.cat " + src + " >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0);
    const ChildResult r = RunInChild(
        [] {
            printf("%s|", for__get_msg(kFileNotFound, 2, 10, "/x"));
            // Shows that the second try with the shorter language leaves LANG as the program had
            // it.
            printf("%s|", getenv("LANG"));
            fflush(stdout);
            // This one has to come before the severe report, which ends the child.
            for__issue_diagnostic(kOutputConversion, 2, 11, "new.out");
            for__issue_diagnostic(kFileNotFound, 2, 10, "/x");
        },
        {{"NLSPATH", dir + "/%L/%N.cat"}, {"LANG", "xx_YY.UTF-8"}, {kTraceOff[0], kTraceOff[1]}});
    EXPECT_EQ(r.out, "no file, unit 10, file /x|xx_YY.UTF-8|");
    EXPECT_EQ(r.err, "forrtl: error (63): output conversion error, unit 11, file new.out\n"
                     "forrtl: grave (29): no file, unit 10, file /x\n");
    EXPECT_TRUE(r.exited(29));

    const ChildResult closed = RunInChild(
        [] {
            // The first call opens the catalogue, so that there is something to close. The call
            // after the close must give the built-in text, which shows that the catalogue is not
            // opened a second time.
            for__get_msg(kFileNotFound, 0);
            for__message_catalog_close();
            printf("%s", for__get_msg(kFileNotFound, 0));
            fflush(stdout);
        },
        {{"NLSPATH", dir + "/%L/%N.cat"}, {"LANG", "xx_YY"}});
    EXPECT_EQ(closed.out, "file not found, unit %d, file %s");
}

} // namespace
