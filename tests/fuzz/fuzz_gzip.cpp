// Fuzzer of the gzip decoder: arbitrary bytes read as a bare DEFLATE stream
// or as gzip members, by the decoder in pieces of every size and by zlib at
// once. Both must accept or both refuse, with the same bytes given.
//
// The first byte chooses: bit 0 bare or gzip, bits 1-3 the size of the
// input pieces, bits 4-7 the output room of a call. The rest is the stream.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "recio/gzip/for_gzip.h"
#include "support/zlib_ref.h"

namespace {

constexpr size_t kPieces[8] = {SIZE_MAX, 1, 2, 3, 7, 64, 1000, 5000};
constexpr size_t kRooms[16] = {65536, 1,   2,   3,    5,    8,    16,    100,
                               257,   258, 259, 1000, 4096, 8192, 40000, 200000};

[[noreturn]] void fail(const char *what, size_t a, size_t b) {
    std::fprintf(stderr, "gzip decoder: %s (%zu, %zu)\n", what, a, b);
    std::abort();
}

struct Decoded {
    int result;
    std::string out;
    size_t used; // input bytes the decoder said it used
};

Decoded decode(const uint8_t *p, size_t n, bool raw, size_t piece, size_t room) {
    static auto z = std::make_unique<for_gz_state>();
    raw ? for__gz_init_raw(z.get()) : for__gz_init(z.get());
    static std::vector<uint8_t> out(200000);
    Decoded d{kGzOk, {}, 0};
    size_t pos = 0;
    for (int idle = 0; idle < 3;) {
        const size_t take = std::min(piece, n - pos);
        size_t used = 0, made = 0;
        const int rc = for__gz_decode(z.get(), p + pos, take, &used, out.data(), room, &made);
        if (used > take || made > room) fail("used or made more than given", used, made);
        d.out.append(reinterpret_cast<const char *>(out.data()), made);
        pos += used;
        d.used = pos;
        if (rc != kGzOk) {
            if (for__gz_finish(z.get()) != rc) fail("finish forgot the error", 0, 0);
            d.result = rc;
            return d;
        }
        idle = (used == 0 && made == 0) ? idle + 1 : 0;
    }
    d.result = for__gz_finish(z.get());
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const bool raw = (data[0] & 1) != 0;
    const size_t piece = kPieces[(data[0] >> 1) & 7], room = kRooms[data[0] >> 4];
    const uint8_t *p = data + 1;
    const size_t n = size - 1;
    const Decoded mine = decode(p, n, raw, piece, room);
    const testsupport::ZlibInflated ref =
        testsupport::zlib_inflate(std::string(reinterpret_cast<const char *>(p), n),
                                  raw ? testsupport::kZlibRaw : testsupport::kZlibGzip);
    if ((mine.result == kGzOk) != ref.ok)
        fail(ref.ok ? "refused what zlib accepts" : "accepted what zlib refuses",
             static_cast<size_t>(mine.result), 0);
    if (mine.out != ref.out) fail("gave other bytes than zlib", mine.out.size(), ref.out.size());
    // A bare stream ends where its last block ends: what follows is the caller's.
    if (raw && ref.ok && mine.used != ref.used)
        fail("used other than the stream's bytes", mine.used, ref.used);
    return 0;
}
