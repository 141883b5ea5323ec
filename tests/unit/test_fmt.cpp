// Formatted transfer: Iw and Fw.d editing, the format interpreter, and the
// formatted READ and WRITE statements on units connected to files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "diag/diag.h"
#include "recio/num/cvt_to_text.h"
#include "recio/xfer/for_items.h"
#include "recio/recio.h"
#include "support/child.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/unit_builder.h"

namespace {

using testsupport::read_file;

constexpr uint32_t kF = kCvtFixed | kCvtMinusZero; // the options of the tool's Fw.d

// The result is exactly w characters, cut by length rather than at a terminator, so blanks and
// asterisks count in the comparison. The caller must keep w at 64 or less, the size of buf;
// nothing here checks it.
std::string edit_int(int32_t v, int64_t w, int64_t m = 1, uint32_t opt = 0, int *rc = nullptr) {
    char buf[64];
    const int r = cvt_integer_to_text(v, w, m, opt, buf);
    if (rc) *rc = r;
    // A negative width becomes an empty string here; cast straight to size_t it would ask for an
    // enormous length.
    return std::string(buf, static_cast<size_t>(w > 0 ? w : 0));
}

// The one spare byte gives the editor a real buffer even for w = 0, which the tables do try.
// Unlike edit_int this helper does not clamp w, so a negative width has to be tested by calling
// the editor directly.
std::string edit_real(double v, int64_t w, int64_t d, uint32_t opt = kF, int *rc = nullptr) {
    std::vector<char> buf(static_cast<size_t>(w) + 1);
    const int r = cvt_ieee_t_to_text_ex(&v, w, d, opt, buf.data());
    if (rc) *rc = r;
    return std::string(buf.data(), static_cast<size_t>(w));
}

// ---------------------------------------------------------------------------
// Iw.
// ---------------------------------------------------------------------------
TEST(IntegerEditing, Table) {
    // Status 0 means the field fits and 2 that it was filled with asterisks. m is the least number
    // of digits, and the sign is not one of them: -12 with m = 4 gives "-0012", five characters,
    // in a field of 6. Zero with m = 0 has no digits at all and leaves blanks, while 3 with m = 6
    // needs six digits and overflows a width of 5.
    const struct {
        int32_t v;
        int64_t w, m;
        uint32_t opt;
        const char *want;
        int rc;
    } cases[] = {
        {0, 8, 1, 0, "       0", 0},
        {-9999999, 8, 1, 0, "-9999999", 0},
        {-99999999, 8, 1, 0, "********", 2},
        {999999999, 8, 1, 0, "********", 2},
        {99999999, 8, 1, 0, "99999999", 0},
        {std::numeric_limits<int32_t>::min(), 11, 1, 0, "-2147483648", 0},
        {std::numeric_limits<int32_t>::min(), 10, 1, 0, "**********", 2},
        {std::numeric_limits<int32_t>::max(), 10, 1, 0, "2147483647", 0},
        {45, 8, 1, 0, "      45", 0},
        {-7, 2, 1, 0, "-7", 0},
        {12345, 8, 7, 0, " 0012345", 0},
        {-12, 6, 4, 0, " -0012", 0},
        {0, 3, 0, 0, "   ", 0},
        {5, 3, 1, kCvtPlusSign, " +5", 0},
        {5, 1, 1, kCvtPlusSign, "*", 2},
        {3, 5, 6, 0, "*****", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.v);
        int rc = -1;
        EXPECT_EQ(edit_int(c.v, c.w, c.m, c.opt, &rc), c.want);
        EXPECT_EQ(rc, c.rc);
    }
    // Bad arguments are told apart from a field that is too narrow: a negative width or digit
    // count returns 6, and an option word with bit 7 set returns 4, neither of them the 2 of an
    // overflow.
    char buf[8];
    EXPECT_EQ(cvt_integer_to_text(1, -1, 1, 0, buf), 6);
    EXPECT_EQ(cvt_integer_to_text(1, 4, -1, 0, buf), 6);
    EXPECT_EQ(cvt_integer_to_text(1, 4, 1, 1u << 7, buf), 4);
}

// ---------------------------------------------------------------------------
// Fw.d.
// ---------------------------------------------------------------------------
struct RealCase {
    double v;
    int64_t w, d;
    uint32_t opt;
    const char *want;
    int rc;
};

// The checks are EXPECTs, so one wrong row does not hide the rows after it. The trace names value,
// width and digits because the failing line number is the same for every row.
void check_reals(const RealCase *cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const RealCase &c = cases[i];
        SCOPED_TRACE(testing::Message() << "value " << c.v << " w " << c.w << " d " << c.d);
        int rc = -1;
        EXPECT_EQ(edit_real(c.v, c.w, c.d, c.opt, &rc), c.want);
        EXPECT_EQ(rc, c.rc);
    }
}

TEST(RealEditing, F10_5Values) {
    const double inf = std::numeric_limits<double>::infinity();
    // Whether a value fits is decided after rounding: 9999.999999 becomes 10000.00000, eleven
    // characters, and overflows, while 9999.99999 fills the ten exactly. NaN and infinity put
    // their text in the field and still return a status of their own, 10 and 12. A negative value
    // that rounds to zero keeps its minus under kCvtMinusZero, but -0.0 itself shows none.
    const RealCase cases[] = {
        {0.70123, 10, 5, kF, "   0.70123", 0},
        {-0.70123, 10, 5, kF, "  -0.70123", 0},
        {0.0, 10, 5, kF, "   0.00000", 0},
        {-0.000001, 10, 5, kF, "  -0.00000", 0},
        {-0.000001, 10, 5, kCvtFixed, "   0.00000", 0}, // without the option: no sign
        {-0.0, 10, 5, kF, "   0.00000", 0},
        {12345.6, 10, 5, kF, "**********", 2},
        {0.99999951, 10, 5, kF, "   1.00000", 0},
        {9999.999999, 10, 5, kF, "**********", 2},
        {9999.99999, 10, 5, kF, "9999.99999", 0},
        {-0.33, 10, 5, kF, "  -0.33000", 0},
        {std::nan(""), 10, 5, kF, "       NaN", 10},
        {-inf, 10, 5, kF, " -Infinity", 12},
        {inf, 10, 5, kF, "  Infinity", 12},
        {0.015625, 10, 5, kF, "   0.01562", 0}, // an exact tie goes to the even digit
        {0.046875, 10, 5, kF, "   0.04688", 0},
        {0.699765, 10, 5, kF, "   0.69976", 0}, // just below the decimal tie
        {-0.015625, 10, 5, kF, "  -0.01562", 0},
        {1.000005, 10, 5, kF, "   1.00001", 0}, // just above the decimal tie
    };
    check_reals(cases, sizeof cases / sizeof cases[0]);
}

TEST(RealEditing, WidthsSpecialValuesAndLeadingZero) {
    const double inf = std::numeric_limits<double>::infinity();
    // Infinity falls back to its short form before giving up: "-Infinity" needs nine characters,
    // so a width of 8 gets "-Inf" and a width of 3 gets asterisks, with status 2 in place of 12.
    // 2^100 has 31 digits, which with ".00" makes 34 characters: a width of 35 leaves one blank
    // and 33 overflows.
    const RealCase cases[] = {
        {inf, 8, 2, kF, "Infinity", 12},
        {-inf, 9, 2, kF, "-Infinity", 12},
        {-inf, 8, 2, kF, "    -Inf", 12},
        {inf, 3, 1, kF, "Inf", 12},
        {-inf, 3, 1, kF, "***", 2},
        {inf, 2, 0, kF, "**", 2},
        {std::nan(""), 3, 1, kF, "NaN", 10},
        {std::nan(""), 2, 0, kF, "**", 2},
        {0.5, 7, 5, kF, "0.50000", 0},
        {0.5, 6, 5, kF, ".50000", 0}, // one too narrow for the 0: it is left out
        {-0.5, 7, 5, kF, "-.50000", 0},
        {-0.5, 6, 5, kF, "******", 2},
        {0.4, 2, 0, kF, "0.", 0}, // with d = 0 the 0 is required
        {0.4, 1, 0, kF, "*", 2},
        {-0.4, 3, 0, kF, "-0.", 0},
        {2.5, 3, 0, kF, " 2.", 0},
        {3.5, 3, 0, kF, " 4.", 0},
        {-0.04, 4, 1, kF, "-0.0", 0},
        {-0.04, 4, 1, kCvtFixed, " 0.0", 0},
        {1.5, 4, 4, kF, "****", 2},
        {7.0, 0, 0, kF, "", 2},
        {0.5, 10, 5, kF | kCvtDecimalComma, "   0,50000", 0},
        {0.5, 10, 5, kF | kCvtPlusSign, "  +0.50000", 0},
        // Exact digits of the binary value beyond the fast path.
        {0.1, 30, 25, kF, "   0.1000000000000000055511151", 0},
        {std::ldexp(1.0, 100), 35, 2, kF, " 1267650600228229401496703205376.00", 0},
        {std::ldexp(1.0, 100), 33, 2, kF, "*********************************", 2},
        {1e300, 10, 5, kF, "**********", 2},
        {5e-324, 10, 5, kF, "   0.00000", 0},
        {-5e-324, 10, 5, kF, "  -0.00000", 0},
    };
    check_reals(cases, sizeof cases / sizeof cases[0]);
}

TEST(RealEditing, RoundingModesFollowTheirMasks) {
    // The rounding mode is a number stored inside the option word, not a bit of its own, so it has
    // to be shifted into place before it is combined with the other options.
    auto mode = [](uint32_t m) { return kF | (m << kCvtRoundShift); };
    // Nearest and compatible differ on exact ties only: 0.25 goes to the even 0.2 under the first
    // and away from zero to 0.3 under the second. Up and down follow the sign, so up turns 0.21
    // into 0.3 but -0.29 into -0.2, while zero drops the excess digits on either side.
    const RealCase cases[] = {
        {0.25, 4, 1, mode(kCvtRoundNearest), " 0.2", 0},
        {0.35, 4, 1, mode(kCvtRoundNearest), " 0.3", 0}, // 0.35 is below 0.35 in binary
        {0.75, 4, 1, mode(kCvtRoundNearest), " 0.8", 0},
        {0.25, 4, 1, mode(kCvtRoundCompatible), " 0.3", 0},
        {-0.25, 4, 1, mode(kCvtRoundCompatible), "-0.3", 0},
        {0.21, 4, 1, mode(kCvtRoundUp), " 0.3", 0},
        {-0.29, 4, 1, mode(kCvtRoundUp), "-0.2", 0},
        {0.29, 4, 1, mode(kCvtRoundDown), " 0.2", 0},
        {-0.21, 4, 1, mode(kCvtRoundDown), "-0.3", 0},
        {0.29, 4, 1, mode(kCvtRoundZero), " 0.2", 0},
        {-0.29, 4, 1, mode(kCvtRoundZero), "-0.2", 0},
        {0.2, 4, 1, mode(kCvtRoundUp), " 0.3", 0}, // 0.2 is above 0.2 in binary
    };
    check_reals(cases, sizeof cases / sizeof cases[0]);
    EXPECT_EQ(cvtas_round_mask(kCvtRoundNearest), 0xA8A8);
    char buf[8];
    const double v = 1.0;
    // Round mode 7 and an option word without kCvtFixed are both refused with 4, and a negative
    // width with 6, the same codes that the integer editor returns for options and widths.
    EXPECT_EQ(cvt_ieee_t_to_text_ex(&v, 4, 1, kF | (7u << kCvtRoundShift), buf), 4);
    EXPECT_EQ(cvt_ieee_t_to_text_ex(&v, 4, 1, kCvtMinusZero, buf), 4); // not fixed-point
    EXPECT_EQ(cvt_ieee_t_to_text_ex(&v, -1, 1, kF, buf), 6);
}

TEST(RealEditing, DigitGenerationClasses) {
    char dig[64];
    cvtas_digits r;
    // The digits carry no point or leading zeros; point says where they belong. "1562" with point
    // -1 reads as 0.1562 times 10^-1, that is 0.01562, the tie 0.015625 rounded to its even digit
    // at five decimals.
    ASSERT_EQ(cvtas_t_to_a(0.015625, 5, 0, dig, sizeof dig, &r), 0);
    EXPECT_EQ(std::string(dig, static_cast<size_t>(r.ndigits)), "1562");
    EXPECT_EQ(r.point, -1);
    EXPECT_EQ(r.cls, kCvtasOrdinary);
    // Nothing of -1e-10 is left at five decimals, so the class is zero, yet the sign is still
    // handed back. Without it a caller could not tell this value from a positive one when it
    // decides on a minus.
    ASSERT_EQ(cvtas_t_to_a(-1e-10, 5, 0, dig, sizeof dig, &r), 0);
    EXPECT_EQ(r.cls, kCvtasZero);
    EXPECT_TRUE(r.negative);
    // 1e300 has 301 digits before the point and dig holds 64. The call still returns 0: callers
    // must look at cls before they use the digits, as they must for NaN and infinity.
    ASSERT_EQ(cvtas_t_to_a(1e300, 2, 0, dig, sizeof dig, &r), 0);
    EXPECT_EQ(r.cls, kCvtasTooLong);
    ASSERT_EQ(cvtas_t_to_a(std::nan(""), 2, 0, dig, sizeof dig, &r), 0);
    EXPECT_EQ(r.cls, kCvtasNaN);
    ASSERT_EQ(cvtas_t_to_a(-std::numeric_limits<double>::infinity(), 2, 0, dig, sizeof dig, &r), 0);
    EXPECT_EQ(r.cls, kCvtasInfinity);
    EXPECT_TRUE(r.negative);
    // 2^-1074 has 751 significant digits ending at the 1074th decimal.
    char big[1200];
    ASSERT_EQ(cvtas_t_to_a(5e-324, 1074, 0, big, sizeof big, &r), 0);
    // The first nonzero digit of 2^-1074 stands at decimal 324, so the digits run from there to
    // decimal 1074: 1074 - 324 + 1 = 751.
    EXPECT_EQ(r.ndigits, 751);
    EXPECT_EQ(std::string(big, 5), "49406");
    EXPECT_EQ(big[750], '5');
}

// ---------------------------------------------------------------------------
// Statements.
// ---------------------------------------------------------------------------
constexpr uint32_t kTextFmt[] = {kFmtStart, kFmtA | (1u << 16), kFmtEnd};
// Three integers of width 8 and one real of width 10 with five decimals, 34 characters a record.
// After each operation word come the repeat count and the width; the number of decimals sits in
// the top byte of the F word itself.
constexpr uint32_t kPairFmt[] = {kFmtStart, kFmtIw, 3, 8, kFmtFwd | (5u << 24), 1, 10, kFmtEnd};
// kCwCvtTol lets a field of asterisks pass with status 0. Tests that expect a conversion error
// have to leave it out.
constexpr uint64_t kWriteCw = kCwCvtTol | kCwMinusZero | kCwCompiledFmt;
constexpr uint64_t kReadCw = kCwPad | kCwCompiledFmt;

// The makers with the flags these statements give their items by default.
for_desc text_item(const char *s, int64_t len, bool last = true) {
    // The item refers to the caller's characters and holds no copy: the READ tests pass a buffer
    // here and find it filled afterwards. So s must stay alive, and be writable for a READ, until
    // the statement is done.
    return for_text_item(s, len, static_cast<uint8_t>(last ? kDescLast : 0));
}
for_desc int_item(int32_t v, bool last = false) {
    // Integers are not the last item by default because kPairFmt puts them before its real. A test
    // that ends its list with an integer must pass last = true, or the statement stays open for a
    // further item.
    return for_int_value(v, static_cast<uint8_t>(last ? kDescLast : 0));
}
for_desc real_item(double v, bool last = true) {
    return for_real_value(v, static_cast<uint8_t>(last ? kDescLast : 0));
}
for_desc no_item() {
    // Stands for an empty item list: it brings no value but still ends the statement, so that a
    // record is written.
    return for_end_mark();
}

// Gives each test its own scratch directory and newly created preconnected units. Tests use unit
// 11 for output and unit 10 for input, and must close what they open, since the unit table belongs
// to the process and not to the fixture.
class FormattedStatements : public ::testing::Test {
  protected:
    void SetUp() override {
        // Cleared before the units are created, so that settings inherited from the calling shell
        // cannot reach them.
        for (const char *v : {"FOR_READ", "FOR_PRINT", "FORT0", "FORT5", "FORT6",
                              "FOR_FMT_TERMINATOR", "FORT_BUFFERED"})
            unsetenv(v);
        for__preconnected_units_create();
    }
    std::string path(const char *name) const { return dir_.file(name); }
    void open_unit(int32_t lun, const std::string &file, const char *status) {
        // A failed ASSERT returns from this helper only; the test that called it runs on with the
        // unit unopened.
        ASSERT_EQ(testsupport::open_unit(lun, file, status, kCwPad), 0);
    }
    void close_unit(int32_t lun) { ASSERT_EQ(testsupport::close_unit(lun, 0), 0); }
    // Writes one record of items under fmt to a fresh unit 11; returns the file.
    std::string write_record(const uint32_t *fmt, const std::vector<for_desc> &items,
                             uint64_t cw = kWriteCw, std::vector<int> *statuses = nullptr) {
        // Every call uses the same name and unit, so "replace" is what keeps an earlier record out
        // of the text returned by a later call in the same test.
        const std::string file = path("out.txt");
        open_unit(11, file, "replace");
        for_stmt st{};
        for (size_t i = 0; i < items.size(); ++i) {
            // The first item starts the statement and brings unit, control word and format; the
            // others only continue it through st, which must therefore be the same object all
            // along. The last item in the list has to carry kDescLast.
            const int s = i == 0 ? for_write_seq_fmt(&st, 11, cw, &items[i], fmt)
                                 : for_write_seq_fmt_xmit(&st, &items[i]);
            // Stored before the break, so the failing status is the last one in the list. No
            // further item may follow it, because the statement is already over.
            if (statuses) statuses->push_back(s);
            if (s != 0) break;
        }
        // The file is read only after the unit is closed, so that no output is still held back,
        // and the next call can connect unit 11 anew.
        close_unit(11);
        return read_file(file);
    }
    testsupport::TempDir dir_{"tarvex-fmt"};
};

TEST_F(FormattedStatements, PairRecord) {
    EXPECT_EQ(write_record(kPairFmt, {int_item(3), int_item(45), int_item(52), real_item(-0.33)}),
              "       3      45      52  -0.33000\n");
    // A negative value edited as zeros keeps its minus only under the option.
    constexpr uint32_t f10[] = {kFmtStart, kFmtFwd | (5u << 24), 1, 10, kFmtEnd};
    EXPECT_EQ(write_record(f10, {real_item(-0.000001)}), "  -0.00000\n");
    EXPECT_EQ(write_record(f10, {real_item(-0.000001)}, kWriteCw & ~kCwMinusZero), "   0.00000\n");
    // The option concerns values that are rounded to zero; a true -0.0 prints without a minus even
    // when it is set.
    EXPECT_EQ(write_record(f10, {real_item(-0.0)}), "   0.00000\n");
}

TEST_F(FormattedStatements, TextRecordKeepsTrailingBlanksAndGrowsPast133) {
    const std::string line = std::string(195, 'T') + " ";
    EXPECT_EQ(write_record(kTextFmt, {text_item(line.data(), 196)}), line + "\n");
    // A text of length zero still makes a record, which consists of the line end alone.
    EXPECT_EQ(write_record(kTextFmt, {text_item("", 0)}), "\n");
}

TEST_F(FormattedStatements, AsterisksPassUnderTheToleranceBitAndEndAStatementWithStatus) {
    // Two integers of nine characters overflow their width of 8 and give sixteen asterisks in a
    // row. The 0 fits, and 12345.60000 needs eleven characters where ten are allowed.
    EXPECT_EQ(write_record(kPairFmt, {int_item(999999999), int_item(-99999999), int_item(0),
                                      real_item(12345.6)}),
              "****************       0**********\n");
    std::vector<int> statuses;
    const std::string out =
        write_record(kPairFmt, {int_item(1), int_item(999999999), int_item(2), real_item(0.5)},
                     kCwErr | kCwMinusZero, &statuses);
    // Four items were offered but only two statuses come back: the second item fails and
    // write_record sends no more.
    EXPECT_EQ(statuses, (std::vector<int>{0, kOutputConversion}));
    EXPECT_EQ(out, ""); // the statement ended before its record was written
}

TEST_F(FormattedStatements, ConversionErrorIsReportedWithoutTheToleranceBit) {
    const std::string file = path("conv.txt");
    testsupport::ChildOptions opt;
    opt.env = {{"FOR_DISABLE_STACK_TRACE", "1"}};
    // Runs in a child process so that the report on standard error can be captured. Exit code 2
    // means the OPEN failed and 3 that the WRITE returned a status; 0 is wanted, although an error
    // was reported.
    opt.body = [&] {
        for_keyword kws[2] = {{kKwFile, file.c_str(), static_cast<int64_t>(file.size())},
                              {kKwStatus, "replace", 7}};
        for_stmt st{};
        if (for_open(&st, 11, 0, kws, 2) != 0) _exit(2);
        const for_desc item = int_item(123456, true);
        constexpr uint32_t fmt[] = {kFmtStart, kFmtIw, 1, 3, kFmtEnd};
        const int s = for_write_seq_fmt(&st, 11, kCwCompiledFmt, &item, fmt);
        for_stmt cl{};
        // The unit is closed by hand because _exit runs no exit handlers that could still bring
        // the record to the file.
        for_close(&cl, 11, 0, nullptr, 0);
        _exit(s == 0 ? 0 : 3); // reported, and the statement completed
    };
    const testsupport::ChildResult r = testsupport::run_child(opt);
    const std::string &text = r.err;
    ASSERT_GE(r.exit_code, 0) << r.status;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(text.find("forrtl: error (63): output conversion error, unit 11"), std::string::npos)
        << text;
    EXPECT_EQ(read_file(file), "***\n"); // the statement went on and wrote its record
}

TEST_F(FormattedStatements, RepeatCountsReversionAndOperandForms) {
    // (I4) with three items: the format end starts a new record each time.
    constexpr uint32_t i4[] = {kFmtStart, kFmtIw, 1, 4, kFmtEnd};
    EXPECT_EQ(write_record(i4, {int_item(1), int_item(2), int_item(3, true)}),
              "   1\n   2\n   3\n");
    // 64-bit operand words; byte 3 of an I word does not make it Iw.m.
    constexpr uint32_t wide[] = {kFmtStart, kFmtIw | (0x10u << 8) | (5u << 24), 2, 0, 6, 0,
                                 kFmtEnd};
    // The 0x10 in the second byte makes every operand two words long, low word first: 2, 0 is the
    // repeat count 2 and 6, 0 the width 6. Were the 5 in the top byte taken as a digit count, the
    // 7 would appear as 00007.
    EXPECT_EQ(write_record(wide, {int_item(7), int_item(-8, true)}), "     7    -8\n");
    // A with a repeat count of 2 takes two items in one record.
    constexpr uint32_t a2[] = {kFmtStart, kFmtA | (2u << 16), kFmtEnd};
    EXPECT_EQ(write_record(a2, {text_item("ab", 2, false), text_item("cd", 2)}), "abcd\n");
    // No item at all writes an empty record.
    EXPECT_EQ(write_record(kPairFmt, {no_item()}), "\n");
    // F with d = 0 and a wide field.
    constexpr uint32_t f0[] = {kFmtStart, kFmtFwd, 1, 6, kFmtEnd};
    // -2.5 is a tie and goes to the even -2; the point is kept though no digit follows it.
    EXPECT_EQ(write_record(f0, {real_item(-2.5)}), "   -2.\n");
}

TEST_F(FormattedStatements, StatementErrorsWithStatus) {
    const struct {
        const char *name;
        std::vector<uint32_t> fmt;
        for_desc item;
        int want;
    } cases[] = {
        {"integer for A",
         {kFmtStart, kFmtA | (1u << 16), kFmtEnd},
         int_item(1, true),
         kFormatTypeMismatch},
        {"real for I", {kFmtStart, kFmtIw, 1, 8, kFmtEnd}, real_item(1.0), kFormatTypeMismatch},
        {"integer for F",
         {kFmtStart, kFmtFwd | (2u << 24), 1, 8, kFmtEnd},
         int_item(1, true),
         kFormatTypeMismatch},
        {"no data edit item", {kFmtStart, kFmtEnd}, int_item(1, true), kNoDataEdit},
        {"unknown operation code", {kFmtStart, 0x7f, kFmtEnd}, int_item(1, true), kFormatSyntax},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> statuses;
        write_record(c.fmt.data(), {c.item}, kCwErr | kWriteCw, &statuses);
        // Exactly one status is expected, as each mismatch must show on the call that starts the
        // statement. kCwErr makes it come back as a value.
        EXPECT_EQ(statuses, std::vector<int>{c.want});
    }
    // After a status return the unit is free again for the next statement.
    EXPECT_EQ(write_record(kPairFmt, {int_item(1), int_item(2), int_item(3), real_item(4.0)}),
              "       1       2       3   4.00000\n");
}

TEST_F(FormattedStatements, RecordThatCannotGrowIs66) {
    // The limit is a global of the library, so it must be put back at the end or later tests in
    // this process would run with 40. No ASSERT may be added directly in this body before that,
    // since it would skip the restore.
    const int64_t saved = for__l_fmtrecl;
    for__l_fmtrecl = 40; // as FORT_FMT_RECL=40: record length given, area fixed
    std::vector<int> statuses;
    const std::string line(41, 'x');
    write_record(kTextFmt, {text_item(line.data(), 41)}, kCwErr | kWriteCw, &statuses);
    EXPECT_EQ(statuses, std::vector<int>{kOutputOverflowsRecord});
    // Forty characters fit a limit of 40, so the line end is not counted against it.
    EXPECT_EQ(write_record(kTextFmt, {text_item(line.data(), 40)}), std::string(40, 'x') + "\n");
    for__l_fmtrecl = saved;
}

TEST_F(FormattedStatements, TextInputPadsCutsAndReadsRecordByRecord) {
    const std::string file = path("in.txt");
    const std::string long_line(250, 'q');
    {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string content = "\n" + long_line + "\nnext\tline \n";
        ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
    }
    open_unit(10, file, "old");
    char buf[200];
    auto read_one = [&]() {
        // The buffer is zeroed before each READ, so that a tail left without padding shows up as
        // zero bytes instead of blanks from the READ before.
        std::memset(buf, 0, sizeof buf);
        for_stmt st{};
        const for_desc item = text_item(buf, sizeof buf);
        return for_read_seq_fmt(&st, 10, kReadCw | kCwErr | kCwEnd | kCwEor, &item, kTextFmt);
    };
    ASSERT_EQ(read_one(), 0);
    EXPECT_EQ(std::string(buf, 200), std::string(200, ' '));
    ASSERT_EQ(read_one(), 0);
    // The 50 characters beyond the item are dropped with their record; the next READ begins at
    // "next", not at the remaining q's.
    EXPECT_EQ(std::string(buf, 200), std::string(200, 'q'));
    ASSERT_EQ(read_one(), 0);
    EXPECT_EQ(std::string(buf, 200), "next\tline " + std::string(190, ' '));
    EXPECT_EQ(read_one(), kCondEndOfFile);
    // Reading again after the end of the file gives the same condition once more, not a different
    // error.
    EXPECT_EQ(read_one(), kCondEndOfFile);
    close_unit(10);
}

// The text format read into one text takes its record without the walk of
// the interpreter; a program the interpreter walks to the same item (a second
// format start in front) must give the same texts, statuses and record counts
// on every kind of line, and with pad mode off.
TEST_F(FormattedStatements, TextReadGivesWhatTheInterpreterWalkGives) {
    constexpr uint32_t kWalkedFmt[] = {kFmtStart, kFmtStart, kFmtA | (1u << 16), kFmtEnd};
    const std::string file = path("kinds.txt");
    // Covers an empty line, a line longer than the item with a carriage return before its end,
    // several carriage returns, a line of exactly 200, tabs, a control character and a last line
    // without a line end.
    const std::string content = "\n" + std::string(250, 'q') + "\r\nshort\r\r\n" +
                                std::string(200, 'x') + "\n\t tab \n\x1a\nafter\nlast";
    {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
    }
    for (const uint64_t pad : {uint64_t{kCwPad}, uint64_t{0}}) {
        std::vector<std::string> got[2];
        for (int k = 0; k < 2; ++k) {
            // The unit is opened here directly, because the fixture's open_unit always asks for
            // pad mode. Each of the four passes opens it afresh and so starts at the first record.
            for_keyword kws[2] = {{kKwFile, file.c_str(), static_cast<int64_t>(file.size())},
                                  {kKwStatus, "old", 3}};
            for_stmt op{};
            ASSERT_EQ(for_open(&op, 10, pad, kws, 2), 0);
            // The file has eight lines, so nine READs also compare what both ways do past the last
            // one.
            for (int i = 0; i < 9; ++i) {
                char buf[200];
                // The '#' fill and the -7 below are marks: whatever a READ leaves untouched keeps
                // them, and so a difference in what the two ways store is seen as well.
                std::memset(buf, '#', sizeof buf);
                for_stmt st{};
                st.record_chars = -7;
                const for_desc item = text_item(buf, sizeof buf);
                const int c =
                    for_read_seq_fmt(&st, 10, pad | kCwCompiledFmt | kCwErr | kCwEnd | kCwEor,
                                     &item, k == 0 ? kTextFmt : kWalkedFmt);
                got[k].push_back(std::to_string(c) + " " + std::to_string(st.record_chars) + " " +
                                 std::to_string(st.items_done) + " " + std::string(buf, 200));
            }
            close_unit(10);
        }
        EXPECT_EQ(got[0], got[1]) << (pad ? "pad mode" : "no pad mode");
    }
}

// Successive text READs on one unit under the same format keep its walk, but
// each takes the pad mode of its own statement, also after a statement under
// another format has used the unit's format state.
TEST_F(FormattedStatements, EachTextReadTakesItsOwnPadModeUnderTheSameFormat) {
    const std::string file = path("pads.txt");
    {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(write(fd, "ab\ncd\nef\ngh\nij\n", 15), 15);
        close(fd);
    }
    for_keyword kws[2] = {{kKwFile, file.c_str(), static_cast<int64_t>(file.size())},
                          {kKwStatus, "old", 3}};
    for_stmt op{};
    ASSERT_EQ(for_open(&op, 10, 0, kws, 2), 0); // the unit itself does not pad
    // The interpreter walks this one: a second format start in front.
    constexpr uint32_t kWalked[] = {kFmtStart, kFmtStart, kFmtA | (1u << 16), kFmtEnd};
    struct Step {
        uint64_t pad;
        const uint32_t *fmt;
        int status;
        const char *text;
    };
    // A record is used up even when its READ ends with end of record: after "cd" fails for want of
    // two characters, the third step gets "ef". The last step fails on "ij" only if it drops the
    // pad mode that the step before it used. A null text means the buffer is not compared.
    const Step steps[] = {{kCwPad, kTextFmt, 0, "ab  "},
                          {0, kTextFmt, kCondEndOfRecord, nullptr},
                          {kCwPad, kTextFmt, 0, "ef  "},
                          {kCwPad, kWalked, 0, "gh  "},
                          {0, kTextFmt, kCondEndOfRecord, nullptr}};
    for (const Step &s : steps) {
        char buf[4];
        std::memset(buf, '#', sizeof buf);
        for_stmt st{};
        const for_desc item = text_item(buf, sizeof buf);
        EXPECT_EQ(for_read_seq_fmt(&st, 10, s.pad | kCwCompiledFmt | kCwErr | kCwEnd | kCwEor,
                                   &item, s.fmt),
                  s.status)
            << "record " << (&s - steps) + 1;
        if (s.text) {
            EXPECT_EQ(std::string(buf, 4), s.text) << "record " << (&s - steps) + 1;
        }
    }
    close_unit(10);
}

TEST_F(FormattedStatements, ReadReachingTheFormatEndGoesOnWithTheNextRecord) {
    const std::string file = path("two.txt");
    {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(write(fd, "one\ntwo\nthree\n", 14), 14);
        close(fd);
    }
    open_unit(10, file, "old");
    char a[4], b[4], c[4];
    const for_desc ia = text_item(a, 4, false), ib = text_item(b, 4), ic = text_item(c, 4);
    for_stmt st{};
    ASSERT_EQ(for_read_seq_fmt(&st, 10, kReadCw, &ia, kTextFmt), 0);
    // The format takes one text only, so this second item reaches its end and moves on to record
    // two. ib is the last item and ends the statement; st2 then starts at record three, whose
    // "three" is cut to four characters.
    ASSERT_EQ(for_read_seq_fmt_xmit(&st, &ib), 0);
    for_stmt st2{};
    ASSERT_EQ(for_read_seq_fmt(&st2, 10, kReadCw, &ic, kTextFmt), 0);
    EXPECT_EQ(std::string(a, 4), "one ");
    EXPECT_EQ(std::string(b, 4), "two ");
    EXPECT_EQ(std::string(c, 4), "thre");
    close_unit(10);
}

TEST_F(FormattedStatements, ReadWithoutPadModeIsEndOfRecord) {
    const std::string file = path("short.txt");
    {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(write(fd, "abc\n", 4), 4);
        close(fd);
    }
    for_keyword kws[2] = {{kKwFile, file.c_str(), static_cast<int64_t>(file.size())},
                          {kKwStatus, "old", 3}};
    for_stmt op{};
    ASSERT_EQ(for_open(&op, 10, 0, kws, 2), 0); // no pad option: pad mode off
    char buf[8];
    for_stmt st{};
    const for_desc item = text_item(buf, sizeof buf);
    // Pad mode is off for the unit and for the statement too, so three characters cannot fill an
    // item of eight. kCwEor makes the condition come back as a status.
    EXPECT_EQ(for_read_seq_fmt(&st, 10, kCwCompiledFmt | kCwErr | kCwEnd | kCwEor, &item, kTextFmt),
              kCondEndOfRecord);
    close_unit(10);
}

// A 196-character formatted WRITE on the console unit reaches standard output
// in one write call (a SOCK_SEQPACKET socket keeps the call boundaries).
TEST_F(FormattedStatements, ConsoleRecordLeavesInOneWriteCall) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    const std::string line(196, 'c');
    const pid_t pid = fork();
    if (pid == 0) {
        close(sv[1]);
        // The console unit was created in SetUp, before the fork; putting the socket in place of
        // descriptor 1 redirects its output without connecting it again.
        dup2(sv[0], STDOUT_FILENO);
        const for_desc item = text_item(line.data(), 196);
        for_stmt st{};
        int bad = for_write_seq_fmt(&st, kLunPrint, kWriteCw, &item, kTextFmt);
        for_stmt st2{};
        const for_desc item2 = text_item("x", 1);
        bad |= for_write_seq_fmt(&st2, kLunPrint, kWriteCw, &item2, kTextFmt);
        // No exit handler runs after _exit, so a record still waiting in a buffer would be lost
        // and missing from got. Each WRITE must have sent its own record by then.
        _exit(bad ? 1 : 0);
    }
    close(sv[0]);
    int status = 0;
    // The child can finish before anything is read, since its two short messages fit in the
    // socket's buffer. After the wait all output is there, and MSG_DONTWAIT ends the loop instead
    // of blocking.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::string> got;
    char buf[4096];
    ssize_t n;
    while ((n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)) > 0)
        got.emplace_back(buf, static_cast<size_t>(n));
    close(sv[1]);
    EXPECT_EQ(got, (std::vector<std::string>{line + "\n", "x\n"}));
}

} // namespace
