// recio/gzip/for_gzip.h -- streaming gzip (DEFLATE) decoder with fixed memory.
#pragma once
#include <cstddef>
#include <cstdint>

// What is wrong with a compressed stream (0: nothing).
enum for_gz_result : int {
    kGzOk = 0,          // went on; call again with more input or more room
    kGzBadHeader,       // not a gzip member header, reserved flags, bad header CRC
    kGzBadBlockType,    // block type 3
    kGzBadStoredLength, // stored block LEN/NLEN disagree
    kGzBadCodeLengths,  // dynamic block: code-length code or lengths invalid
    kGzBadCode,         // a code the block's codes do not define, or a symbol out of range
    kGzDistanceTooFar,  // a match reaching before the start of the data
    kGzBadCrc,          // CRC-32 of a member does not match
    kGzBadLength,       // ISIZE of a member does not match
    kGzCutShort,        // the compressed input ended inside a member
    kGzTrailingData,    // bytes other than zeros after the last member
};
// One line in plain words for the report, e.g. "the compressed data is
// damaged: a distance points before the start of the data".
const char *for__gz_result_text(int r);

// True when p[0..n) starts with the gzip signature 1F 8B 08 (n >= 3).
bool for__gz_signature(const uint8_t *p, size_t n);

namespace for_gz {
// A member begins with these bytes: the gzip magic and the method, DEFLATE.
constexpr uint8_t kSignature[3] = {0x1f, 0x8b, 0x08};
constexpr size_t kHistory = 32768;               // farthest a match reaches back
constexpr size_t kBufSize = 4 * 32768;           // decoded bytes held: history and pending output
constexpr size_t kMinMatch = 3, kMaxMatch = 258; // the lengths of a match
// A match copy at a distance of 16 or more stores 16-byte pieces, the first
// two without a test, the later ones while the match goes on: past the
// match's end it writes at most 2 * 16 - kMinMatch bytes (a shortest match),
// or 15 (a longer one). The decoded bytes themselves end at kBufSize at the
// latest, so this is all the room the buffer needs past kBufSize.
constexpr size_t kCopyPiece = 16;
constexpr size_t kBufSlack = 2 * kCopyPiece - kMinMatch;
constexpr unsigned kLitBits = 11;    // first-level table of the literal/length code
constexpr unsigned kDistBits = 8;    // first-level table of the distance code
constexpr unsigned kCodeLenBits = 7; // the code-length code (codes of at most 7 bits)
constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kLitSymbols = 288;
constexpr unsigned kDistSymbols = 32;
// Each second-level table holds 2^(longest - first-level bits) entries and
// serves at least one code, so the symbols bound how many there are.
constexpr size_t kLitTableSize =
    (size_t{1} << kLitBits) + kLitSymbols * (size_t{1} << (kMaxCodeBits - kLitBits));
constexpr size_t kDistTableSize =
    (size_t{1} << kDistBits) + kDistSymbols * (size_t{1} << (kMaxCodeBits - kDistBits));
} // namespace for_gz

// The whole decoder state: fixed size, no heap inside; the caller allocates
// it once (it holds the 32 KiB window and the code tables).
struct for_gz_state {
    uint64_t bitbuf;  // input bits not yet used, the next one lowest
    unsigned bitcnt;  // how many of them
    int step;         // where in the stream decoding stands
    int error;        // the first error met (final), kGzOk while none
    bool raw;         // one bare DEFLATE stream, no gzip framing
    bool last_block;  // the block being decoded is the stream's last
    bool fixed_codes; // the block uses the fixed codes
    uint32_t members; // gzip members completed
    // gzip header and trailer
    uint8_t head[10]; // fixed part of a header, or the trailer
    unsigned head_have;
    unsigned head_flags;
    uint32_t field_left; // bytes of FEXTRA still to pass over
    uint32_t head_crc;   // CRC-32 of the header bytes so far
    // stored block
    uint32_t stored_left;
    // dynamic block header
    unsigned nlen, ndist, ncodelen, lens_have;
    uint8_t lens[320];
    unsigned lit_max, dist_max; // longest code of each table in use
    uint32_t codelen_table[1u << for_gz::kCodeLenBits];
    uint32_t lit_table[for_gz::kLitTableSize];
    uint32_t dist_table[for_gz::kDistTableSize];
    // the member's check values
    uint32_t crc;
    uint32_t isize;
    // decoded bytes: buf[0, rpos) delivered, buf[rpos, wpos) pending output,
    // buf[mstart, wpos) what the current stream may refer back to,
    // buf[crc_pos, wpos) not yet in crc/isize
    size_t wpos, rpos, mstart, crc_pos;
    uint8_t buf[for_gz::kBufSize + for_gz::kBufSlack];
};

void for__gz_init(for_gz_state *z);
// Decodes compressed bytes in[0, in_len) into out[0, out_cap). Sets *in_used
// and *out_made. Returns kGzOk while decoding can go on (it stops when the
// input is used up or the output is full), or an error (final: every later
// call returns it again). Members that follow one another are decoded as one
// stream; zero bytes after a member are passed over; other bytes after a
// complete member that do not start a new member are kGzTrailingData.
// Decoded bytes may be held back for want of room: at the end of the input,
// call again with no input until a call makes no output, then finish. An
// error is returned only once every byte decoded before it has been made.
int for__gz_decode(for_gz_state *z, const uint8_t *in, size_t in_len, size_t *in_used, uint8_t *out,
                   size_t out_cap, size_t *out_made);
// At the end of the compressed input: kGzOk when it ended at a member
// boundary (after at least one member) or in zero padding, else kGzCutShort
// (or the error already met).
int for__gz_finish(const for_gz_state *z);

// For tests and fuzzing: like for__gz_init, but the input is one bare DEFLATE
// stream; decoding stops after its last block and leaves the bytes after it
// (*in_used counts none of them).
void for__gz_init_raw(for_gz_state *z);
