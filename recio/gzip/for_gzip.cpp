// Streaming gzip decoder: gzip members around DEFLATE blocks (stored, fixed
// and dynamic codes), decoded into the state's own buffer, which keeps the
// last 32 KiB of each member as the history that matches copy from.
//
//   buf: [ delivered ........ | pending output | free ............ ]slack
//        0        mstart ...  rpos             wpos          kBufSize
//
// A match reaches back at most to mstart (the member's first byte, or the
// start of the buffer once the member's history has moved down). When the
// free room runs low, the buffer slides: everything before
// min(rpos, wpos - 32 KiB) is dropped and the rest moves to the start.
#include "recio/gzip/for_gzip.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

using namespace for_gz;

// Where decoding stands (for_gz_state::step).
enum Step : int {
    kMemberHead,   // the fixed ten bytes of a member header
    kHeadExtraLen, // FEXTRA: its length
    kHeadExtra,    // FEXTRA: its bytes
    kHeadName,     // FNAME: up to its zero byte
    kHeadComment,  // FCOMMENT: up to its zero byte
    kHeadCrc,      // FHCRC: two bytes
    kBlockHead,    // BFINAL and BTYPE
    kStoredLen,    // LEN and NLEN of a stored block
    kStoredCopy,   // the bytes of a stored block
    kDynHead,      // HLIT, HDIST, HCLEN
    kCodeLenLens,  // the lengths of the code-length code
    kCodeLens,     // the literal/length and distance code lengths
    kBlockData,    // codes of a fixed or dynamic block
    kTrailer,      // CRC-32 and ISIZE of a member
    kBetween,      // after a member: zero padding or the next member
    kRawDone,      // a bare stream has ended
};

// How a step ended: it went as far as the input let it (and may have moved
// to another step), the buffer is full of pending output, or an error.
enum Stop { kGoOn, kNeedRoom, kFailed };

// FTEXT (0x01) says nothing that decoding needs.
constexpr uint8_t kFlagHcrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10,
                  kFlagReserved = 0xe0;
// Room the fast loop's turn needs: up to two literals, then a match. The
// slow path asks make_room for as much before each code, so no decoded byte
// lies past kBufSize and only a match copy's overrun reaches the slack.
constexpr size_t kTurnRoom = 2 + kMaxMatch;
// What copy_match writes past a match's end, by its paths: two 16-byte
// pieces for a shortest match, a last 16-byte piece of a longer one, two
// 8-byte pieces (distances 8 to 15) for a shortest match, a last 8-byte
// piece; a distance of 1 or of 2 to 7 writes the match alone.
static_assert(kBufSlack >= 2 * kCopyPiece - kMinMatch && kBufSlack >= kCopyPiece - 1);
static_assert(kBufSlack >= 2 * (kCopyPiece / 2) - kMinMatch && kBufSlack >= kCopyPiece / 2 - 1);
static_assert(kBufSize >= 2 * kHistory && kBufSize - kHistory >= kTurnRoom);
// The tool's whole run keeps under 4 MB; the decoder is a small part of it.
static_assert(sizeof(for_gz_state) < 256 * 1024);

// ---- Little-endian loads

inline uint64_t load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

inline uint32_t load32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

// ---- CRC-32 (reflected, polynomial 0xEDB88320), sixteen bytes a step

constexpr unsigned kCrcSlices = 16;
struct CrcTables {
    uint32_t t[kCrcSlices][256];
};

constexpr CrcTables make_crc_tables() {
    CrcTables c{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t v = i;
        for (int k = 0; k < 8; ++k)
            v = (v >> 1) ^ (0xedb88320u & (0u - (v & 1u)));
        c.t[0][i] = v;
    }
    for (unsigned s = 1; s < kCrcSlices; ++s)
        for (uint32_t i = 0; i < 256; ++i)
            c.t[s][i] = (c.t[s - 1][i] >> 8) ^ c.t[0][c.t[s - 1][i] & 0xff];
    return c;
}
constexpr CrcTables kCrc = make_crc_tables();

uint32_t crc32_update(uint32_t crc, const uint8_t *p, size_t n) {
    const auto &t = kCrc.t;
    crc = ~crc;
    for (; n >= 16; p += 16, n -= 16) {
        const uint32_t a = load32(p) ^ crc, b = load32(p + 4), c = load32(p + 8),
                       d = load32(p + 12);
        crc = t[15][a & 0xff] ^ t[14][(a >> 8) & 0xff] ^ t[13][(a >> 16) & 0xff] ^ t[12][a >> 24] ^
              t[11][b & 0xff] ^ t[10][(b >> 8) & 0xff] ^ t[9][(b >> 16) & 0xff] ^ t[8][b >> 24] ^
              t[7][c & 0xff] ^ t[6][(c >> 8) & 0xff] ^ t[5][(c >> 16) & 0xff] ^ t[4][c >> 24] ^
              t[3][d & 0xff] ^ t[2][(d >> 8) & 0xff] ^ t[1][(d >> 16) & 0xff] ^ t[0][d >> 24];
    }
    for (; n > 0; --n)
        crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xff];
    return ~crc;
}

// ---- Code tables
//
// An entry is 32 bits: bits 0-4 the code's length in bits, 8-11 the extra
// bits that follow the code (for a pointer: the index bits of the
// second-level table), 12-15 the kind, 16-31 the value (literal byte, base
// length, base distance, code-length symbol, or the index where a
// second-level table starts). A length or distance entry has no kind bit.

constexpr uint32_t kLiteral = 1u << 12, kEnd = 1u << 13, kSub = 1u << 14, kInvalid = 1u << 15;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the code-length code's lengths are sent.
constexpr uint8_t kCodeLenOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                       11, 4,  12, 3, 13, 2, 14, 1, 15};

enum class Code { kLitLen, kDist, kCodeLen };

constexpr uint32_t symbol_entry(Code kind, unsigned s) {
    switch (kind) {
    case Code::kLitLen:
        if (s < 256) return s << 16 | kLiteral;
        if (s == 256) return kEnd;
        if (s < 286)
            return uint32_t{kLengthBase[s - 257]} << 16 | uint32_t{kLengthExtra[s - 257]} << 8;
        return kInvalid;
    case Code::kDist:
        if (s < 30) return uint32_t{kDistBase[s]} << 16 | uint32_t{kDistExtra[s]} << 8;
        return kInvalid;
    case Code::kCodeLen:
        return s << 16;
    }
    return kInvalid;
}

constexpr unsigned reverse_bits(unsigned code, unsigned n) {
    unsigned r = 0;
    for (unsigned i = 0; i < n; ++i, code >>= 1)
        r = r << 1 | (code & 1u);
    return r;
}

// Fills table (first level of 2^bits entries, then the second-level tables)
// for the canonical code of lens[0, n). False when the lengths over-subscribe
// the code space, or leave part of it unused other than by a single code of
// one bit (allowed when single_ok). No codes at all gives a table of invalid
// entries. *longest is the longest length.
constexpr bool build_table(const uint8_t *lens, unsigned n, Code kind, uint32_t *table,
                           unsigned bits, bool single_ok, unsigned *longest) {
    unsigned count[kMaxCodeBits + 1] = {};
    for (unsigned s = 0; s < n; ++s)
        ++count[lens[s]];
    count[0] = 0;
    unsigned max = kMaxCodeBits;
    while (max > 0 && count[max] == 0)
        --max;
    *longest = max;
    const unsigned main_size = 1u << bits;
    int left = 1;
    for (unsigned l = 1; l <= kMaxCodeBits; ++l) {
        left = 2 * left - static_cast<int>(count[l]);
        if (left < 0) return false;
    }
    if (max > 0 && left > 0 && !(single_ok && max == 1)) return false;
    if (left > 0)
        for (unsigned i = 0; i < main_size; ++i)
            table[i] = kInvalid | 1u;
    if (max == 0) return true;

    unsigned offset[kMaxCodeBits + 2] = {};
    for (unsigned l = 1; l <= kMaxCodeBits; ++l)
        offset[l + 1] = offset[l] + count[l];
    uint16_t sorted[kLitSymbols] = {};
    for (unsigned s = 0; s < n; ++s)
        if (lens[s] != 0) sorted[offset[lens[s]]++] = static_cast<uint16_t>(s);

    const unsigned sub_bits = max > bits ? max - bits : 0;
    unsigned next_sub = main_size, sub = 0, prefix = ~0u, code = 0, k = 0;
    for (unsigned l = 1; l <= max; ++l, code <<= 1) {
        for (unsigned c = 0; c < count[l]; ++c, ++code) {
            const uint32_t e = symbol_entry(kind, sorted[k++]) | l;
            const unsigned rev = reverse_bits(code, l);
            if (l <= bits) {
                for (unsigned i = rev; i < main_size; i += 1u << l)
                    table[i] = e;
                continue;
            }
            if ((rev & (main_size - 1)) != prefix) {
                prefix = rev & (main_size - 1);
                sub = next_sub;
                next_sub += 1u << sub_bits;
                table[prefix] = sub << 16 | sub_bits << 8 | kSub | bits;
            }
            for (unsigned i = rev >> bits; i < (1u << sub_bits); i += 1u << (l - bits))
                table[sub + i] = e;
        }
    }
    return true;
}

struct FixedTables {
    uint32_t lit[1u << kLitBits];
    uint32_t dist[1u << kDistBits];
};

constexpr FixedTables make_fixed_tables() {
    FixedTables f{};
    uint8_t lens[kLitSymbols] = {};
    for (unsigned s = 0; s < kLitSymbols; ++s)
        lens[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    unsigned longest = 0;
    build_table(lens, kLitSymbols, Code::kLitLen, f.lit, kLitBits, false, &longest);
    for (unsigned s = 0; s < kDistSymbols; ++s)
        lens[s] = 5;
    build_table(lens, kDistSymbols, Code::kDist, f.dist, kDistBits, false, &longest);
    return f;
}
constexpr FixedTables kFixed = make_fixed_tables();

// The entry for the code at the low end of bits (second level resolved).
inline uint32_t lookup(const uint32_t *table, uint64_t bits, unsigned main_bits) {
    uint32_t e = table[bits & ((1u << main_bits) - 1)];
    if (e & kSub) e = table[(e >> 16) + ((bits >> main_bits) & ((1u << ((e >> 8) & 15)) - 1))];
    return e;
}

inline unsigned code_bits(uint32_t e) {
    return e & 31;
}
inline unsigned extra_bits(uint32_t e) {
    return (e >> 8) & 15;
}
inline uint32_t low_bits(uint64_t bits, unsigned n) {
    return static_cast<uint32_t>(bits & ((uint64_t{1} << n) - 1));
}

// ---- Input bits: the state's bit buffer and the caller's bytes

struct Reader {
    uint64_t bits;
    unsigned count;
    const uint8_t *in;
    const uint8_t *end;

    // At least n bits (n <= 56) when the input has them.
    bool need(unsigned n) {
        while (count < n) {
            if (in == end) return false;
            bits |= uint64_t{*in++} << count;
            count += 8;
        }
        return true;
    }
    void drop(unsigned n) {
        bits >>= n;
        count -= n;
    }
    void align() { drop(count & 7); }
    // Byte-level reads, used only at byte boundaries.
    bool peek_byte(uint8_t *b) const {
        if (count >= 8) {
            *b = static_cast<uint8_t>(bits);
            return true;
        }
        if (in == end) return false;
        *b = *in;
        return true;
    }
    bool byte(uint8_t *b) {
        if (!peek_byte(b)) return false;
        if (count >= 8)
            drop(8);
        else
            ++in;
        return true;
    }
};

// ---- The decoded bytes

Stop fail(for_gz_state *z, int error) {
    z->error = error;
    return kFailed;
}

void crc_sync(for_gz_state *z) {
    const size_t n = z->wpos - z->crc_pos;
    z->crc = crc32_update(z->crc, z->buf + z->crc_pos, n);
    z->isize += static_cast<uint32_t>(n);
    z->crc_pos = z->wpos;
}

// Makes room for `need` more bytes after wpos, sliding the buffer down when
// that can drop anything; false when the pending output fills it.
bool make_room(for_gz_state *z, size_t need) {
    if (kBufSize - z->wpos >= need) return true;
    const size_t keep = z->wpos > kHistory ? std::min(z->rpos, z->wpos - kHistory) : 0;
    if (keep == 0) return false;
    crc_sync(z);
    std::memmove(z->buf, z->buf + keep, z->wpos - keep);
    z->wpos -= keep;
    z->rpos -= keep;
    z->crc_pos = z->wpos;
    z->mstart = z->mstart > keep ? z->mstart - keep : 0;
    return kBufSize - z->wpos >= need;
}

// Copies a match of len bytes (kMinMatch to kMaxMatch) from dist back; may
// write up to kBufSlack bytes past its end (into the buffer's slack). Most
// matches are short: the first two pieces go without a test. A piece is no
// longer than the distance, so that it never reads bytes it writes.
inline uint8_t *copy_match(uint8_t *out, size_t dist, size_t len) {
    constexpr size_t kWide = kCopyPiece, kNarrow = kCopyPiece / 2;
    const uint8_t *src = out - dist;
    uint8_t *const end = out + len;
    if (dist >= kWide) {
        std::memcpy(out, src, kWide);
        std::memcpy(out + kWide, src + kWide, kWide);
        for (out += 2 * kWide, src += 2 * kWide; out < end; out += kWide, src += kWide)
            std::memcpy(out, src, kWide);
    } else if (dist >= kNarrow) {
        std::memcpy(out, src, kNarrow);
        std::memcpy(out + kNarrow, src + kNarrow, kNarrow);
        for (out += 2 * kNarrow, src += 2 * kNarrow; out < end; out += kNarrow, src += kNarrow)
            std::memcpy(out, src, kNarrow);
    } else if (dist == 1) {
        std::memset(out, *src, len);
    } else {
        for (size_t i = 0; i < len; ++i)
            out[i] = src[i];
    }
    return end;
}

// ---- gzip framing

void start_member(for_gz_state *z) {
    z->crc = 0;
    z->isize = 0;
    z->mstart = z->wpos;
    z->crc_pos = z->wpos;
    z->step = kBlockHead;
}

// The header step after `from`, by the flags.
void next_head_step(for_gz_state *z, int from) {
    const unsigned f = z->head_flags;
    z->head_have = 0;
    if (from < kHeadExtraLen && (f & kFlagExtra))
        z->step = kHeadExtraLen;
    else if (from < kHeadName && (f & kFlagName))
        z->step = kHeadName;
    else if (from < kHeadComment && (f & kFlagComment))
        z->step = kHeadComment;
    else if (from < kHeadCrc && (f & kFlagHcrc))
        z->step = kHeadCrc;
    else
        start_member(z);
}

bool head_byte(for_gz_state *z, Reader &r, uint8_t *b) {
    if (!r.byte(b)) return false;
    z->head_crc = crc32_update(z->head_crc, b, 1);
    return true;
}

Stop member_head(for_gz_state *z, Reader &r) {
    while (z->head_have < 10) {
        uint8_t b;
        if (!head_byte(z, r, &b)) return kGoOn;
        if (z->head_have < 3 && b != for_gz::kSignature[z->head_have])
            return fail(z, z->members > 0 ? kGzTrailingData : kGzBadHeader);
        if (z->head_have == 3 && (b & kFlagReserved)) return fail(z, kGzBadHeader);
        z->head[z->head_have++] = b;
    }
    z->head_flags = z->head[3];
    next_head_step(z, kMemberHead);
    return kGoOn;
}

Stop head_field(for_gz_state *z, Reader &r) {
    uint8_t b;
    switch (z->step) {
    case kHeadExtraLen:
        while (z->head_have < 2) {
            if (!head_byte(z, r, &b)) return kGoOn;
            z->head[z->head_have++] = b;
        }
        z->field_left = uint32_t{z->head[0]} | uint32_t{z->head[1]} << 8;
        z->step = kHeadExtra;
        return kGoOn;
    case kHeadExtra:
        for (; z->field_left > 0; --z->field_left)
            if (!head_byte(z, r, &b)) return kGoOn;
        break;
    case kHeadName:
    case kHeadComment:
        do {
            if (!head_byte(z, r, &b)) return kGoOn;
        } while (b != 0);
        break;
    default: { // kHeadCrc
        const uint32_t want = z->head_crc & 0xffff;
        while (z->head_have < 2) {
            if (!r.byte(&b)) return kGoOn;
            z->head[z->head_have++] = b;
        }
        if ((uint32_t{z->head[0]} | uint32_t{z->head[1]} << 8) != want)
            return fail(z, kGzBadHeader);
        break;
    }
    }
    next_head_step(z, z->step);
    return kGoOn;
}

Stop trailer(for_gz_state *z, Reader &r) {
    while (z->head_have < 8) {
        uint8_t b;
        if (!r.byte(&b)) return kGoOn;
        z->head[z->head_have++] = b;
    }
    crc_sync(z);
    if (load32(z->head) != z->crc) return fail(z, kGzBadCrc);
    if (load32(z->head + 4) != z->isize) return fail(z, kGzBadLength);
    ++z->members;
    z->step = kBetween;
    return kGoOn;
}

Stop between_members(for_gz_state *z, Reader &r) {
    uint8_t b;
    while (r.peek_byte(&b)) {
        if (b != 0) {
            z->step = kMemberHead;
            z->head_have = 0;
            z->head_crc = 0;
            return kGoOn;
        }
        r.byte(&b);
    }
    return kGoOn;
}

// ---- DEFLATE blocks

void end_block(for_gz_state *z, Reader &r) {
    if (!z->last_block) {
        z->step = kBlockHead;
    } else if (z->raw) {
        z->step = kRawDone;
    } else {
        r.align();
        z->head_have = 0;
        z->step = kTrailer;
    }
}

Stop block_head(for_gz_state *z, Reader &r) {
    if (!r.need(3)) return kGoOn;
    z->last_block = (r.bits & 1) != 0;
    const unsigned type = (r.bits >> 1) & 3;
    r.drop(3);
    switch (type) {
    case 0:
        r.align();
        z->head_have = 0;
        z->step = kStoredLen;
        break;
    case 1:
        z->fixed_codes = true;
        z->lit_max = 9;
        z->dist_max = 5;
        z->step = kBlockData;
        break;
    case 2:
        z->step = kDynHead;
        break;
    default:
        return fail(z, kGzBadBlockType);
    }
    return kGoOn;
}

Stop stored_len(for_gz_state *z, Reader &r) {
    while (z->head_have < 4) {
        uint8_t b;
        if (!r.byte(&b)) return kGoOn;
        z->head[z->head_have++] = b;
    }
    const uint32_t len = uint32_t{z->head[0]} | uint32_t{z->head[1]} << 8;
    const uint32_t nlen = uint32_t{z->head[2]} | uint32_t{z->head[3]} << 8;
    if (len != (~nlen & 0xffff)) return fail(z, kGzBadStoredLength);
    z->stored_left = len;
    z->step = kStoredCopy;
    return kGoOn;
}

Stop stored_copy(for_gz_state *z, Reader &r) {
    while (z->stored_left > 0) {
        if (!make_room(z, 1)) return kNeedRoom;
        if (r.count >= 8) { // whole bytes already taken into the bit buffer
            uint8_t b;
            r.byte(&b);
            z->buf[z->wpos++] = b;
            --z->stored_left;
            continue;
        }
        size_t n = std::min<size_t>(z->stored_left, kBufSize - z->wpos);
        n = std::min(n, static_cast<size_t>(r.end - r.in));
        if (n == 0) return kGoOn;
        std::memcpy(z->buf + z->wpos, r.in, n);
        r.in += n;
        z->wpos += n;
        z->stored_left -= static_cast<uint32_t>(n);
    }
    end_block(z, r);
    return kGoOn;
}

Stop dyn_head(for_gz_state *z, Reader &r) {
    if (!r.need(14)) return kGoOn;
    z->nlen = 257 + low_bits(r.bits, 5);
    z->ndist = 1 + low_bits(r.bits >> 5, 5);
    z->ncodelen = 4 + low_bits(r.bits >> 10, 4);
    r.drop(14);
    if (z->nlen > 286 || z->ndist > 30) return fail(z, kGzBadCodeLengths);
    std::memset(z->lens, 0, 19);
    z->lens_have = 0;
    z->step = kCodeLenLens;
    return kGoOn;
}

Stop code_len_lens(for_gz_state *z, Reader &r) {
    for (; z->lens_have < z->ncodelen; ++z->lens_have) {
        if (!r.need(3)) return kGoOn;
        z->lens[kCodeLenOrder[z->lens_have]] = static_cast<uint8_t>(r.bits & 7);
        r.drop(3);
    }
    unsigned longest = 0;
    if (!build_table(z->lens, 19, Code::kCodeLen, z->codelen_table, kCodeLenBits, false,
                     &longest) ||
        longest == 0)
        return fail(z, kGzBadCodeLengths);
    z->lens_have = 0;
    z->step = kCodeLens;
    return kGoOn;
}

Stop code_lens(for_gz_state *z, Reader &r) {
    const unsigned total = z->nlen + z->ndist;
    while (z->lens_have < total) {
        uint32_t e = z->codelen_table[r.bits & ((1u << kCodeLenBits) - 1)];
        while (code_bits(e) > r.count) {
            if (!r.need(r.count + 8)) return kGoOn;
            e = z->codelen_table[r.bits & ((1u << kCodeLenBits) - 1)];
        }
        const unsigned sym = e >> 16, n = code_bits(e);
        if (sym < 16) {
            r.drop(n);
            z->lens[z->lens_have++] = static_cast<uint8_t>(sym);
            continue;
        }
        const unsigned extra = sym == 16 ? 2 : sym == 17 ? 3 : 7;
        if (!r.need(n + extra)) return kGoOn;
        const unsigned rep = (sym == 16 ? 3 : sym == 17 ? 3 : 11) + low_bits(r.bits >> n, extra);
        if (sym == 16 && z->lens_have == 0) return fail(z, kGzBadCodeLengths);
        if (z->lens_have + rep > total) return fail(z, kGzBadCodeLengths);
        r.drop(n + extra);
        const uint8_t v = sym == 16 ? z->lens[z->lens_have - 1] : 0;
        std::memset(z->lens + z->lens_have, v, rep);
        z->lens_have += rep;
    }
    if (z->lens[256] == 0) return fail(z, kGzBadCodeLengths); // no end-of-block code
    if (!build_table(z->lens, z->nlen, Code::kLitLen, z->lit_table, kLitBits, true, &z->lit_max) ||
        !build_table(z->lens + z->nlen, z->ndist, Code::kDist, z->dist_table, kDistBits, true,
                     &z->dist_max))
        return fail(z, kGzBadCodeLengths);
    z->fixed_codes = false;
    z->step = kBlockData;
    return kGoOn;
}

struct Tables {
    const uint32_t *lit;
    const uint32_t *dist;
};

// The hot loop, while at least kInMargin input bytes and kTurnRoom bytes of
// room remain. Each turn fills the bit buffer to 56 or more bits with one
// 8-byte load, which is enough for a length, a distance and their extra bits
// (48 at most), or for three literals (15 bits each at most); the bytes of a
// load past the whole bytes taken stay where they are and are loaded again.
// Returns kGzOk when it stops at a limit (the block goes on), -1 at the end
// of the block, or an error.
constexpr size_t kInMargin = 16;

int fast_loop(for_gz_state *z, Reader &r, Tables t) {
    uint64_t bits = r.bits;
    unsigned count = r.count;
    const uint8_t *in = r.in;
    const uint8_t *const in_limit = r.end - kInMargin;
    uint8_t *out = z->buf + z->wpos;
    uint8_t *const out_limit = z->buf + kBufSize - kTurnRoom;
    const uint8_t *const hist = z->buf + z->mstart;
    int result = kGzOk;
    auto refill = [&] {
        bits |= load64(in) << count;
        in += (63 - count) >> 3;
        count |= 56;
    };
    while (in <= in_limit && out <= out_limit) {
        refill();
        uint32_t e = lookup(t.lit, bits, kLitBits);
        if (e & kLiteral) {
            bits >>= code_bits(e);
            count -= code_bits(e);
            *out++ = static_cast<uint8_t>(e >> 16);
            e = lookup(t.lit, bits, kLitBits);
            if (e & kLiteral) {
                bits >>= code_bits(e);
                count -= code_bits(e);
                *out++ = static_cast<uint8_t>(e >> 16);
                e = lookup(t.lit, bits, kLitBits);
                if (e & kLiteral) {
                    bits >>= code_bits(e);
                    count -= code_bits(e);
                    *out++ = static_cast<uint8_t>(e >> 16);
                    continue;
                }
            }
            refill();
        }
        if (e & (kEnd | kInvalid)) {
            if (e & kInvalid) {
                result = kGzBadCode;
            } else {
                bits >>= code_bits(e);
                count -= code_bits(e);
                result = -1;
            }
            break;
        }
        bits >>= code_bits(e);
        count -= code_bits(e);
        const size_t len = (e >> 16) + low_bits(bits, extra_bits(e));
        bits >>= extra_bits(e);
        count -= extra_bits(e);
        const uint32_t d = lookup(t.dist, bits, kDistBits);
        if (d & kInvalid) {
            result = kGzBadCode;
            break;
        }
        bits >>= code_bits(d);
        count -= code_bits(d);
        const size_t dist = (d >> 16) + low_bits(bits, extra_bits(d));
        bits >>= extra_bits(d);
        count -= extra_bits(d);
        if (dist > static_cast<size_t>(out - hist)) {
            result = kGzDistanceTooFar;
            break;
        }
        out = copy_match(out, dist, len);
    }
    // The whole bytes still in the bit buffer go back to the input (the last
    // ones the loop took; never more than it took). After the loop the input
    // is taken only as a code needs it, so the end of a bare stream leaves the
    // bytes after it unused, also when the loop stops for room in one call
    // and the last block ends in the next. (A gzip trailer is then read from
    // the input, no longer from the bit buffer.)
    const unsigned back = std::min(count >> 3, static_cast<unsigned>(in - r.in));
    in -= back;
    count -= 8 * back;
    r.bits = bits & ((uint64_t{1} << count) - 1); // drop the bytes loaded but not taken
    r.count = count;
    r.in = in;
    z->wpos = static_cast<size_t>(out - z->buf);
    return result;
}

// One literal, match or end of block near the ends of the input or the
// room: taken whole, or not at all when the input ends inside it.
Stop slow_item(for_gz_state *z, Reader &r, Tables t) {
    for (;;) {
        const uint32_t e = lookup(t.lit, r.bits, kLitBits);
        unsigned used = code_bits(e);
        if (used > r.count) {
            if (!r.need(r.count + 8)) return kGoOn;
            continue;
        }
        if (e & kInvalid) return fail(z, kGzBadCode);
        if (e & kLiteral) {
            r.drop(used);
            z->buf[z->wpos++] = static_cast<uint8_t>(e >> 16);
            return kGoOn;
        }
        if (e & kEnd) {
            r.drop(used);
            end_block(z, r);
            return kGoOn;
        }
        used += extra_bits(e);
        if (used > r.count) {
            if (!r.need(r.count + 8)) return kGoOn;
            continue;
        }
        const size_t len = (e >> 16) + low_bits(r.bits >> code_bits(e), extra_bits(e));
        const uint32_t d = lookup(t.dist, r.bits >> used, kDistBits);
        if (used + code_bits(d) > r.count) {
            if (!r.need(r.count + 8)) return kGoOn;
            continue;
        }
        if (d & kInvalid) return fail(z, kGzBadCode);
        const unsigned dist_at = used + code_bits(d);
        used = dist_at + extra_bits(d);
        if (used > r.count) {
            if (!r.need(r.count + 8)) return kGoOn;
            continue;
        }
        const size_t dist = (d >> 16) + low_bits(r.bits >> dist_at, extra_bits(d));
        if (dist > z->wpos - z->mstart) return fail(z, kGzDistanceTooFar);
        r.drop(used);
        copy_match(z->buf + z->wpos, dist, len);
        z->wpos += len;
        return kGoOn;
    }
}

Stop block_data(for_gz_state *z, Reader &r) {
    const Tables t =
        z->fixed_codes ? Tables{kFixed.lit, kFixed.dist} : Tables{z->lit_table, z->dist_table};
    while (z->step == kBlockData) {
        if (!make_room(z, kTurnRoom)) return kNeedRoom;
        if (r.end - r.in >= static_cast<ptrdiff_t>(kInMargin)) {
            const int res = fast_loop(z, r, t);
            if (res > 0) return fail(z, res);
            if (res < 0) end_block(z, r);
            continue;
        }
        const uint8_t *const in_before = r.in;
        const size_t out_before = z->wpos;
        const Stop s = slow_item(z, r, t);
        if (s != kGoOn) return s;
        if (z->step == kBlockData && r.in == in_before && z->wpos == out_before)
            return kGoOn; // the item needs more input than there is
    }
    return kGoOn;
}

// Decodes until the input is used up, the buffer is full of pending output,
// or an error.
Stop run(for_gz_state *z, Reader &r) {
    for (;;) {
        const int step = z->step;
        const uint8_t *const in_before = r.in;
        const unsigned count_before = r.count;
        const size_t out_before = z->wpos;
        Stop s;
        switch (step) {
        case kMemberHead:
            s = member_head(z, r);
            break;
        case kHeadExtraLen:
        case kHeadExtra:
        case kHeadName:
        case kHeadComment:
        case kHeadCrc:
            s = head_field(z, r);
            break;
        case kBlockHead:
            s = block_head(z, r);
            break;
        case kStoredLen:
            s = stored_len(z, r);
            break;
        case kStoredCopy:
            s = stored_copy(z, r);
            break;
        case kDynHead:
            s = dyn_head(z, r);
            break;
        case kCodeLenLens:
            s = code_len_lens(z, r);
            break;
        case kCodeLens:
            s = code_lens(z, r);
            break;
        case kBlockData:
            s = block_data(z, r);
            break;
        case kTrailer:
            s = trailer(z, r);
            break;
        case kBetween:
            s = between_members(z, r);
            break;
        default: // kRawDone
            return kGoOn;
        }
        if (s != kGoOn) return s;
        if (z->step == step && r.in == in_before && r.count == count_before &&
            z->wpos == out_before)
            return kGoOn; // no progress: the step waits for input
    }
}

} // namespace

const char *for__gz_result_text(int r) {
    switch (r) {
    case kGzOk:
        return "the compressed data is sound";
    case kGzBadHeader:
        return "the compressed data is damaged: its gzip header is not valid";
    case kGzBadBlockType:
        return "the compressed data is damaged: a block is of an unknown type";
    case kGzBadStoredLength:
        return "the compressed data is damaged: a stored block's length check does not match";
    case kGzBadCodeLengths:
        return "the compressed data is damaged: a block's code table is not valid";
    case kGzBadCode:
        return "the compressed data is damaged: a block holds a code that it does not define";
    case kGzDistanceTooFar:
        return "the compressed data is damaged: a distance points before the start of the data";
    case kGzBadCrc:
        return "the compressed data is damaged: the CRC-32 of a member does not match its data";
    case kGzBadLength:
        return "the compressed data is damaged: the length of a member does not match its data";
    case kGzCutShort:
        return "the compressed data is cut short: it ends inside a member";
    case kGzTrailingData:
        return "the compressed data is followed by bytes that are not gzip data";
    default:
        return "the compressed data could not be decoded";
    }
}

bool for__gz_signature(const uint8_t *p, size_t n) {
    return n >= sizeof for_gz::kSignature &&
           memcmp(p, for_gz::kSignature, sizeof for_gz::kSignature) == 0;
}

void for__gz_init(for_gz_state *z) {
    // Only the small fields: the tables and the buffer are written before
    // they are read.
    z->bitbuf = 0;
    z->bitcnt = 0;
    z->step = kMemberHead;
    z->error = kGzOk;
    z->raw = false;
    z->last_block = false;
    z->fixed_codes = false;
    z->members = 0;
    z->head_have = 0;
    z->head_flags = 0;
    z->field_left = 0;
    z->head_crc = 0;
    z->stored_left = 0;
    z->nlen = z->ndist = z->ncodelen = z->lens_have = 0;
    z->lit_max = z->dist_max = 0;
    z->crc = 0;
    z->isize = 0;
    z->wpos = z->rpos = z->mstart = z->crc_pos = 0;
}

void for__gz_init_raw(for_gz_state *z) {
    for__gz_init(z);
    z->raw = true;
    start_member(z);
}

int for__gz_decode(for_gz_state *z, const uint8_t *in, size_t in_len, size_t *in_used, uint8_t *out,
                   size_t out_cap, size_t *out_made) {
    Reader r{z->bitbuf, z->bitcnt, in, in + in_len};
    size_t made = 0;
    for (;;) {
        const size_t n = std::min(z->wpos - z->rpos, out_cap - made);
        if (n > 0) std::memcpy(out + made, z->buf + z->rpos, n);
        z->rpos += n;
        made += n;
        if (z->error != kGzOk || made == out_cap) break;
        if (run(z, r) != kNeedRoom && z->wpos == z->rpos) break;
    }
    z->bitbuf = r.bits;
    z->bitcnt = r.count;
    *in_used = static_cast<size_t>(r.in - in);
    *out_made = made;
    return z->error != kGzOk && z->rpos == z->wpos ? z->error : kGzOk;
}

int for__gz_finish(const for_gz_state *z) {
    if (z->error != kGzOk) return z->error;
    return z->step == (z->raw ? kRawDone : kBetween) ? kGzOk : kGzCutShort;
}
