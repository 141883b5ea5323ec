// The gzip decoder against zlib's streaming inflate (gzip mode) on the same
// data in the same run: a generated realistic output (scripts/gen_excited.py
// --realistic) compressed by zlib at levels 1, 6 and 9, given in 64 KiB
// pieces of input, with the output taken in chunks of 8 KiB (the record
// stream's), 64 KiB or 1 MiB. BM_GzipRatio reports both throughputs (MB of
// decompressed text per second) and the ratio ours / zlib.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "recio/gzip/for_gzip.h"
#include "support/file_io.h"
#include "support/zlib_ref.h"

namespace {

constexpr size_t kInPiece = 65536;

// About 40 MB of realistic output, generated once per process into a
// scratch file that is removed at once.
const std::string &plain_text() {
    static std::string text;
    if (!text.empty()) return text;
    char tmpl[] = "/tmp/tarvex_bench_gzip_XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0) std::abort();
    close(fd);
    const std::string cmd = std::string("python3 '") + TARVEX_SOURCE_DIR +
                            "/scripts/gen_excited.py' --realistic --size-mb 40 --seed 7 -o '" +
                            tmpl + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    text = testsupport::read_file(tmpl);
    unlink(tmpl);
    if (text.empty()) std::abort();
    return text;
}

const std::string &compressed(int level) {
    static std::string by_level[10];
    if (by_level[level].empty()) by_level[level] = testsupport::zlib_compress(plain_text(), level);
    return by_level[level];
}

// Decompressed bytes, with a light sum of every 4096th so that no output goes unread.
struct Tally {
    size_t bytes = 0;
    uint64_t sum = 0;
    void add(const uint8_t *p, size_t n) {
        for (size_t i = (4096 - bytes % 4096) % 4096; i < n; i += 4096)
            sum += p[i];
        bytes += n;
    }
};

Tally ours(const std::string &gz, std::vector<uint8_t> &out) {
    static auto z = std::make_unique<for_gz_state>();
    for__gz_init(z.get());
    Tally t;
    const auto *p = reinterpret_cast<const uint8_t *>(gz.data());
    size_t pos = 0;
    for (;;) {
        const size_t n = std::min(kInPiece, gz.size() - pos);
        size_t used = 0, made = 0;
        if (for__gz_decode(z.get(), p + pos, n, &used, out.data(), out.size(), &made) != kGzOk)
            std::abort();
        pos += used;
        t.add(out.data(), made);
        if (used == 0 && made == 0) break;
    }
    if (for__gz_finish(z.get()) != kGzOk) std::abort();
    return t;
}

Tally theirs(const std::string &gz, std::vector<uint8_t> &out) {
    z_stream s{};
    if (inflateInit2(&s, testsupport::kZlibGzip) != Z_OK) std::abort();
    Tally t;
    auto *p = reinterpret_cast<Bytef *>(const_cast<char *>(gz.data()));
    size_t pos = 0;
    for (int rc = Z_OK; rc != Z_STREAM_END;) {
        if (s.avail_in == 0) {
            const size_t n = std::min(kInPiece, gz.size() - pos);
            s.next_in = p + pos;
            s.avail_in = static_cast<uInt>(n);
            pos += n;
        }
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&s, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) std::abort();
        t.add(out.data(), out.size() - s.avail_out);
    }
    inflateEnd(&s);
    return t;
}

void BM_GzipRatio(benchmark::State &state) {
    using clock = std::chrono::steady_clock;
    const std::string &gz = compressed(static_cast<int>(state.range(0)));
    std::vector<uint8_t> out(static_cast<size_t>(state.range(1)));
    clock::duration mine{}, ref{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        const Tally a = ours(gz, out);
        const auto t1 = clock::now();
        const Tally b = theirs(gz, out);
        const auto t2 = clock::now();
        if (a.bytes != plain_text().size() || a.bytes != b.bytes || a.sum != b.sum)
            state.SkipWithError("the decoders disagree");
        mine += t1 - t0;
        ref += t2 - t1;
    }
    const double mb =
        static_cast<double>(plain_text().size()) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["ours_MBps"] = mb / std::chrono::duration<double>(mine).count();
    state.counters["zlib_MBps"] = mb / std::chrono::duration<double>(ref).count();
    state.counters["ours_vs_zlib"] =
        static_cast<double>(ref.count()) / static_cast<double>(mine.count());
    state.counters["ratio_in_out"] =
        static_cast<double>(gz.size()) / static_cast<double>(plain_text().size());
}
BENCHMARK(BM_GzipRatio)
    ->ArgNames({"level", "chunk"})
    ->ArgsProduct({{1, 6, 9}, {8192, 65536, 1 << 20}})
    ->Unit(benchmark::kMillisecond);

} // namespace
