// Text functions of the tool: search, trimmed length and trimmed copy, against
// character-by-character references.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "recio/recio.h"

namespace {

int64_t reference_len_trim(const std::string &s) {
    int64_t n = static_cast<int64_t>(s.size());
    while (n > 0 && s[static_cast<size_t>(n) - 1] == ' ')
        --n;
    return n;
}

// Only the blank (32) is trimmed: tabs, NULs and bytes above 127 stay, at any
// distance from the end, in texts of every length up to beyond a few words.
TEST(Text, LenTrimRemovesTrailingBlanksOnly) {
    const char kKept[] = {'x', '\t', '\0', static_cast<char>(0xA0), '!'};
    for (size_t len = 0; len <= 40; ++len) {
        for (size_t last = 0; last <= len; ++last) { // characters before the blanks
            for (char k : kKept) {
                std::string s(len, ' ');
                for (size_t i = 0; i < last; i += 3)
                    s[i] = 'a';
                if (last > 0) s[last - 1] = k;
                const int64_t want = reference_len_trim(s);
                EXPECT_EQ(for_len_trim(s.data(), static_cast<int64_t>(len)), want)
                    << "length " << len << ", last kept " << last;
                char out[48];
                std::memset(out, '#', sizeof out);
                EXPECT_EQ(for_trim(out, s.data(), static_cast<int64_t>(len)), want);
                EXPECT_EQ(std::memcmp(out, s.data(), static_cast<size_t>(want)), 0);
                EXPECT_EQ(out[want], '#') << "nothing written after the trimmed text";
            }
        }
    }
    EXPECT_EQ(for_len_trim("abc", -1), 0);
}

// The position of the first occurrence, 1-based, or 0; an empty pattern is
// found at 1 in any text.
int64_t reference_index(const std::string &s, const std::string &sub) {
    const size_t at = s.find(sub);
    return at == std::string::npos ? 0 : static_cast<int64_t>(at) + 1;
}

// The text and the pattern are copied into heap blocks of exactly their size,
// so a read past either end shows under AddressSanitizer.
int64_t index_exact(const std::string &s, const std::string &sub) {
    std::unique_ptr<char[]> t(new char[s.size() + 1]), p(new char[sub.size() + 1]);
    std::memcpy(t.get(), s.data(), s.size());
    std::memcpy(p.get(), sub.data(), sub.size());
    return for_index(t.get(), static_cast<int64_t>(s.size()), p.get(),
                     static_cast<int64_t>(sub.size()));
}

TEST(Text, IndexFixedCases) {
    const std::string line =
        " Excited State   1:      Singlet-A      4.2201 eV" + std::string(151, ' ');
    struct Case {
        std::string s, sub;
    } cases[] = {
        {line, " Excited State"},
        {line, "Singlet"},
        {line, " Excitation energies"},
        {line, std::string(151, ' ')}, // the padding itself, at its start
        {line, std::string(152, ' ')}, // one blank longer than any run
        {line, line},                  // the whole text
        {line, line + " "},            // longer than the text
        {line, ""},
        {"", ""},
        {"", "a"},
        {"aaab", "aab"}, // overlapping near-matches
        {"abababac", "ababac"},
        {"xyz", "z"},
        {"xyz", "x"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(index_exact(c.s, c.sub), reference_index(c.s, c.sub))
            << "text «" << c.s << "» pattern «" << c.sub << "»";
    EXPECT_EQ(for_index("abc", -1, "", 0), 0) << "no text at all";
    EXPECT_EQ(for_index("abc", 3, "abc", -1), 1) << "a negative pattern length is empty";
}

// Random texts and patterns over a small alphabet (blanks and a few letters,
// so near-matches and overlaps abound), patterns cut from the text at random
// places (the very start and end included) or made up, lengths up to past
// the vector width twice over.
TEST(Text, IndexMatchesAPlainSearch) {
    std::mt19937_64 rng(2026);
    const char kAlphabet[] = {' ', ' ', ' ', 'E', 'x', 'e', 'S'};
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    for (int round = 0; round < 200000; ++round) {
        std::string s(pick(70), ' ');
        for (char &ch : s)
            ch = kAlphabet[pick(sizeof kAlphabet)];
        std::string sub;
        if (!s.empty() && pick(3) != 0) {
            const size_t from = pick(3) == 0 ? (pick(2) == 0 ? 0 : s.size() - 1) : pick(s.size());
            sub = s.substr(from, pick(s.size() - from + 1));
            if (!sub.empty() && pick(4) == 0)
                sub[pick(sub.size())] = kAlphabet[pick(sizeof kAlphabet)];
        } else {
            sub.resize(pick(40));
            for (char &ch : sub)
                ch = kAlphabet[pick(sizeof kAlphabet)];
        }
        ASSERT_EQ(index_exact(s, sub), reference_index(s, sub))
            << "text «" << s << "» pattern «" << sub << "»";
    }
}

} // namespace
