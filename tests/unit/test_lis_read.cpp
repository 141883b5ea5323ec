// Tests of free-form input: values, separators, null values, repeat counts,
// logicals, complex constants and conversions, from internal texts and from
// the records of a unit.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diag/diag.h"
#include "process/process.h"
#include "recio/xfer/for_items.h"
#include "recio/recio.h"
#include "support/temp_dir.h"

namespace {

// Control words: with all handling bits the status comes back; without them a
// failure ends the process with the condition number.
constexpr uint64_t kStatus = kCwErr | kCwEnd | kCwEor | kCwUndelimChar;
constexpr uint64_t kPlain = kCwUndelimChar;
constexpr int kEnd = -1; // status of the end-of-file class

// One internal READ of the given items (the end-of-statement mark is added).
int read_internal(const std::string &text, uint64_t cw, std::vector<for_desc> items) {
    items.push_back(for_end_mark());
    for_desc t = for_text_item(const_cast<char *>(text.data()), static_cast<int64_t>(text.size()));
    for_stmt st{};
    return for_read_int_lis(&st, &t, cw, items.data());
}

std::string padded(const std::string &s, size_t n) {
    return s + std::string(n - s.size(), ' ');
}

constexpr double kOld = 99.0; // value of an item before the READ

struct RealCase {
    const char *text;
    int status;
    double value; // expected value of the item (kOld: unchanged)
};

// Forms of one real value; the same table is read from internal texts and from a unit.
const RealCase kRealCases[] = {
    {"0.1", 0, 0.1},
    {".5", 0, 0.5},
    {"5.", 0, 5.0},
    {"5", 0, 5.0},
    {"+5e-1", 0, 0.5},
    {"5D-1", 0, 0.5},
    {"5q-1", 0, 0.5},
    {"-2.5E+1", 0, -25.0},
    {"5.e3", 0, 5000.0},
    {"-.5d-2", 0, -0.005},
    {"5+3", 0, 5000.0}, // a sign after a digit starts the exponent
    {"123456789012.345", 0, 123456789012.345},
    {"0.1234567890123456789", 0, 0.1234567890123456789},
    {"0,1", 0, 0.0},
    {"  0.25  ", 0, 0.25},
    {",", 0, kOld},
    {"2*", 0, kOld},
    {"/", 0, kOld},
    {"/ 5", 0, kOld},
    {"3*0.25", 0, 0.25},
    {"1*7", 0, 7.0},
    {"T", 0, -1.0},
    {".true.", 0, -1.0},
    {"F", 0, 0.0},
    {".FALSE.", 0, 0.0},
    {"trash", 0, -1.0}, // a logical: the rest of the word is skipped
    {"(0.25, 1)", 0, 0.25},
    {"(0.25,1)", 0, 0.25},
    {"( 0.25 , -1.5e3 )", 0, 0.25},
    {"(1, Inf)", 0, 1.0},
    {"(1, nan(7))", 0, 1.0},
    // The real part is given to the item before the rest of the constant is checked.
    {"(0.25 1)", kListSyntax, 0.25},
    {"(1, 2e-3)", kListSyntax, 1.0}, // no sign in the exponent of the rest
    {"(1, 2", kListSyntax, 1.0},
    {"(, 1)", kListSyntax, kOld}, // the real part must be a number
    {"(T, 1)", kListSyntax, kOld},
    {"((1, 2))", kListSyntax, kOld},
    {")", kListSyntax, kOld},
    {"1e", 0, 1.0},
    {"1E", 0, 1.0},
    {"1e+", kListSyntax, kOld},
    {"e5", kListSyntax, kOld},
    {"+", kListSyntax, kOld},
    {".", kListSyntax, kOld},
    {"1.2.3", kListSyntax, kOld},
    {"abc", kListSyntax, kOld},
    {"+-5", kListSyntax, kOld},
    {"1e5e3", kListSyntax, kOld},
    {"1e+-5", kListSyntax, kOld},
    {"--5", kListSyntax, kOld},
    {"5-", kListSyntax, kOld},
    {"e", kListSyntax, kOld},
    {"1.5e3e", kListSyntax, kOld},
    {"1e5.5", kInputConversion, kOld}, // one point anywhere passes the scan
    {"+e5", kListSyntax, kOld},
    {".e5", kListSyntax, kOld},
    {"5;", kListSyntax, kOld},
    {"2:", kListSyntax, kOld},
    {"5x", kListSyntax, kOld},
    {"5n", kListSyntax, kOld},
    {"*5", kListSyntax, kOld},
    {"0*5", kListSyntax, kOld},  // a repeat count must be at least 1
    {"-2*5", kListSyntax, kOld}, // likewise
    {"2*3*5", kListSyntax, kOld},
    {"1e400", kInputConversion, kOld},
    {"1-5+3", kInputConversion, kOld}, // accepted by the scan, refused by the conversion
    {"Infin", kInputConversion, kOld},
    {"1e-400", 0, 0.0},
    {"'0.5'", kInputConversion, kOld},
    {"\"0.5\"", kInputConversion, kOld},
};

void expect_real(const RealCase &c, int status, double v) {
    EXPECT_EQ(status, c.status) << "text «" << c.text << "»";
    EXPECT_EQ(std::bit_cast<uint64_t>(v), std::bit_cast<uint64_t>(c.value))
        << "text «" << c.text << "» gave " << v;
}

TEST(LisReadInternal, RealForms) {
    for (const RealCase &c : kRealCases) {
        double v = kOld;
        const int status = read_internal(c.text, kStatus, {for_real_item(&v)});
        expect_real(c, status, v);
    }
}

// The statement tells its caller what the last item met, so that a caller can
// tell a number from a logical, a null value or a slash that also succeed.
TEST(LisReadInternal, ClassOfTheValueTheLastItemMet) {
    const struct {
        const char *text;
        int items;
        uint8_t cls;
    } cases[] = {
        {"0.1", 1, kLisNumeric},   {"Inf", 1, kLisNumeric},   {"nan", 1, kLisNumeric},
        {"2*0.5", 1, kLisNumeric}, {"2*0.5", 2, kLisNumeric}, {"(1, 2)", 1, kLisNumeric},
        {"T", 1, kLisLogical},     {".f", 1, kLisLogical},    {"te is a", 1, kLisLogical},
        {"0.5 T", 2, kLisLogical}, {",", 1, kLisNull},        {"2*", 1, kLisNull},
        {"2*", 2, kLisNull},       {"0.5,,", 2, kLisNull},    {"/", 1, kLisNone},
        {"0.5 /", 2, kLisNone},    {"'0.5'", 1, kLisChar},
    };
    for (const auto &c : cases) {
        double v[2] = {kOld, kOld};
        std::vector<for_desc> items = {for_real_item(&v[0]), for_real_item(&v[1]), for_end_mark()};
        items[static_cast<size_t>(c.items)] = for_end_mark();
        std::string text = c.text;
        for_desc t = for_text_item(text.data(), static_cast<int64_t>(text.size()));
        for_stmt st{};
        st.value_class = 0xff;
        for_read_int_lis(&st, &t, kStatus, items.data());
        EXPECT_EQ(st.value_class, c.cls) << "text «" << c.text << "», " << c.items << " items";
    }
}

TEST(LisReadInternal, RealFormsInALongText) {
    // The same values followed by blanks up to 183 characters, as the tool
    // reads coefficients: numbers are then scanned with more of the text in view.
    for (const RealCase &c : kRealCases) {
        for (const char *lead : {"", "      "}) {
            double v = kOld;
            const int status = read_internal(padded(std::string(lead) + c.text, 183), kStatus,
                                             {for_real_item(&v)});
            expect_real(c, status, v);
        }
    }
}

TEST(LisReadInternal, NumberScanDoesNotDependOnTheTextAfterIt) {
    // Random texts of number characters, with the characters that end a value
    // (",", ")", "/") or make a repeat count ("*") among them: read alone and
    // with blanks after them (which lets the scanner look at 16 characters at
    // once) they must give the same status and the same bits.
    uint64_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<unsigned>(seed >> 33);
    };
    static const char kAlphabet[] = "0123456789012345+-.eEdDq*,)/";
    for (int i = 0; i < 20000; ++i) {
        std::string t;
        const unsigned len = 1 + next() % 17;
        for (unsigned k = 0; k < len; ++k)
            t.push_back(kAlphabet[next() % (sizeof kAlphabet - 1)]);
        double a = kOld, b = kOld;
        const int sa = read_internal(t, kStatus, {for_real_item(&a)});
        const int sb = read_internal(padded(t, 40), kStatus, {for_real_item(&b)});
        ASSERT_EQ(sa, sb) << "«" << t << "»";
        ASSERT_EQ(std::bit_cast<uint64_t>(a), std::bit_cast<uint64_t>(b)) << "«" << t << "»";
    }
}

// A plain number (sign, digits, one point) of up to 8 characters after its
// sign is read without the general value search. Written with zeros in front
// up to 9 or more characters, the same number has the same value but goes
// through the full rules: the whole statement, with the items after it, must
// come out the same, whatever follows the number.
TEST(LisReadInternal, PlainNumberLeavesTheStatementAsTheFullRulesDo) {
    const char *const numbers[] = {"0",        "7",        "-0",        "+5",       "0.5",
                                   "-0.70642", "0.69976",  "+.5",       "5.",       "-.000001",
                                   "12345678", "1234567.", "-1.234567", ".1234567", "99999999",
                                   "0.0",      "-0.",      "00.05",     "3.14159"};
    const char *const after[] = {"",    " 7",   ",7",   ",,7", ", ,7", " ,7",  "/7",
                                 "\t7", ")7",   " 7/",  "*",   "e5 7", ".5 7", "x 7",
                                 " T",  " 2*3", " '7'", ";7",  "\n7",  ",\n7"};
    for (const char *num : numbers) {
        const std::string plain = num;
        const size_t sign = (plain[0] == '-' || plain[0] == '+') ? 1 : 0;
        const std::string zeros = plain.substr(0, sign) + std::string(10, '0') + plain.substr(sign);
        for (const char *rest : after) {
            struct Outcome {
                int status;
                uint64_t real, real2;
                int32_t integer;
                uint8_t cls;
            };
            auto read = [&](const std::string &n) {
                std::string text = padded("   " + n + rest, 60);
                double r = kOld, r2 = kOld;
                int32_t k = 42;
                const for_desc items[] = {for_real_item(&r), for_int_item(&k), for_real_item(&r2),
                                          for_end_mark()};
                for_desc t = for_text_item(text.data(), static_cast<int64_t>(text.size()));
                for_stmt st{};
                st.value_class = 0xff;
                const int status = for_read_int_lis(&st, &t, kStatus, items);
                return Outcome{status, std::bit_cast<uint64_t>(r), std::bit_cast<uint64_t>(r2), k,
                               st.value_class};
            };
            const Outcome a = read(plain), b = read(zeros);
            const std::string what = "«" + plain + rest + "»";
            EXPECT_EQ(a.status, b.status) << what;
            EXPECT_EQ(a.real, b.real) << what;
            EXPECT_EQ(a.integer, b.integer) << what;
            EXPECT_EQ(a.real2, b.real2) << what;
            EXPECT_EQ(a.cls, b.cls) << what;
        }
    }
}

TEST(LisReadInternal, InfinityAndNaN) {
    double v = 0.0;
    EXPECT_EQ(read_internal("Inf", kStatus, {for_real_item(&v)}), 0);
    EXPECT_TRUE(std::isinf(v) && v > 0);
    EXPECT_EQ(read_internal("-infinity", kStatus, {for_real_item(&v)}), 0);
    EXPECT_TRUE(std::isinf(v) && v < 0);
    EXPECT_EQ(read_internal("NaN", kStatus, {for_real_item(&v)}), 0);
    EXPECT_EQ(std::bit_cast<uint64_t>(v), 0xFFF8000000000000ull);
    EXPECT_EQ(read_internal("+nan(12)", kStatus, {for_real_item(&v)}), 0);
    EXPECT_EQ(std::bit_cast<uint64_t>(v), 0x7FF8000000000000ull);
    // In an internal text the word goes on after the parenthesis.
    v = kOld;
    EXPECT_EQ(read_internal("nan(1)x", kStatus, {for_real_item(&v)}), kInputConversion);
    EXPECT_EQ(v, kOld);
}

TEST(LisReadInternal, CoefficientText) {
    const std::string text = padded("       0.69976", 183);
    double v = 0.0;
    EXPECT_EQ(read_internal(text, kStatus, {for_real_item(&v)}), 0);
    EXPECT_EQ(std::bit_cast<uint64_t>(v), std::bit_cast<uint64_t>(0x1.6646f15619115p-1));
}

TEST(LisReadInternal, TextUsedUpIsEndOfFile) {
    double v = kOld;
    EXPECT_EQ(read_internal(std::string(183, ' '), kStatus, {for_real_item(&v)}), kEnd);
    EXPECT_EQ(read_internal("", kStatus, {for_real_item(&v)}), kEnd);
    EXPECT_EQ(read_internal(" \t\n ", kStatus, {for_real_item(&v)}), kEnd);
    EXPECT_EQ(v, kOld);
    // Error handling alone does not cover end of file: it is reported.
    EXPECT_EXIT(read_internal(std::string(183, ' '), kCwErr, {for_real_item(&v)}),
                testing::ExitedWithCode(kEndOfFileDuringRead), "");
}

TEST(LisReadInternal, StateHeaderIsSyntaxError) {
    const std::string text = padded("2:      Singlet-A      3.1234 eV  396.97 nm  f=0.0012", 183);
    double v = kOld;
    EXPECT_EQ(read_internal(text, kStatus, {for_real_item(&v)}), kListSyntax);
    EXPECT_EQ(v, kOld);
}

// The pair read of the tool: integer, 80-character text, integer, in three calls.
struct Pair {
    int32_t occ = -7;
    char sep[80];
    int32_t unocc = -7;
    Pair() { std::memset(sep, '#', sizeof sep); }
    std::string sep_text() const { return std::string(sep, sizeof sep); }
};

int read_pair(const std::string &text, uint64_t cw, Pair *p) {
    for_desc t = for_text_item(const_cast<char *>(text.data()), static_cast<int64_t>(text.size()));
    for_stmt st{};
    for_desc a[] = {for_int_item(&p->occ), for_more_mark()};
    int r = for_read_int_lis(&st, &t, cw, a);
    if (r != 0) return r;
    for_desc b[] = {for_text_item(p->sep, 80), for_more_mark()};
    r = for_read_int_lis_xmit(&st, b);
    if (r != 0) return r;
    for_desc c[] = {for_int_item(&p->unocc), for_end_mark()};
    return for_read_int_lis_xmit(&st, c);
}

TEST(LisReadInternal, PairRead) {
    Pair p;
    EXPECT_EQ(read_pair(padded("      45 -> 52         0.69976", 200), kPlain, &p), 0);
    EXPECT_EQ(p.occ, 45);
    EXPECT_EQ(p.sep_text(), padded("->", 80));
    EXPECT_EQ(p.unocc, 52);

    Pair q;
    EXPECT_EQ(read_pair(padded("      45 ->52         0.69976", 200), kPlain, &q), 0);
    EXPECT_EQ(q.occ, 45);
    EXPECT_EQ(q.sep_text(), padded("->52", 80));
    EXPECT_EQ(q.unocc, 0); // 0.69976 truncated
}

TEST(LisReadInternal, PairReadRunsOut) {
    Pair p;
    EXPECT_EQ(read_pair("      45 ->52", kStatus, &p), kEnd);
    EXPECT_EQ(p.occ, 45);
    EXPECT_EQ(p.sep_text(), padded("->52", 80));
    EXPECT_EQ(p.unocc, -7);
    Pair q;
    EXPECT_EXIT(read_pair("      45 ->52", kPlain, &q),
                testing::ExitedWithCode(kEndOfFileDuringRead), "");
}

struct IntCase {
    const char *text;
    int status;
    int32_t value;
};
constexpr int32_t kOldInt = 1234;
const IntCase kIntCases[] = {
    {"2147483647", 0, INT32_MAX},
    {"2147483648", kInputConversion, kOldInt},
    {"-2147483648", 0, INT32_MIN},
    {"-2147483649", kInputConversion, kOldInt},
    {"+17", 0, 17},
    {"3.7", 0, 3},
    {"-3.7", 0, -3},
    {"3e9", 0, INT32_MIN}, // real form out of range
    {"-3e9", 0, INT32_MIN},
    {"1e400", kInputConversion, kOldInt},
    {"1-5", kInputConversion, kOldInt}, // a sign after a digit in integer form
    {"Inf", kInputConversion, kOldInt},
    {"T", 0, -1},
    {".f.", 0, 0},
    {"'5'", kInputConversion, kOldInt},
    {",", 0, kOldInt},
};

TEST(LisReadInternal, IntegerItems) {
    for (const IntCase &c : kIntCases) {
        int32_t v = kOldInt;
        EXPECT_EQ(read_internal(c.text, kStatus, {for_int_item(&v)}), c.status) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(LisReadInternal, CharacterValues) {
    struct CharCase {
        const char *text;
        const char *value; // first 8 characters of the item
    };
    const CharCase cases[] = {
        {"'It''s'", "It's    "},     {"\"say \"\"hi\"\"\"", "say \"hi\""},
        {"\"it's\"", "it's    "},    {"'a,b /c'", "a,b /c  "},
        {"abcdefghijk", "abcdefgh"}, // cut to the item's length
        {"  ab,cd", "ab      "},     {"ab/cd", "ab      "},
        {"''", "        "},          {"(1,2)", "(1      "},
        {"T", "T       "},           {"12", "12      "},
    };
    for (const CharCase &c : cases) {
        char item[8];
        std::memset(item, '#', sizeof item);
        EXPECT_EQ(read_internal(c.text, kStatus, {for_text_item(item, 8)}), 0) << c.text;
        EXPECT_EQ(std::string(item, 8), c.value) << c.text;
    }
}

TEST(LisReadInternal, DelimitedValueMustEndInTheText) {
    char item[8];
    EXPECT_EQ(read_internal("'abc", kStatus, {for_text_item(item, 8)}), kListSyntax);
    // A line feed or a NUL ends the internal record.
    EXPECT_EQ(read_internal(std::string("'ab\ncd'"), kStatus, {for_text_item(item, 8)}),
              kListSyntax);
    EXPECT_EQ(read_internal(std::string("'ab\0cd'", 7), kStatus, {for_text_item(item, 8)}),
              kListSyntax);
}

TEST(LisReadInternal, CharacterValueLength) {
    std::vector<char> item(2100, '#');
    const std::string ok = "'" + std::string(2049, 'x') + "'";
    EXPECT_EQ(read_internal(ok, kStatus, {for_text_item(item.data(), 2100)}), 0);
    EXPECT_EQ(std::string(item.data(), 2100), padded(std::string(2049, 'x'), 2100));
    const std::string doubled = "'" + std::string(2048, 'x') + "'''";
    EXPECT_EQ(read_internal(doubled, kStatus, {for_text_item(item.data(), 2100)}), 0);
    EXPECT_EQ(item[2048], '\'');
    const std::string too_long = "'" + std::string(2050, 'x') + "'";
    EXPECT_EQ(read_internal(too_long, kStatus, {for_text_item(item.data(), 2100)}), kListSyntax);
    EXPECT_EQ(read_internal(std::string(2050, 'y'), kStatus, {for_text_item(item.data(), 2100)}),
              kListSyntax);
}

TEST(LisReadInternal, BlanksOfAnInternalText) {
    // Tab and line feed are skipped between values; a carriage return is a
    // character. A number itself ends only at a blank, a tab, ")", "/" or ",".
    int32_t a = 0, b = 0;
    EXPECT_EQ(read_internal("\t1 \n\n 2\t", kStatus, {for_int_item(&a), for_int_item(&b)}), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(read_internal("1\n2", kStatus, {for_int_item(&a), for_int_item(&b)}), kListSyntax);
    EXPECT_EQ(read_internal("\r5", kStatus, {for_int_item(&a)}), kListSyntax);
    char x[4], y[4];
    EXPECT_EQ(read_internal("ab\ncd", kStatus, {for_text_item(x, 4), for_text_item(y, 4)}), 0);
    EXPECT_EQ(std::string(x, 4), "ab  ");
    EXPECT_EQ(std::string(y, 4), "cd  ");
}

TEST(LisReadInternal, SeparatorsAndNullValues) {
    struct Case {
        const char *text;
        int status;
        int32_t v[3];
    };
    const int32_t o = kOldInt;
    const Case cases[] = {
        {"1 2 3", 0, {1, 2, 3}},
        {"1,2,3", 0, {1, 2, 3}},
        {"1 , 2 , 3", 0, {1, 2, 3}},
        {",2,3", 0, {o, 2, 3}},
        {"1,,3", 0, {1, o, 3}},
        {"1 , , 3", 0, {1, o, 3}},
        {",,3", 0, {o, o, 3}},
        {"1,\n,3", 0, {1, o, 3}},
        {"1 2 /", 0, {1, 2, o}},
        {"1/2 3", 0, {1, o, o}},
        {"2*7", kEnd, {7, 7, o}},
        {"3*7 8", 0, {7, 7, 7}},
        {"2*7 8", 0, {7, 7, 8}},
        {"2*,5", 0, {o, o, 5}},
        {"2* 5", 0, {o, o, 5}},
        {"1,2*", 0, {1, o, o}},
        {"2*/ 5", 0, {o, o, o}},
        {"1, 2, x", kListSyntax, {1, 2, o}},
        {"1, 2.5, 1e99999", kInputConversion, {1, 2, o}},
        {"5", kEnd, {5, o, o}},
        {"5 ", kEnd, {5, o, o}},
    };
    for (const Case &c : cases) {
        int32_t v[3] = {o, o, o};
        EXPECT_EQ(read_internal(c.text, kStatus,
                                {for_int_item(&v[0]), for_int_item(&v[1]), for_int_item(&v[2])}),
                  c.status)
            << c.text;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(v[i], c.v[i]) << c.text << " item " << i;
    }
}

TEST(LisReadInternal, RepeatedCharacterValues) {
    char a[4], b[4], c[4];
    EXPECT_EQ(read_internal("3*ab", kStatus,
                            {for_text_item(a, 4), for_text_item(b, 4), for_text_item(c, 4)}),
              0);
    EXPECT_EQ(std::string(a, 4), "ab  ");
    EXPECT_EQ(std::string(c, 4), "ab  ");
    // After a count the value is text even when it looks like a number or a count.
    EXPECT_EQ(read_internal("2*12*", kStatus,
                            {for_text_item(a, 4), for_text_item(b, 4), for_text_item(c, 4)}),
              kEnd);
    EXPECT_EQ(std::string(b, 4), "12* ");
    EXPECT_EQ(read_internal("2*'x y' z", kStatus,
                            {for_text_item(a, 4), for_text_item(b, 4), for_text_item(c, 4)}),
              0);
    EXPECT_EQ(std::string(b, 4), "x y ");
    EXPECT_EQ(std::string(c, 4), "z   ");
    // Mixed items share one repeated value.
    int32_t i = 0;
    double d = 0.0;
    EXPECT_EQ(read_internal("2*4", kStatus, {for_int_item(&i), for_real_item(&d)}), 0);
    EXPECT_EQ(i, 4);
    EXPECT_EQ(d, 4.0);
}

TEST(LisReadInternal, CharacterValueForANumber) {
    int32_t i = kOldInt;
    double d = kOld;
    char c[4];
    // Without undelimited values a character item needs a delimited value.
    EXPECT_EQ(read_internal("abc", kCwErr | kCwEnd, {for_text_item(c, 4)}), kListSyntax);
    EXPECT_EQ(read_internal("'abc'", kCwErr | kCwEnd, {for_text_item(c, 4)}), 0);
    EXPECT_EQ(read_internal("'7' '8'", kStatus, {for_int_item(&i), for_real_item(&d)}),
              kInputConversion);
    EXPECT_EQ(i, kOldInt);
    EXPECT_EQ(d, kOld);
}

TEST(LisReadInternal, FailureEndsTheProcessWithoutHandling) {
    double v = 0.0;
    // The report names the internal unit and its file name.
    EXPECT_EXIT(read_internal("abc", kPlain, {for_real_item(&v)}),
                testing::ExitedWithCode(kListSyntax),
                "forrtl: severe \\(59\\): list-directed I/O syntax error, unit -5, file Internal "
                "List-Directed Read");
    EXPECT_EXIT(read_internal("1e400", kPlain, {for_real_item(&v)}),
                testing::ExitedWithCode(kInputConversion), "");
}

TEST(LisReadInternal, StatementsDoNotShareState) {
    // A repeat count, a slash or a pending comma never carries to the next READ.
    int32_t a = 0, b = kOldInt;
    EXPECT_EQ(read_internal("3*9", kStatus, {for_int_item(&a)}), 0);
    EXPECT_EQ(read_internal("4", kStatus, {for_int_item(&b)}), 0);
    EXPECT_EQ(b, 4);
    EXPECT_EQ(read_internal("/", kStatus, {for_int_item(&a)}), 0);
    EXPECT_EQ(read_internal("5", kStatus, {for_int_item(&b)}), 0);
    EXPECT_EQ(b, 5);
}

// ---------------------------------------------------------------------------
// Reads from a unit: unit 10 connected to a fixture file.
// ---------------------------------------------------------------------------
class LisReadUnit : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        int32_t argc = 0;
        for_rtl_init_(&argc, nullptr);
    }
    void SetUp() override { path_ = dir_.file("input.txt"); }
    void TearDown() override { close_unit(); }
    // Connects unit 10 to a fixture holding `content`.
    void open_unit(const std::string &content) {
        close_unit();
        FILE *f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        for_keyword kws[] = {{kKwFile, path_.c_str(), static_cast<int64_t>(path_.size())},
                             {kKwStatus, "old", 3}};
        for_stmt st{};
        ASSERT_EQ(for_open(&st, 10, 0, kws, 2), 0);
        open_ = true;
    }
    void close_unit() {
        if (!open_) return;
        for_stmt st{};
        for_close(&st, 10, 0, nullptr, 0);
        open_ = false;
    }
    int read(uint64_t cw, std::vector<for_desc> items) {
        items.push_back(for_end_mark());
        for_stmt st{};
        return for_read_seq_lis(&st, 10, cw, items.data());
    }
    LUB *unit10() { return for__lub_table[10 + 6].lub; }

    testsupport::TempDir dir_{"tarvex-lis-read"};
    std::string path_;
    bool open_ = false;
};

TEST_F(LisReadUnit, RealForms) {
    for (const RealCase &c : kRealCases) {
        open_unit(std::string(c.text) + "\n");
        double v = kOld;
        const int status = read(kStatus, {for_real_item(&v)});
        expect_real(c, status, v);
    }
}

TEST_F(LisReadUnit, BlankLinesBeforeTheValue) {
    open_unit("\n   \n\t\n\r\n  0.5\n");
    double v = 0.0;
    EXPECT_EQ(read(kStatus, {for_real_item(&v)}), 0);
    EXPECT_EQ(v, 0.5);
}

TEST_F(LisReadUnit, EndOfFile) {
    open_unit("\n  \n");
    double v = kOld;
    EXPECT_EQ(read(kStatus, {for_real_item(&v)}), kEnd);
    EXPECT_EQ(v, kOld);
    // A READ with no items still needs its one record.
    EXPECT_EQ(read(kStatus, {}), kEnd);
    open_unit("");
    EXPECT_EXIT(read(kPlain, {for_real_item(&v)}), testing::ExitedWithCode(kEndOfFileDuringRead),
                "");
    EXPECT_EXIT(read(kPlain, {}), testing::ExitedWithCode(kEndOfFileDuringRead), "");
}

TEST_F(LisReadUnit, EveryReadStartsANewRecord) {
    open_unit("1 2\n3\n");
    int32_t a = 0;
    EXPECT_EQ(read(kStatus, {for_int_item(&a)}), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(read(kStatus, {for_int_item(&a)}), 0);
    EXPECT_EQ(a, 3);
}

TEST_F(LisReadUnit, ItemlessReadConsumesOneRecord) {
    open_unit("some text, 5 6\n\n7\n8\n");
    int32_t a = 0;
    EXPECT_EQ(read(kStatus, {}), 0); // a record full of text
    EXPECT_EQ(read(kStatus, {}), 0); // an empty record
    EXPECT_EQ(read(kStatus, {for_int_item(&a)}), 0);
    EXPECT_EQ(a, 7);
}

TEST_F(LisReadUnit, ValuesAcrossRecords) {
    struct Case {
        const char *text;
        int32_t v[3];
    };
    const int32_t o = kOldInt;
    const Case cases[] = {
        {"1\n2\n3\n", {1, 2, 3}},
        {"1\n,2\n,3\n", {1, 2, 3}}, // a leading comma ends the earlier
                                    // record's value
        {"1,\n2,\n3\n", {1, 2, 3}}, // so does a trailing one
        {"1,\n,2\n3\n", {1, o, 2}}, // both: a null value between
        {"1 ,\n,\n3\n", {1, o, 3}},
        {",\n2\n3\n", {o, 2, 3}},
        {"\n\n1\n\n2 3\n", {1, 2, 3}},
        {"1 /\n2 3\n", {1, o, o}},
    };
    for (const Case &c : cases) {
        open_unit(c.text);
        int32_t v[3] = {o, o, o};
        EXPECT_EQ(read(kStatus, {for_int_item(&v[0]), for_int_item(&v[1]), for_int_item(&v[2])}), 0)
            << c.text;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(v[i], c.v[i]) << c.text << " item " << i;
    }
}

TEST_F(LisReadUnit, CharacterValuesAcrossRecords) {
    char a[8], b[8];
    open_unit("'ab\ncd' x\n");
    EXPECT_EQ(read(kStatus, {for_text_item(a, 8), for_text_item(b, 8)}), 0);
    EXPECT_EQ(std::string(a, 8), "abcd    ");
    EXPECT_EQ(std::string(b, 8), "x       ");
    // An undelimited value ends with its record.
    open_unit("ab\ncd\n");
    EXPECT_EQ(read(kStatus, {for_text_item(a, 8), for_text_item(b, 8)}), 0);
    EXPECT_EQ(std::string(a, 8), "ab      ");
    EXPECT_EQ(std::string(b, 8), "cd      ");
    // End of file inside a delimited value is a syntax error, not end of file.
    open_unit("'ab\ncd\n");
    EXPECT_EQ(read(kStatus, {for_text_item(a, 8)}), kListSyntax);
}

TEST_F(LisReadUnit, ComplexAcrossRecords) {
    open_unit("(\n0.75, 2)\n");
    double v = 0.0;
    EXPECT_EQ(read(kStatus, {for_real_item(&v)}), 0);
    EXPECT_EQ(v, 0.75);
}

TEST_F(LisReadUnit, NaNWordEndsAfterItsParenthesis) {
    open_unit("nan(1)x\n");
    double v = 0.0;
    EXPECT_EQ(read(kStatus, {for_real_item(&v)}), 0);
    EXPECT_TRUE(std::isnan(v));
}

TEST_F(LisReadUnit, ItemsInFurtherCalls) {
    open_unit("1 2*3\n");
    int32_t a = 0, b = 0, c = 0;
    for_stmt st{};
    for_desc first[] = {for_int_item(&a), for_more_mark()};
    ASSERT_EQ(for_read_seq_lis(&st, 10, kStatus, first), 0);
    for_desc second[] = {for_int_item(&b), for_more_mark()};
    ASSERT_EQ(for_read_seq_lis_xmit(&st, second), 0);
    for_desc third[] = {for_int_item(&c), for_end_mark()};
    ASSERT_EQ(for_read_seq_lis_xmit(&st, third), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 3);
    EXPECT_EQ(c, 3);
}

TEST_F(LisReadUnit, UnitKindsRefused) {
    open_unit("1\n");
    int32_t a = 0;
    unit10()->flags.direct = 1;
    EXPECT_EQ(read(kStatus, {for_int_item(&a)}), kSequentialToDirect);
    unit10()->flags.direct = 0;
    unit10()->flags.keyed = 1;
    EXPECT_EQ(read(kStatus, {for_int_item(&a)}), kDirectToKeyed);
    unit10()->flags.keyed = 0;
    unit10()->flags.formatted = 0;
    unit10()->flags.unformatted = 1;
    EXPECT_EQ(read(kStatus, {for_int_item(&a)}), kFormattedToUnformatted);
    unit10()->flags.unformatted = 0;
    unit10()->flags.formatted = 1;
    EXPECT_EQ(read(kStatus, {for_int_item(&a)}), 0);
    EXPECT_EQ(a, 1);
}

TEST_F(LisReadUnit, HeldOutputIsWrittenBeforeTheRead) {
    // A buffered unit holds the record of a WRITE; a READ on the unit sends it
    // to the file first.
    open_unit("");
    close_unit();
    setenv("FORT_BUFFERED", "yes", 1);
    for_keyword kws[] = {{kKwFile, path_.c_str(), static_cast<int64_t>(path_.size())},
                         {kKwStatus, "replace", 7}};
    for_stmt st{};
    ASSERT_EQ(for_open(&st, 10, 0, kws, 2), 0);
    unsetenv("FORT_BUFFERED");
    open_ = true;
    const std::string text = "held";
    for_desc w[] = {for_text_item(const_cast<char *>(text.data()), 4), for_end_mark()};
    for_stmt ws{};
    ASSERT_EQ(for_write_seq_lis(&ws, 10, kCwCvtTol, w), 0);
    ASSERT_TRUE(unit10()->flags.output_held);
    auto file_text = [&] {
        std::string out;
        FILE *f = std::fopen(path_.c_str(), "rb");
        for (int c; f && (c = std::fgetc(f)) != EOF;)
            out.push_back(static_cast<char>(c));
        if (f) std::fclose(f);
        return out;
    };
    EXPECT_EQ(file_text(), "");
    EXPECT_EQ(read(kStatus, {}), kEnd); // nothing after the written record
    EXPECT_EQ(file_text(), " held\n");
}

TEST_F(LisReadUnit, RecordsAreCounted) {
    open_unit("\n\n5\n");
    const int64_t before = unit10()->record_number;
    int32_t a = 0;
    EXPECT_EQ(read(kStatus, {for_int_item(&a)}), 0);
    EXPECT_EQ(unit10()->record_number, before + 3);
}

} // namespace
