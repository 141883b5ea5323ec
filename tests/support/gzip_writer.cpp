// Stored-block gzip members, and gzip(1) when the machine has it.
#include "support/gzip_writer.h"

#include <cstdlib>
#include <stdexcept>

#include "support/file_io.h"
#include "support/temp_dir.h"

namespace testsupport {

namespace {

// Low byte first, as gzip stores its numbers: 0x1234 in 2 bytes comes out as 34 12.
void put_le(std::string &s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xff);
}

} // namespace

uint32_t crc32_of(const std::string &data) {
    uint32_t crc = 0xffffffffu;
    for (const char c : data) {
        crc ^= static_cast<unsigned char>(c);
        // The subtraction turns the low bit into a mask of all ones or all zeros, so the
        // polynomial is mixed in only when a 1 is shifted out.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string gzip_stored(const std::string &text, size_t block) {
    if (block == 0 || block > 65535) throw std::invalid_argument("stored block size");
    // Header: signature, method 8, no flags, no time, no extra flags, OS unknown.
    std::string s = {'\x1f', '\x8b', '\x08', 0, 0, 0, 0, 0, 0, '\xff'};
    size_t at = 0;
    // The test comes last so that empty text still gets one block, of length 0 and marked final.
    // With `block` 4, ten bytes become blocks of 4, 4 and 2.
    do {
        const size_t n = text.size() - at < block ? text.size() - at : block;
        const bool last = at + n == text.size();
        s += static_cast<char>(last ? 1 : 0); // BFINAL, BTYPE 00
        put_le(s, static_cast<uint32_t>(n), 2);
        put_le(s, static_cast<uint32_t>(~n & 0xffff), 2);
        s.append(text, at, n);
        at += n;
    } while (at < text.size());
    put_le(s, crc32_of(text), 4);
    put_le(s, static_cast<uint32_t>(text.size()), 4);
    return s;
}

std::string gzip_by_tool(const std::string &text, int level) {
    if (system("gzip --version >/dev/null 2>&1") != 0) return "";
    TempDir d("tarvex-gz");
    d.write("t", text);
    // -n keeps the file name and time out of the header; gzip itself replaces t with t.gz.
    const std::string cmd = "gzip -n -" + std::to_string(level) + " '" + d.file("t") + "'";
    if (system(cmd.c_str()) != 0) return "";
    return d.read("t.gz");
}

} // namespace testsupport
