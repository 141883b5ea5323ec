// Reading a large file of 30-to-80-character lines record by record through
// for__get_s against a plain memchr line splitter with the same 8192-byte
// reads. BM_RecordStreamRatio reports for__get_s throughput / splitter throughput.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "diag/diag.h"
#include "recio/recio.h"

namespace {

constexpr size_t kBufferSize = kDefaultBufferUnit;

// A 50 MB file written once per process to /tmp and removed at exit.
const char *input_file() {
    static std::string path;
    // A non-empty path marks the file as already made, so later benchmarks reuse it.
    if (!path.empty()) return path.c_str();
    char tmpl[] = "/tmp/tarvex_bench_stream_XXXXXX";
    const int fd = mkstemp(tmpl);
    path = tmpl;
    std::mt19937_64 g(3);
    std::string chunk;
    size_t total = 0;
    // The limit is 52,428,800 bytes. Each chunk ends at the first whole line that reaches 1 MiB,
    // so the file runs slightly over the limit and ends with a newline.
    while (total < 50u << 20) {
        chunk.clear();
        while (chunk.size() < (1u << 20)) {
            // The remainder is 0 to 50, which gives lengths of 30 to 80.
            const size_t len = 30 + g() % 51;
            for (size_t i = 0; i < len; ++i)
                chunk += static_cast<char>('a' + g() % 26);
            chunk += '\n';
        }
        if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) break;
        total += chunk.size();
    }
    close(fd);
    // The lambda needs no capture because path is static. It is registered after path was
    // constructed, so it runs before path is destroyed.
    std::atexit([] { unlink(path.c_str()); });
    return path.c_str();
}

// Counts records and their bytes so that neither reader can skip work.
struct Tally {
    uint64_t records = 0;
    uint64_t bytes = 0;
};

// Sets up a unit by hand instead of through an OPEN, reads to the end and releases everything, so
// set-up and release are timed too.
Tally read_with_get_s(const char *path) {
    LUB lub;
    std::memset(static_cast<void *>(&lub), 0, sizeof lub);
    lub.fd = open(path, O_RDONLY);
    lub.record_type = kRecStreamLF;
    lub.record_capacity = 134;
    lub.block_size = kDefaultBlockSize;
    lub.flags.formatted = 1;
    lub.flags.seekable = 1;
    lub.flags.recl_defaulted = 1;
    void *mem = nullptr;
    // The allocation is kBufferGuard bytes longer than the buffer_size set below, which counts
    // only the data area.
    for__get_vm(kBufferSize + kBufferGuard, &mem);
    lub.buffer_start = static_cast<char *>(mem);
    lub.buffer_size = kBufferSize;
    for__write_guard(&lub);
    // Equal pointers at the start of the buffer mean that it holds no data yet.
    lub.current = lub.data_end = lub.buffer_start;
    Tally t;
    // Any nonzero result ends the loop, end of file and error alike.
    while (for__get_s(&lub, nullptr, 0) == 0) {
        ++t.records;
        t.bytes += static_cast<uint64_t>(lub.record_end - lub.current);
    }
    for__free_vm(lub.buffer_start);
    close(lub.fd);
    return t;
}

Tally read_with_splitter(const char *path) {
    const int fd = open(path, O_RDONLY);
    static char buf[kBufferSize];
    size_t held = 0;
    Tally t;
    for (;;) {
        // Reads go in behind the unfinished line kept from the last block. If the last newline of
        // a full buffer is at index 8149, 42 bytes are held and the next read asks for 8150. Lines
        // must be shorter than the buffer, or there would be no room left to read into.
        const ssize_t n = read(fd, buf + held, sizeof buf - held);
        if (n <= 0) break;
        char *p = buf;
        char *end = buf + held + n;
        while (char *nl = static_cast<char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) {
            ++t.records;
            t.bytes += static_cast<uint64_t>(nl - p);
            p = nl + 1;
        }
        held = static_cast<size_t>(end - p);
        // The source and target may overlap, hence memmove.
        std::memmove(buf, p, held);
    }
    // A last line without a newline still counts as a record.
    if (held) {
        ++t.records;
        t.bytes += held;
    }
    close(fd);
    return t;
}

void BM_RecordStreamGetS(benchmark::State &state) {
    const char *path = input_file();
    Tally t;
    for (auto _ : state) {
        t = read_with_get_s(path);
        benchmark::DoNotOptimize(t);
    }
    // Tally leaves out the newlines, so one byte per record is added back to get the file's size.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(t.bytes + t.records));
    state.counters["records"] = static_cast<double>(t.records);
}
BENCHMARK(BM_RecordStreamGetS)->Unit(benchmark::kMillisecond);

void BM_RecordStreamSplitter(benchmark::State &state) {
    const char *path = input_file();
    Tally t;
    for (auto _ : state) {
        t = read_with_splitter(path);
        benchmark::DoNotOptimize(t);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(t.bytes + t.records));
    state.counters["records"] = static_cast<double>(t.records);
}
BENCHMARK(BM_RecordStreamSplitter)->Unit(benchmark::kMillisecond);

// Both readers in alternation; the counter is splitter time / for__get_s time,
// which is the throughput of for__get_s relative to the splitter.
void BM_RecordStreamRatio(benchmark::State &state) {
    using clock = std::chrono::steady_clock;
    const char *path = input_file();
    clock::duration ours{}, theirs{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        const Tally a = read_with_get_s(path);
        const auto t1 = clock::now();
        const Tally b = read_with_splitter(path);
        const auto t2 = clock::now();
        // The check comes after t2 and so stays out of both measured times.
        if (a.records != b.records || a.bytes != b.bytes) state.SkipWithError("readers disagree");
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    state.counters["throughput_vs_splitter"] =
        static_cast<double>(theirs.count()) / static_cast<double>(ours.count());
}
BENCHMARK(BM_RecordStreamRatio)->Unit(benchmark::kMillisecond);

} // namespace
