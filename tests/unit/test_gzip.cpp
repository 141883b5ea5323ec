// The gzip decoder against zlib: zlib's streams of every level and strategy
// decoded whole and in pieces, and hand-made streams for what zlib never
// writes (the farthest distance, each kind of damage) read alike by both.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "recio/gzip/for_gzip.h"
#include "support/zlib_ref.h"

namespace {

using testsupport::kZlibGzip;
using testsupport::kZlibRaw;
using testsupport::zlib_compress;
using testsupport::zlib_inflate;

struct Decoded {
    int result; // the first error, or for__gz_finish's verdict
    std::string out;
    size_t used = 0; // input bytes the decoder reported as used
};

// Decodes `stream` feeding in_chunk bytes at a time with out_room bytes of
// output room per call, then drains the held-back output and finishes.
Decoded decode(const std::string &stream, size_t in_chunk = SIZE_MAX, size_t out_room = 65536,
               bool raw = false) {
    auto z = std::make_unique<for_gz_state>();
    raw ? for__gz_init_raw(z.get()) : for__gz_init(z.get());
    Decoded d{kGzOk, {}};
    std::vector<uint8_t> out(out_room);
    const auto *p = reinterpret_cast<const uint8_t *>(stream.data());
    size_t pos = 0;
    for (int idle = 0; idle < 3;) {
        const size_t n = std::min(in_chunk, stream.size() - pos);
        size_t used = 0, made = 0;
        const int rc = for__gz_decode(z.get(), p + pos, n, &used, out.data(), out_room, &made);
        EXPECT_LE(used, n);
        EXPECT_LE(made, out_room);
        d.out.append(reinterpret_cast<const char *>(out.data()), made);
        pos += used;
        d.used = pos;
        if (rc != kGzOk) {
            d.result = rc;
            EXPECT_EQ(for__gz_finish(z.get()), rc);
            size_t u2 = 0, m2 = 0; // an error is final
            EXPECT_EQ(for__gz_decode(z.get(), p, stream.size(), &u2, out.data(), out_room, &m2),
                      rc);
            EXPECT_EQ(m2, 0u);
            return d;
        }
        idle = (used == 0 && made == 0) ? idle + 1 : 0;
    }
    d.result = for__gz_finish(z.get());
    return d;
}

Decoded decode_raw(const std::string &stream) {
    return decode(stream, SIZE_MAX, 65536, true);
}

// Text shaped like the tool's input, so that every kind of match occurs.
std::string text(size_t size, unsigned seed) {
    // The standard fixes the sequence of mt19937 for a given seed, and no distribution object is
    // used, so a seed gives the same text on every platform.
    std::mt19937 rng(seed);
    std::string s;
    static const char *const kLines[] = {
        " SCF Done:  E(RB3LYP) =  -1234.56789012     A.U. after   14 cycles\n",
        " Excited State   1:      Singlet-A      3.4521 eV  359.15 nm  f=0.0123\n",
        "      57 -> 60        -0.12345\n",
        " ---------------------------------------------------------------------\n",
        "    1          6           0        1.234567   -0.123456    2.345678\n"};
    while (s.size() < size) {
        s += kLines[rng() % 5];
        // About one line in three is followed by a random number, which breaks up the repeats and
        // varies the match lengths and distances.
        if (rng() % 3 == 0) s += std::to_string(rng()) + "\n";
    }
    // Cuts the last line wherever the wanted size falls, so the result is exactly `size` bytes;
    // size 0 gives an empty string.
    s.resize(size);
    return s;
}

std::string random_bytes(size_t size, unsigned seed) {
    // Each byte is the low eight bits of one generator value. Such data has hardly any repeats, so
    // it yields literals and stored blocks rather than matches.
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char &c : s)
        c = static_cast<char>(rng());
    return s;
}

// A DEFLATE bit stream written by hand: bits go in from the lowest, Huffman
// codes with their first bit first.
struct BitWriter {
    std::string bytes;
    // Bits not yet written out, the oldest in the lowest place. Between calls n is at most 7, so
    // even a 32-bit put fits into the 64 bits.
    uint64_t acc = 0;
    unsigned n = 0;

    // Places v above the pending bits and moves out each full byte. v must have no bits set beyond
    // `bits`, since it is not masked and would spill into the next field. Example: put(1, 1) then
    // put(1, 2) leaves acc = 3 and n = 3, the start of a final fixed block.
    void put(uint32_t v, unsigned bits) {
        acc |= uint64_t{v} << n;
        n += bits;
        while (n >= 8) {
            bytes += static_cast<char>(acc & 0xff);
            acc >>= 8;
            n -= 8;
        }
    }
    // Reverses the code before handing it to put, which writes the lowest bit first, so that the
    // code's top bit comes out first. Example: the 8-bit code 0x30 (00110000) is put as 0x0c
    // (00001100).
    void code(uint32_t c, unsigned bits) {
        uint32_t r = 0;
        for (unsigned i = 0; i < bits; ++i)
            r |= ((c >> i) & 1u) << (bits - 1 - i);
        put(r, bits);
    }
    // A fixed-code literal/length symbol.
    void fixed_symbol(unsigned s) {
        // Each range continues from its own first code: 'a' (97) becomes 0x30 + 97 = 0x91 in 8
        // bits, the end of block (256) becomes 0 in 7 bits. Symbol 286 gets a code too, 0xc6,
        // which DamagedStreams uses although no valid stream contains it.
        if (s < 144)
            code(0x30 + s, 8);
        else if (s < 256)
            code(0x190 + s - 144, 9);
        else if (s < 280)
            code(s - 256, 7);
        else
            code(0xc0 + s - 280, 8);
    }
    void fixed_text(const std::string &lits) {
        // The cast in the loop keeps bytes from 0x80 up in the range 128 to 255. With a signed
        // char they would otherwise turn into huge symbol numbers and take the last branch of
        // fixed_symbol.
        for (char c : lits)
            fixed_symbol(static_cast<unsigned char>(c));
    }
    // Writes a length symbol, its extra bits, a distance code and its extra bits, in that order.
    // len must be 3 to 258 and dist 1 to 32768: both searches go downwards and rely on meeting a
    // base that is not above the value.
    void fixed_match(unsigned len, unsigned dist) {
        static const unsigned lbase[] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                         15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                         67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const unsigned lext[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        // Searching from the top finds the largest base not above len. Length 20 stops at base 19,
        // index 12: symbol 269 with 1 in two extra bits. Length 258 takes the last entry, which
        // has no extra bits, and not 227 + 31.
        unsigned i = 28;
        while (lbase[i] > len)
            --i;
        fixed_symbol(257 + i);
        put(len - lbase[i], lext[i]);
        // Computes the distance bases instead of listing them. Distance 11: code 7 has base 13,
        // too large; code 6 has 2 extra bits and base 2 << 2 | 1 = 9, so the extra value is 2.
        // Distance 32768 takes code 29, base 24577, with 8191 in 13 bits.
        for (unsigned d = 29;; --d) {
            const unsigned ext = d < 4 ? 0 : d / 2 - 1;
            const unsigned base = d < 4 ? d + 1 : (2u + (d & 1)) << ext | 1u;
            if (base <= dist) {
                code(d, 5);
                // Extra bits are a plain number, lowest bit first, so they go through put and not
                // through code, which would reverse them.
                put(dist - base, ext);
                break;
            }
        }
    }
    std::string done() {
        // Fills the last byte with zero bits. At most 7 bits are ever pending here, so put writes
        // exactly one byte and leaves n at 0.
        if (n > 0) put(0, 8 - n);
        return bytes;
    }
};

std::string gzip_header(uint8_t flags = 0) {
    // Ten bytes: signature, method 8, flags at index 3, then six zeros for time, extra flags and
    // system. DamagedStreams changes indexes 2 and 3 of this layout.
    return std::string("\x1f\x8b\x08", 3) + static_cast<char>(flags) + std::string(6, '\0');
}

std::string le32(uint32_t v) {
    std::string s;
    // Shifting puts the lowest byte first whatever the byte order of the host.
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

std::string gzip_member(const std::string &deflate, const std::string &data) {
    // The trailer is the last eight bytes: the CRC at size - 8 and the length at size - 4, both of
    // the uncompressed data. Streams that fail inside their blocks can pass empty data, as their
    // trailer is never reached.
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size())));
    return gzip_header() + deflate + le32(crc) + le32(static_cast<uint32_t>(data.size()));
}

// A fixed block of the given literals, then the stream's end.
std::string fixed_literals(const std::string &lits, bool final_block = true) {
    BitWriter w;
    // One bit for the last-block flag, then two bits for the type, 1 meaning fixed codes. Symbol
    // 256 below ends the block.
    w.put(final_block ? 1 : 0, 1);
    w.put(1, 2);
    w.fixed_text(lits);
    w.fixed_symbol(256);
    return w.done();
}

// ---------------------------------------------------------------------------
// zlib's streams.
// ---------------------------------------------------------------------------

TEST(GzipDecode, EveryLevelAndStrategy) {
    // The runs are longer than the 32768 bytes a match can reach back, and their matches overlap
    // the bytes they are producing. The empty input still makes a full header, block and trailer.
    const std::vector<std::pair<const char *, std::string>> inputs = {
        {"empty", ""},
        {"one byte", "x"},
        {"text", text(300000, 1)},
        {"random", random_bytes(100000, 2)},
        {"runs", std::string(70000, 'a') + std::string(3, 'b') + std::string(70000, 'a')},
    };
    const std::pair<const char *, int> strategies[] = {{"default", Z_DEFAULT_STRATEGY},
                                                       {"filtered", Z_FILTERED},
                                                       {"huffman-only", Z_HUFFMAN_ONLY},
                                                       {"rle", Z_RLE},
                                                       {"fixed", Z_FIXED}};
    for (const auto &[name, data] : inputs)
        for (int level = 0; level <= 9; ++level)
            for (const auto &[sname, strategy] : strategies) {
                SCOPED_TRACE(std::string(name) + ", level " + std::to_string(level) + ", " + sname);
                const Decoded d = decode(zlib_compress(data, level, strategy));
                EXPECT_EQ(d.result, kGzOk);
                // Compared as a bool, so that a failure does not print hundreds of thousands of
                // bytes; the trace names the case.
                EXPECT_TRUE(d.out == data);
                // The same data as bare DEFLATE, without header and trailer, goes through the
                // other way of setting up the state.
                const Decoded r = decode_raw(zlib_compress(data, level, strategy, kZlibRaw));
                EXPECT_EQ(r.result, kGzOk);
                EXPECT_TRUE(r.out == data);
            }
}

// A stream of stored, fixed and dynamic blocks, cut at every byte into two
// pieces, and given a byte at a time with a byte of room.
TEST(GzipDecode, AnySplitOfInputAndRoom) {
    const std::string a = text(3000, 3), b = random_bytes(700, 4), c = text(2000, 5);
    std::string mixed;
    {
        // The zeroed struct leaves the allocator pointers null, which makes zlib use its own. The
        // 20000 bytes of room below far exceed the 5700 bytes of input, so deflate never stops for
        // lack of space.
        z_stream s{};
        ASSERT_EQ(deflateInit2(&s, 6, Z_DEFLATED, kZlibGzip, 8, Z_DEFAULT_STRATEGY), Z_OK);
        std::string out(20000, '\0');
        s.next_out = reinterpret_cast<Bytef *>(out.data());
        s.avail_out = static_cast<uInt>(out.size());
        // Feeds one part and leaves the output pointer where deflate put it, so the parts follow
        // each other in one member. The const_cast is needed because next_in may be declared
        // non-const; deflate only reads through it.
        auto feed = [&](const std::string &part, int flush) {
            s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(part.data()));
            s.avail_in = static_cast<uInt>(part.size());
            ASSERT_NE(deflate(&s, flush), Z_STREAM_ERROR);
        };
        feed(a, Z_FULL_FLUSH); // a dynamic block, then an empty stored one
        // The full flush before has written out all pending input, so the new level applies from
        // the next part on and the block kinds do not mix.
        deflateParams(&s, 0, Z_DEFAULT_STRATEGY);
        feed(b, Z_FULL_FLUSH); // stored
        deflateParams(&s, 6, Z_FIXED);
        feed(c, Z_FINISH); // fixed
        out.resize(s.total_out);
        deflateEnd(&s);
        mixed = out;
    }
    const std::string data = a + b + c;
    // Three members in a row, the middle one with no data, so the cuts below also fall in headers,
    // in trailers and between members.
    const std::string stream = mixed + zlib_compress("", 6) + zlib_compress(c, 9);
    const std::string want = data + c;
    // zlib must read the stream first; a failure further down then lies with the decoder and not
    // with the way the stream was built.
    ASSERT_EQ(zlib_inflate(stream).out, want);
    // The cuts 0 and stream.size() are included, so one of the two pieces may be empty.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        auto z = std::make_unique<for_gz_state>();
        for__gz_init(z.get());
        std::string got;
        // More room than the whole output needs, so only the split of the input is under test
        // here.
        std::vector<uint8_t> out(want.size() + 1);
        const auto *p = reinterpret_cast<const uint8_t *>(stream.data());
        size_t used = 0, made = 0;
        ASSERT_EQ(for__gz_decode(z.get(), p, cut, &used, out.data(), out.size(), &made), kGzOk);
        // The second call starts at p + cut, so bytes left unread by the first would be lost.
        ASSERT_EQ(used, cut);
        got.append(reinterpret_cast<char *>(out.data()), made);
        ASSERT_EQ(for__gz_decode(z.get(), p + cut, stream.size() - cut, &used, out.data(),
                                 out.size(), &made),
                  kGzOk);
        got.append(reinterpret_cast<char *>(out.data()), made);
        ASSERT_EQ(for__gz_finish(z.get()), kGzOk) << "cut at " << cut;
        ASSERT_TRUE(got == want) << "cut at " << cut;
    }
    const Decoded d = decode(stream, 1, 1);
    EXPECT_EQ(d.result, kGzOk);
    EXPECT_TRUE(d.out == want);
    // Room below the longest match (7), exactly the longest match (258) and well above it (4096):
    // a match must be able to stop at the end of the room and go on in the next call.
    for (size_t room : {size_t{7}, size_t{258}, size_t{4096}}) {
        const Decoded e = decode(stream, 5, room);
        EXPECT_EQ(e.result, kGzOk);
        EXPECT_TRUE(e.out == want);
    }
}

// Long members in large and small pieces: the buffer slides many times
// while matches reach back across it.
TEST(GzipDecode, LongMembersInPieces) {
    // 2200000 bytes per member, with a stretch in the middle that hardly compresses. With 1 << 20
    // bytes of room the two members need at least five calls even when all input is offered at
    // once.
    const std::string data = text(1500000, 6) + random_bytes(200000, 7) + text(500000, 8);
    const std::string stream = zlib_compress(data, 9) + zlib_compress(data, 1);
    for (auto [in_chunk, room] : {std::pair<size_t, size_t>{SIZE_MAX, 1 << 20},
                                  {8192, 8192},
                                  {65536, 65536},
                                  {1000, 100000},
                                  {100000, 333}}) {
        SCOPED_TRACE(std::to_string(in_chunk) + " in, " + std::to_string(room) + " out");
        const Decoded d = decode(stream, in_chunk, room);
        EXPECT_EQ(d.result, kGzOk);
        EXPECT_TRUE(d.out == data + data);
    }
}

TEST(GzipDecode, HeaderFields) {
    const std::string data = text(5000, 9);
    // 300 is 0x012c, so both bytes of the extra field's length count; reading only the low byte
    // would give 44.
    std::string extra(300, 'e');
    std::string name = "job 1.log", comment = "run of the 24th";
    gz_header h{};
    h.text = 1;
    h.extra = reinterpret_cast<Bytef *>(extra.data());
    h.extra_len = static_cast<uInt>(extra.size());
    // zlib reads name and comment up to their NUL, which std::string keeps after its data. The
    // strings must live until zlib_compress has returned.
    h.name = reinterpret_cast<Bytef *>(name.data());
    h.comment = reinterpret_cast<Bytef *>(comment.data());
    h.hcrc = 1;
    const std::string stream = zlib_compress(data, 6, Z_DEFAULT_STRATEGY, kZlibGzip, &h);
    ASSERT_EQ(static_cast<uint8_t>(stream[3]), 0x1f); // FTEXT FHCRC FEXTRA FNAME FCOMMENT
    // Pieces of one and three bytes cut the fields of several bytes and the texts, so the header's
    // progress must survive between calls.
    for (size_t chunk : {SIZE_MAX, size_t{1}, size_t{3}}) {
        const Decoded d = decode(stream, chunk);
        EXPECT_EQ(d.result, kGzOk);
        EXPECT_TRUE(d.out == data);
    }
    // The header CRC covers every header byte: a changed name byte is found.
    const size_t at = stream.find("job");
    ASSERT_NE(at, std::string::npos);
    std::string bad = stream;
    // The name keeps its length and its end, so nothing but the header CRC can reveal the change.
    bad[at] = 'J';
    EXPECT_EQ(decode(bad).result, kGzBadHeader);
    EXPECT_FALSE(zlib_inflate(bad).ok);
}

TEST(GzipDecode, MembersPaddingAndTrailingBytes) {
    const std::string a = text(4000, 10), b = "second member\n";
    const std::string ga = zlib_compress(a, 6), gb = zlib_compress(b, 1);
    const std::string zeros(1000, '\0');
    struct Case {
        const char *name;
        std::string stream;
        int result;
        std::string out;
    };
    // What follows a member decides the result: zeros are skipped, bytes that cannot begin a
    // member are trailing data, and 1f 8b alone could still begin one, so it counts as cut short.
    // In every case the data of the complete members is still given.
    const Case cases[] = {
        {"two members", ga + gb, kGzOk, a + b},
        {"zero padding", ga + zeros, kGzOk, a},
        {"a member after padding", ga + zeros + gb, kGzOk, a + b},
        {"trailing garbage", ga + "garbage", kGzTrailingData, a},
        {"a zero then garbage", ga + std::string(1, '\0') + "x", kGzTrailingData, a},
        {"a wrong method after a member", ga + "\x1f\x8b\x07", kGzTrailingData, a},
        {"a partial signature at the end", ga + "\x1f\x8b", kGzCutShort, a},
        {"empty input", "", kGzCutShort, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A byte at a time, the decision about the bytes after a member has to be made across
        // several calls.
        for (size_t chunk : {SIZE_MAX, size_t{1}}) {
            const Decoded d = decode(c.stream, chunk);
            EXPECT_EQ(d.result, c.result);
            EXPECT_TRUE(d.out == c.out);
        }
        // Only acceptance is compared with zlib; the particular error code is checked against the
        // table alone.
        EXPECT_EQ(zlib_inflate(c.stream).ok, c.result == kGzOk);
    }
}

// ---------------------------------------------------------------------------
// Hand-made streams.
// ---------------------------------------------------------------------------

// The farthest a match reaches (32768 back) and a stored block of the most
// bytes a block holds; zlib writes neither.
TEST(GzipDecode, FarthestDistanceAndLongestStoredBlock) {
    // Exactly 32768 literals, so the first match reaches back to the very first byte.
    const std::string lits = random_bytes(32768, 11);
    BitWriter w;
    w.put(1, 1);
    w.put(1, 2);
    w.fixed_text(lits);
    w.fixed_match(258, 32768);
    // After the 258 copied bytes the position is 33026, and 32768 back from there is offset 258;
    // hence substr(258, 3) in the expected data.
    w.fixed_match(3, 32768);
    w.fixed_symbol(256);
    const std::string data = lits + lits.substr(0, 258) + lits.substr(258, 3);
    const std::string far = w.done();
    EXPECT_TRUE(decode_raw(far).out == data);
    EXPECT_TRUE(zlib_inflate(far, kZlibRaw).out == data);
    for (size_t chunk : {SIZE_MAX, size_t{7}}) {
        const Decoded d = decode(gzip_member(far, data), chunk, 1000);
        EXPECT_EQ(d.result, kGzOk);
        EXPECT_TRUE(d.out == data);
    }

    const std::string block = random_bytes(65535, 12);
    // Each block starts with a byte for flag and type (0, then 1 for the last), the length ffff
    // and its complement 0000. The explicit length 5 keeps the NUL bytes, where a plain literal
    // would end early.
    const std::string stored = std::string("\x00\xff\xff\x00\x00", 5) + block +
                               std::string("\x01\xff\xff\x00\x00", 5) + block;
    // With 8192 bytes of room a block of 65535 bytes takes at least eight calls, so the count of
    // bytes left in it must carry over.
    for (size_t chunk : {SIZE_MAX, size_t{4099}}) {
        const Decoded d = decode(gzip_member(stored, block + block), chunk, 8192);
        EXPECT_EQ(d.result, kGzOk);
        EXPECT_TRUE(d.out == block + block);
    }
    EXPECT_TRUE(zlib_inflate(stored, kZlibRaw).ok);
}

// Each kind of damage, in a stream zlib refuses too. The bytes decoded
// before the damage are given before the error.
TEST(GzipDecode, DamagedStreams) {
    const std::string abc = "abcdefghij";
    BitWriter too_far;
    too_far.put(1, 1);
    too_far.put(1, 2);
    too_far.fixed_text(abc);
    // Only ten bytes have been produced, so distance 11 points one byte before the start of the
    // data.
    too_far.fixed_match(3, 11);

    BitWriter lit286, dist30;
    for (BitWriter *w : {&lit286, &dist30}) {
        w->put(1, 1);
        w->put(1, 2);
        w->fixed_text(abc);
    }
    lit286.fixed_symbol(286);
    // Symbol 257 is a valid match of length 3, so the decoder goes on to read a distance; the five
    // bits after it hold 30, one above the highest valid code 29.
    dist30.fixed_symbol(257);
    dist30.code(30, 5);

    // Dynamic headers: HLIT 30 (287 codes); a code-length code over-subscribed
    // (four codes of one bit); a repeat of the previous length with none.
    BitWriter hlit, oversub, repeat;
    hlit.put(1, 1);
    hlit.put(2, 2);
    // The field counts from 257: 30 + 257 = 287, one more than the 286 allowed.
    hlit.put(30, 5);
    hlit.put(0, 5);
    hlit.put(0, 4);
    oversub.put(1, 1);
    oversub.put(2, 2);
    oversub.put(0, 5);
    oversub.put(0, 5);
    oversub.put(0, 4);
    for (int i = 0; i < 4; ++i)
        oversub.put(1, 3);
    repeat.put(1, 1);
    repeat.put(2, 2);
    repeat.put(0, 5);
    repeat.put(0, 5);
    repeat.put(0, 4); // four lengths sent: for symbols 16, 17, 18, 0
    repeat.put(1, 3); // 16: one bit (code 1, after symbol 0's code 0)
    repeat.put(0, 3);
    repeat.put(0, 3);
    repeat.put(1, 3); // 0: one bit
    repeat.put(1, 1); // symbol 16 first
    // Two extra bits of 0 ask for three copies of the previous length, but this is the first
    // length of all.
    repeat.put(0, 2);

    // Every length zero (two runs of code 18), so no end-of-block code.
    BitWriter no_end;
    no_end.put(1, 1);
    no_end.put(2, 2);
    // Three zero fields in one put (5 + 5 + 4 bits): 257 literal/length codes, 1 distance code and
    // 4 code-length lengths. The two runs below must fill 257 + 1 = 258 lengths exactly: 138 +
    // 120.
    no_end.put(0, 14);
    no_end.put(0, 6); // 16 and 17 unused
    no_end.put(1, 3); // 18: one bit (code 1)
    no_end.put(1, 3); // 0: one bit (code 0)
    no_end.put(1, 1); // 18, 11 + 127 zeros
    no_end.put(127, 7);
    no_end.put(1, 1); // 18, 11 + 109 zeros
    no_end.put(109, 7);

    const std::string good = gzip_member(fixed_literals(abc), abc);
    std::string bad_crc = good, bad_len = good, bad_flags = good, bad_method = good;
    // Flips one bit in the first byte of the CRC; the next line does the same to the length,
    // turning 10 into 11. The blocks stay intact, so all ten bytes come out before either error.
    bad_crc[good.size() - 8] ^= 1;
    bad_len[good.size() - 4] ^= 1;
    bad_flags[3] = '\x20';
    bad_method[2] = '\x07';

    struct Case {
        const char *name;
        std::string stream;
        int result;
        std::string out;
    };
    // Block type 3 is the byte 0x07: last-block flag 1, type bits 11. In the stored block, length
    // 0005 would need the complement fffa, but f0fa is given. In the last case 20 bytes are out in
    // all, so distance 11 would land on the first member's final byte if the history were not
    // limited to the current member.
    const Case cases[] = {
        {"block type 3", gzip_header() + "\x07" + std::string(8, '\0'), kGzBadBlockType, ""},
        {"stored LEN and NLEN", gzip_header() + std::string("\x01\x05\x00\xfa\xf0", 5) + "hello",
         kGzBadStoredLength, ""},
        {"distance too far", gzip_member(too_far.done(), ""), kGzDistanceTooFar, abc},
        {"literal/length symbol 286", gzip_member(lit286.done(), ""), kGzBadCode, abc},
        {"distance symbol 30", gzip_member(dist30.done(), ""), kGzBadCode, abc},
        {"287 literal/length codes", gzip_member(hlit.done(), ""), kGzBadCodeLengths, ""},
        {"over-subscribed code-length code", gzip_member(oversub.done(), ""), kGzBadCodeLengths,
         ""},
        {"no end-of-block code", gzip_member(no_end.done(), ""), kGzBadCodeLengths, ""},
        {"repeat with no length before", gzip_member(repeat.done(), ""), kGzBadCodeLengths, ""},
        {"wrong CRC", bad_crc, kGzBadCrc, abc},
        {"wrong length", bad_len, kGzBadLength, abc},
        {"reserved header flag", bad_flags, kGzBadHeader, ""},
        {"not deflate", bad_method, kGzBadHeader, ""},
        {"not gzip", "plain text\n", kGzBadHeader, ""},
        // A second member may not reach back into the first.
        {"distance into the member before", good + gzip_member(too_far.done(), ""),
         kGzDistanceTooFar, abc + abc},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The small setting, one byte in and one byte of room, checks that the error waits until
        // all bytes decoded before it have been given out.
        for (auto [chunk, room] : {std::pair<size_t, size_t>{SIZE_MAX, 65536}, {1, 1}}) {
            const Decoded d = decode(c.stream, chunk, room);
            EXPECT_EQ(d.result, c.result);
            EXPECT_EQ(d.out, c.out);
        }
        EXPECT_FALSE(zlib_inflate(c.stream).ok);
        EXPECT_NE(for__gz_result_text(c.result), for__gz_result_text(kGzOk));
    }
}

// A member cut anywhere is cut short (never taken as whole), and what came
// before the cut is the start of the data.
TEST(GzipDecode, CutShortAnywhere) {
    const std::string data = text(6000, 13);
    const std::string tail = zlib_compress("tail\n", 0);
    const std::string stream = zlib_compress(data, 6) + tail;
    const std::string whole = data + "tail\n";
    for (size_t cut = 0; cut < stream.size(); ++cut) {
        const Decoded d = decode(stream.substr(0, cut), 97, 1000);
        // Just one cut leaves a complete stream: the one exactly between the two members. Cut 0
        // gives empty input, which is cut short as well.
        ASSERT_EQ(d.result, cut == stream.size() - tail.size() ? kGzOk : kGzCutShort)
            << "cut at " << cut;
        // Only the output's being a prefix is required, not how much came out. Output longer than
        // `whole` fails too, since compare then has fewer characters to set against it.
        ASSERT_TRUE(whole.compare(0, d.out.size(), d.out) == 0) << "cut at " << cut;
    }
}

// The bytes after a bare stream are not used, however the input and the
// room come: the decoder reports as used the stream's bytes and no more,
// also when its bit buffer had taken bytes past the last block's end. With
// one byte of room a call, kBufSize - 256 bytes fill the buffer with pending
// output just before the end: the decoder stops for room with the last code
// and bytes after it in its bit buffer, and decodes the code in a later call.
TEST(GzipDecode, BareStreamStopsAtItsLastBlock) {
    const std::string tails[] = {"after", std::string(40, '\xff'), random_bytes(300, 15)};
    struct Case {
        std::string data;
        int level, strategy;
    };
    const Case cases[] = {{text(10000, 14), 6, Z_DEFAULT_STRATEGY},
                          {text(for_gz::kBufSize - 256, 16), 6, Z_DEFAULT_STRATEGY},
                          {text(300000, 19), 9, Z_DEFAULT_STRATEGY},
                          {text(5000, 17), 6, Z_FIXED},
                          {text(3000, 18), 0, Z_DEFAULT_STRATEGY},
                          {"", 6, Z_DEFAULT_STRATEGY}};
    for (const Case &c : cases) {
        const std::string stream = zlib_compress(c.data, c.level, c.strategy, kZlibRaw);
        for (const std::string &tail : tails)
            for (size_t chunk : {SIZE_MAX, size_t{1}, size_t{7}, size_t{1000}})
                for (size_t room : {size_t{65536}, size_t{1}, size_t{259}}) {
                    if (c.data.size() > 10000 && chunk < 1000) continue; // slow, adds nothing
                    const Decoded d = decode(stream + tail, chunk, room, true);
                    ASSERT_EQ(d.result, kGzOk);
                    ASSERT_TRUE(d.out == c.data);
                    ASSERT_EQ(d.used, stream.size())
                        << "level " << c.level << ", " << c.data.size() << " bytes, chunk " << chunk
                        << ", room " << room << ", " << tail.size() << " after";
                }
        EXPECT_EQ(decode(stream.substr(0, stream.size() - 1), SIZE_MAX, 65536, true).result,
                  kGzCutShort);
    }
}

TEST(GzipSignature, ThreeBytes) {
    // The length passed decides as well: two matching bytes are too few, and the third byte must
    // be method 8, so 9 is refused.
    const uint8_t sig[] = {0x1f, 0x8b, 0x08, 0x00};
    const uint8_t other[] = {0x1f, 0x8b, 0x09};
    EXPECT_TRUE(for__gz_signature(sig, 4));
    EXPECT_TRUE(for__gz_signature(sig, 3));
    EXPECT_FALSE(for__gz_signature(sig, 2));
    EXPECT_FALSE(for__gz_signature(other, 3));
}

} // namespace
