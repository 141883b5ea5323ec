// Text functions of the tool: trimmed length and trimmed copy, against a
// character-by-character reference over every length and blank position.
#include <gtest/gtest.h>

#include <cstring>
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

} // namespace
