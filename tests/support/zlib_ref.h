// zlib as the reference for the gzip decoder's tests, fuzzer and benchmark
// (never part of the tool).
#pragma once

#include <zlib.h>

#include <string>

namespace testsupport {

constexpr int kZlibGzip = 15 + 16; // window bits: a gzip member
constexpr int kZlibRaw = -15;      // window bits: a bare DEFLATE stream

// `data` compressed by zlib as one member (or one bare stream), with the
// header fields of `head` when given.
std::string zlib_compress(const std::string &data, int level, int strategy = Z_DEFAULT_STRATEGY,
                          int window_bits = kZlibGzip, gz_header *head = nullptr);

// zlib's reading of a stream: accepted or refused, and what it gave before
// it stopped. In gzip mode members follow one another, zero bytes after a
// member are passed over and anything else must begin a member.
struct ZlibInflated {
    bool ok;
    std::string out;
    size_t used; // a bare stream accepted: its length, the bytes after it not counted
};
ZlibInflated zlib_inflate(const std::string &stream, int window_bits = kZlibGzip);

} // namespace testsupport
