// Tests of free-form output: the leading blank, long texts continued on
// further records, item-less WRITEs, no-wrap mode and the refused units.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "diag/diag.h"
#include "process/process.h"
#include "recio/xfer/for_items.h"
#include "recio/recio.h"
#include "support/temp_dir.h"

namespace {

constexpr uint64_t kWriteCw = kCwCvtTol; // what the tool's WRITEs carry
// With kCwErr and kCwEnd set, a refused WRITE returns its error number to the caller. With
// kWriteCw the same refusal ends the process, as RefusedUnitEndsTheProcess checks.
constexpr uint64_t kStatus = kCwErr | kCwEnd | kCwCvtTol;

// A temporary string passed here lives until the end of the full expression, so its characters
// still exist while a write() call in the same expression runs.
for_desc text_item(const std::string &s) {
    return for_text_item(s.data(), static_cast<int64_t>(s.size()));
}

// A text of n characters that shows where each piece came from.
std::string sample(size_t n) {
    // The letter at position i depends on i, so a piece cut at the wrong place differs from the
    // expected one: character 79 is 'b', because 79 % 26 is 1.
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

class LisWrite : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        int32_t argc = 0;
        for_rtl_init_(&argc, nullptr);
    }
    void SetUp() override { path_ = dir_.file("out.txt"); }
    void TearDown() override { close_unit(); }
    void open_unit() {
        // Name and status are passed with explicit lengths. A failing ASSERT_EQ returns from this
        // helper alone and leaves open_ false, so TearDown then does not try to close the unit.
        for_keyword kws[] = {{kKwFile, path_.c_str(), static_cast<int64_t>(path_.size())},
                             {kKwStatus, "replace", 7}};
        for_stmt st{};
        ASSERT_EQ(for_open(&st, 11, 0, kws, 2), 0);
        open_ = true;
    }
    void close_unit() {
        if (!open_) return;
        for_stmt st{};
        for_close(&st, 11, 0, nullptr, 0);
        open_ = false;
    }
    // The table is indexed by unit number plus 6, so unit 11 sits in slot 17. Fetch the pointer
    // while the unit is open, because a CLOSE empties the slot.
    LUB *unit11() { return for__lub_table[11 + 6].lub; }
    // The list is taken by value so that the end mark can be appended; an empty list becomes the
    // end mark alone, which is a WRITE without items.
    int write(uint64_t cw, std::vector<for_desc> items) {
        items.push_back(for_end_mark());
        for_stmt st{};
        return for_write_seq_lis(&st, 11, cw, items.data());
    }
    // Closes the unit and returns the file's records (terminators removed).
    std::vector<std::string> records() {
        // The close comes first so that buffered output has reached the file before it is read. It
        // also clears open_, which makes the later close in TearDown do nothing.
        close_unit();
        std::vector<std::string> out;
        FILE *f = std::fopen(path_.c_str(), "rb");
        if (!f) return out;
        std::string cur;
        bool terminated = true;
        // c is an int so that EOF stays distinct from a data byte of value 255.
        for (int c; (c = std::fgetc(f)) != EOF;) {
            if (c == '\n') {
                out.push_back(cur);
                cur.clear();
                terminated = true;
            } else {
                cur.push_back(static_cast<char>(c));
                terminated = false;
            }
        }
        std::fclose(f);
        // Characters after the last newline are marked, so a record that lost its terminator
        // cannot compare equal to an expected one.
        if (!terminated) out.push_back(cur + "<no terminator>");
        return out;
    }

    testsupport::TempDir dir_{"tarvex-lis-write"};
    std::string path_;
    bool open_ = false;
};

TEST_F(LisWrite, TextLengths) {
    struct Case {
        size_t n;
        std::vector<size_t> pieces; // characters of the text in each record
    };
    // A record is 80 characters wide and its first one is the blank, which leaves 79 for text: 200
    // splits into 79 + 79 + 42. A length of 158 fills two records exactly and must not start an
    // empty third, while length 0 still gives one record.
    const Case cases[] = {
        {19, {19}},    {0, {0}},        {1, {1}},           {79, {79}},
        {80, {79, 1}}, {158, {79, 79}}, {159, {79, 79, 1}}, {200, {79, 79, 42}},
    };
    for (const Case &c : cases) {
        open_unit();
        const std::string text = sample(c.n);
        ASSERT_EQ(write(kWriteCw, {text_item(text)}), 0);
        std::vector<std::string> expect;
        size_t at = 0;
        for (size_t len : c.pieces) {
            expect.push_back(" " + text.substr(at, len));
            at += len;
        }
        EXPECT_EQ(records(), expect) << "length " << c.n;
    }
}

TEST_F(LisWrite, PromptAndTrailingBlanks) {
    open_unit();
    ASSERT_EQ(write(kWriteCw, {text_item("Press ENTER to exit")}), 0);
    // The text's own six leading blanks follow the record's blank, so seven are expected.
    ASSERT_EQ(write(kWriteCw, {text_item("      45 -> 52         0.69976")}), 0);
    ASSERT_EQ(write(kWriteCw, {text_item("ends in blanks   ")}), 0);
    EXPECT_EQ(records(),
              (std::vector<std::string>{" Press ENTER to exit", "       45 -> 52         0.69976",
                                        " ends in blanks   "}));
}

TEST_F(LisWrite, WriteWithoutItemsIsOneBlank) {
    open_unit();
    ASSERT_EQ(write(kWriteCw, {}), 0);
    ASSERT_EQ(write(kWriteCw, {}), 0);
    EXPECT_EQ(records(), (std::vector<std::string>{" ", " "}));
}

TEST_F(LisWrite, SecondItemThatDoesNotFitStartsARecord) {
    open_unit();
    // The blank, 50 and 40 characters make 91, more than 80. The second text fits whole in a fresh
    // record, so it moves there unsplit and gets a leading blank of its own.
    const std::string a = sample(50), b = sample(40);
    for_stmt st{};
    // The more mark keeps the statement going, so the transfer call that follows must receive the
    // same st.
    for_desc first[] = {text_item(a), for_more_mark()};
    ASSERT_EQ(for_write_seq_lis(&st, 11, kWriteCw, first), 0);
    for_desc second[] = {text_item(b), for_end_mark()};
    ASSERT_EQ(for_write_seq_lis_xmit(&st, second), 0);
    EXPECT_EQ(records(), (std::vector<std::string>{" " + a, " " + b}));
}

TEST_F(LisWrite, ItemsThatFitShareTheRecord) {
    open_unit();
    ASSERT_EQ(write(kWriteCw, {text_item("ab"), text_item("cd")}), 0);
    EXPECT_EQ(records(), (std::vector<std::string>{" abcd"}));
}

TEST_F(LisWrite, NoWrapMode) {
    // The variable is looked at when the unit is connected, so it is set before the OPEN and can
    // be removed right after it; the unit's flag keeps the mode.
    setenv("FORT_FMT_NO_WRAP_MARGIN", "1", 1);
    open_unit();
    unsetenv("FORT_FMT_NO_WRAP_MARGIN");
    ASSERT_TRUE(unit11()->flags.no_wrap_margin);
    const std::string text = sample(200);
    ASSERT_EQ(write(kWriteCw, {text_item(text)}), 0);
    ASSERT_EQ(write(kWriteCw, {}), 0);
    EXPECT_EQ(records(), (std::vector<std::string>{" " + text, " "}));
}

TEST_F(LisWrite, NoWrapModeTextLongerThanTheBuffer) {
    setenv("FORT_FMT_NO_WRAP_MARGIN", "1", 1);
    open_unit();
    unsetenv("FORT_FMT_NO_WRAP_MARGIN");
    // Without wrapping the buffer size is still a limit. The blank takes one byte, so the first
    // record holds width - 1 characters and the remaining 11 go to a second one.
    const size_t width = unit11()->buffer_size;
    const std::string text = sample(width + 10);
    ASSERT_EQ(write(kWriteCw, {text_item(text)}), 0);
    EXPECT_EQ(records(), (std::vector<std::string>{" " + text.substr(0, width - 1),
                                                   " " + text.substr(width - 1)}));
}

TEST_F(LisWrite, LineWidthOfTheUnit) {
    open_unit();
    // A width of 10 leaves 9 characters per record, so 20 are split 9 + 9 + 2.
    unit11()->list_width = 10;
    ASSERT_EQ(write(kWriteCw, {text_item(sample(20))}), 0);
    EXPECT_EQ(records(), (std::vector<std::string>{" abcdefghi", " jklmnopqr", " st"}));
}

TEST_F(LisWrite, UnitsRefused) {
    open_unit();
    // Each flag is put back before the next one is set, so that each refusal has a single cause.
    // The final write shows that the unit still works and that the refused ones left nothing in
    // the file.
    unit11()->flags.read_only = 1;
    EXPECT_EQ(write(kStatus, {text_item("x")}), kWriteToReadOnly);
    unit11()->flags.read_only = 0;
    unit11()->flags.keyed = 1;
    EXPECT_EQ(write(kStatus, {text_item("x")}), kMixedAccessModes);
    unit11()->flags.keyed = 0;
    unit11()->flags.formatted = 0;
    unit11()->flags.unformatted = 1;
    EXPECT_EQ(write(kStatus, {text_item("x")}), kFormattedToUnformatted);
    unit11()->flags.unformatted = 0;
    unit11()->flags.formatted = 1;
    unit11()->flags.direct = 1;
    EXPECT_EQ(write(kStatus, {text_item("x")}), kSequentialToDirect);
    unit11()->flags.direct = 0;
    ASSERT_EQ(write(kStatus, {text_item("ok")}), 0);
    EXPECT_EQ(records(), (std::vector<std::string>{" ok"}));
}

TEST_F(LisWrite, RefusedUnitEndsTheProcess) {
    open_unit();
    unit11()->flags.read_only = 1;
    // The write runs in a child process whose exit status is the error number; the unit in this
    // process stays open for TearDown.
    EXPECT_EXIT(write(kWriteCw, {text_item("x")}), testing::ExitedWithCode(kWriteToReadOnly), "");
    unit11()->flags.read_only = 0;
}

TEST_F(LisWrite, CapacityBelowTwo) {
    open_unit();
    const uint64_t saved = unit11()->record_capacity;
    unit11()->record_capacity = 1;
    // Even a WRITE without items is refused at a capacity of 1. Once the capacity is restored, a
    // single record in the file proves that the refused statement wrote nothing.
    EXPECT_EQ(write(kStatus, {}), kOutputOverflowsRecord);
    unit11()->record_capacity = saved;
    ASSERT_EQ(write(kStatus, {}), 0);
    EXPECT_EQ(records(), (std::vector<std::string>{" "}));
}

TEST_F(LisWrite, InputReadAheadIsGivenBack) {
    // After a READ of the first record the rest of the file sits in the buffer;
    // the WRITE must land right after the record that was read.
    FILE *f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("first\nsecond\nthird\n", f);
    std::fclose(f);
    // The unit is opened here by hand because open_unit() uses "replace", which would empty the
    // prepared file.
    for_keyword kws[] = {{kKwFile, path_.c_str(), static_cast<int64_t>(path_.size())},
                         {kKwStatus, "old", 3}};
    for_stmt st{};
    ASSERT_EQ(for_open(&st, 11, 0, kws, 2), 0);
    open_ = true;
    for_desc none[] = {for_end_mark()};
    for_stmt rs{};
    ASSERT_EQ(for_read_seq_lis(&rs, 11, kCwUndelimChar, none), 0);
    ASSERT_EQ(write(kWriteCw, {text_item("x")}), 0);
    const std::vector<std::string> got = records();
    // Just the first two records are compared; what follows the written one is left open.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], "first");
    EXPECT_EQ(got[1], " x");
}

TEST_F(LisWrite, RecordsAreCounted) {
    open_unit();
    const int64_t before = unit11()->record_number;
    ASSERT_EQ(write(kWriteCw, {text_item(sample(200))}), 0);
    // 200 characters make three records, so the number advances per record and not per statement.
    EXPECT_EQ(unit11()->record_number, before + 3);
}

} // namespace
