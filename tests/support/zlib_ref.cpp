// zlib as the reference for the gzip decoder.
#include "support/zlib_ref.h"

#include <cstdlib>
#include <cstring>

namespace testsupport {

namespace {

// The cast drops const because zlib's stream pointers are not const; input strings are only read
// through it, and the one string written this way, `out`, is itself not const.
Bytef *bytes(const std::string &s) {
    return reinterpret_cast<Bytef *>(const_cast<char *>(s.data()));
}

} // namespace

std::string zlib_compress(const std::string &data, int level, int strategy, int window_bits,
                          gz_header *head) {
    z_stream s{};
    if (deflateInit2(&s, level, Z_DEFLATED, window_bits, 8, strategy) != Z_OK) std::abort();
    if (head && deflateSetHeader(&s, head) != Z_OK) std::abort();
    // Sized after the header is set, so that the bound counts its fields and one Z_FINISH call can
    // write everything.
    std::string out(deflateBound(&s, static_cast<uLong>(data.size())) + 64, '\0');
    s.next_in = bytes(data);
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = bytes(out);
    s.avail_out = static_cast<uInt>(out.size());
    if (deflate(&s, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

ZlibInflated zlib_inflate(const std::string &stream, int window_bits) {
    ZlibInflated r{false, {}, 0};
    z_stream s{};
    if (inflateInit2(&s, window_bits) != Z_OK) std::abort();
    s.next_in = bytes(stream);
    s.avail_in = static_cast<uInt>(stream.size());
    char chunk[16384];
    for (;;) {
        s.next_out = reinterpret_cast<Bytef *>(chunk);
        s.avail_out = sizeof chunk;
        const int rc = inflate(&s, Z_NO_FLUSH);
        // Appended before `rc` is looked at, so output produced ahead of an error is kept.
        r.out.append(chunk, sizeof chunk - s.avail_out);
        if (rc == Z_STREAM_END) {
            if (window_bits < 0) {
                r.ok = true;
                r.used = stream.size() - s.avail_in;
                break;
            }
            while (s.avail_in > 0 && *s.next_in == 0) {
                ++s.next_in;
                --s.avail_in;
            }
            if (s.avail_in == 0) {
                r.ok = true;
                break;
            }
            // The reset leaves next_in and avail_in alone, so the next member is read from where
            // the zeros ended and its output joins `r.out`.
            inflateReset(&s);
            continue;
        }
        // A truncated or empty stream ends here with Z_BUF_ERROR once the input is used up,
        // leaving `ok` false.
        if (rc != Z_OK) break; // refused, or cut short (no progress)
    }
    inflateEnd(&s);
    return r;
}

} // namespace testsupport
