// Fuzzer of the record stream: arbitrary bytes read as records from a regular
// file (raw and through formatted READs) and from standard input as a pipe,
// and written back through a formatted WRITE. The records, rejoined with line
// feeds, must give back the input: one carriage return before a line feed
// goes, a line of only Ctrl-Z ends the file (from a file, only when nothing
// but line ends follows it), an unterminated last line gets
// its line feed, and a line longer than the cap on the held part of a record
// reads as its first bytes up to the cap (the cap is lowered for half the
// inputs, so that it lies among their line lengths).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/diag.h"
#include "process/process.h"
#include "tests/fuzz/fuzz_support.h"
#include "recio/xfer/for_items.h"
#include "recio/recio.h"
#include "support/unit_builder.h"

namespace {

constexpr uint64_t kCwReadStatus = kCwErr | kCwEnd | kCwEor | kCwPad | kCwCompiledFmt;
constexpr uint64_t kCwWrite = kCwErr | kCwCvtTol | kCwCompiledFmt;
constexpr uint32_t kFmtText[] = {kFmtStart, 0x00010048u, kFmtEnd}; // (A)

std::string g_dir, g_in, g_out;

void remove_dir() {
    unlink(g_in.c_str());
    unlink(g_out.c_str());
    rmdir(g_dir.c_str());
}

// The scratch directory goes first: the abort skips the handlers of exit.
[[noreturn]] void fail(const char *what, long a = 0, long b = 0) {
    std::fprintf(stderr, "record stream: %s (%ld, %ld)\n", what, a, b);
    remove_dir();
    std::abort();
}

// The records the input must give: from a file, where a line of only Ctrl-Z
// ends it only when nothing but line ends (no more than the cap) follows;
// from the console, where such a line always ends the input.
std::vector<std::string> expected_records(const std::string &in, bool console) {
    std::vector<std::string> out;
    size_t p = 0;
    while (p < in.size()) {
        size_t lf = in.find('\n', p);
        std::string rec = in.substr(p, lf == std::string::npos ? std::string::npos : lf - p);
        p = lf == std::string::npos ? in.size() : lf + 1;
        if (!rec.empty() && rec.back() == '\r') rec.pop_back();
        if (rec == "\x1a" && (console || (in.size() - p <= for__l_held_record_max &&
                                          in.find_first_not_of("\r\n", p) == std::string::npos)))
            break;
        if (rec.size() > for__l_held_record_max) rec.resize(for__l_held_record_max);
        out.push_back(rec);
    }
    return out;
}

// An item as long as the longest record, plus one blank.
std::string item_for(const std::vector<std::string> &recs) {
    size_t n = 0;
    for (const std::string &r : recs)
        n = r.size() > n ? r.size() : n;
    return std::string(n + 1, '\0');
}

// The item read holds the record and blanks after it, as long as the
// record's trailing blanks are left out of both. One comparison of memory
// each: the item is as long as the longest record, so a loop per character
// would cost the square of the input's size.
bool same_text(const std::string &item, const std::string &rec) {
    static std::string blanks;
    if (blanks.size() < item.size()) blanks.assign(item.size(), ' ');
    const size_t n = rec.size() < item.size() ? rec.size() : item.size();
    return std::memcmp(item.data(), rec.data(), n) == 0 &&
           std::memcmp(item.data() + n, blanks.data(), item.size() - n) == 0 &&
           std::memcmp(rec.data() + n, blanks.data(), rec.size() - n) == 0;
}

void close_unit(int32_t lun) {
    if (const int s = testsupport::close_unit(lun)) fail("CLOSE failed", lun, s);
}

// One formatted READ (A) of the next record into `item`; returns the status.
int read_text(int32_t lun, std::string &item) {
    for_stmt st{};
    const for_desc d = for_text_item(item.data(), static_cast<int64_t>(item.size()), kDescLast);
    return for_read_seq_fmt(&st, lun, kCwReadStatus, &d, kFmtText);
}

// Records of the regular file by the record stream itself, each written back
// to unit 11 with the text format.
std::vector<std::string> raw_records_copied() {
    if (const int s = testsupport::open_unit(13, g_in, "old")) fail("OPEN of the input failed", s);
    if (const int s = testsupport::open_unit(11, g_out, "replace"))
        fail("OPEN of the copy failed", s);
    std::vector<std::string> recs;
    for_stmt st{};
    LUB *lub = nullptr;
    if (for__acquire_lun(13, &lub, &st, kStmtReadSeqFmt) != 0 || !lub) fail("unit 13 not held");
    int r;
    while ((r = for__get_s(lub, nullptr, 0)) == 0) {
        if (lub->current > lub->record_end) fail("record ends before it starts");
        recs.emplace_back(lub->current, static_cast<size_t>(lub->record_end - lub->current));
        if (recs.size() > 1000000) fail("too many records");
    }
    if (r != kEndOfFileDuringRead) fail("raw read ended with an error", r);
    for__release_lun(13);
    for (const std::string &rec : recs) {
        for_stmt ws{};
        const for_desc d = for_text_item(rec.data(), static_cast<int64_t>(rec.size()), kDescLast);
        if (const int s = for_write_seq_fmt(&ws, 11, kCwWrite, &d, kFmtText))
            fail("WRITE failed", s);
    }
    close_unit(11);
    close_unit(13);
    return recs;
}

void from_regular_file(const uint8_t *data, size_t size, const std::vector<std::string> &want) {
    if (!fuzz::write_file(g_in, data, size)) fail("cannot write the input file", errno);

    const std::vector<std::string> raw = raw_records_copied();
    if (raw != want)
        fail("raw records differ", static_cast<long>(raw.size()), static_cast<long>(want.size()));
    std::string joined;
    for (const std::string &rec : want)
        joined += rec + "\n";
    if (fuzz::read_file(g_out) != joined) fail("records written back differ from the input");

    if (const int s = testsupport::open_unit(10, g_in, "old")) fail("OPEN of unit 10 failed", s);
    std::string item = item_for(want);
    for (size_t i = 0;; ++i) {
        const int s = read_text(10, item);
        if (s == -1) {
            if (i != want.size())
                fail("file: end of file after too few records", static_cast<long>(i));
            if (read_text(10, item) != -1)
                fail("file: a second READ after the end is not end of file");
            break;
        }
        if (s != 0) fail("file: READ failed", s, static_cast<long>(i));
        if (i >= want.size() || !same_text(item, want[i]))
            fail("file: record differs", static_cast<long>(i));
    }
    close_unit(10);
}

// Standard input as a pipe or as a regular file: every READ must take exactly
// its own line from it, so that whatever reads standard input next finds the
// rest. The console unit is closed afterwards, so that its next use connects
// afresh to the next descriptor 0.
void from_stdin(const uint8_t *data, size_t size, const std::vector<std::string> &want,
                bool regular) {
    if (regular) {
        const int fd = open(g_in.c_str(), O_RDONLY);
        if (fd < 0) fail("open of the input as standard input", errno);
        dup2(fd, 0);
        close(fd);
    } else {
        int p[2];
        if (pipe(p) != 0) fail("pipe", errno);
        if (size > 60000) fcntl(p[1], F_SETPIPE_SZ, static_cast<int>(size + 4096)); // beyond 64 KiB
        for (size_t off = 0; off < size;) {
            const ssize_t w = write(p[1], data + off, size - off);
            if (w <= 0) fail("pipe write", errno);
            off += static_cast<size_t>(w);
        }
        close(p[1]);
        dup2(p[0], 0);
        close(p[0]);
    }

    std::string item = item_for(want);
    size_t consumed = 0;
    for (size_t i = 0;; ++i) {
        const int s = read_text(kLunRead, item);
        if (s == -1) {
            if (i != want.size())
                fail("stdin: end of file after too few records", static_cast<long>(i));
            break;
        }
        if (s != 0) fail("stdin: READ failed", s, static_cast<long>(i));
        if (i >= want.size() || !same_text(item, want[i]))
            fail("stdin: record differs", static_cast<long>(i));
        const void *lf = std::memchr(data + consumed, '\n', size - consumed);
        consumed = lf ? static_cast<size_t>(static_cast<const uint8_t *>(lf) - data) + 1 : size;
        long left = -1;
        if (regular) {
            left = static_cast<long>(size) - static_cast<long>(lseek(0, 0, SEEK_CUR));
        } else {
            int pending = -1;
            if (ioctl(0, FIONREAD, &pending) == 0) left = pending;
        }
        if (left != static_cast<long>(size - consumed))
            fail(regular ? "stdin file: not positioned right after the line"
                         : "stdin pipe: the READ took bytes beyond its line",
                 left, static_cast<long>(size - consumed));
    }
    close_unit(kLunRead);
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    close(devnull);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setenv("FOR_IGNORE_EXCEPTIONS", "1", 1);
    // Buffers of 512 bytes: the refills and the doubling for a long line
    // come with inputs of a few kilobytes.
    setenv("FORT_BLOCKSIZE", "512", 1);
    g_dir = fuzz::make_scratch_dir("tarvex-fuzz-stream");
    if (g_dir.empty()) fail("mkdtemp", errno);
    g_in = g_dir + "/in.txt";
    g_out = g_dir + "/copy.txt";
    for_rtl_init_(nullptr, nullptr);
    std::atexit(remove_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20) return -1;
    // Caps from 2 to 9001 bytes: below, at and above the buffer of 8192.
    for__l_held_record_max = size % 2 ? kMaxHeldRecord : 2 + size / 2 % 9000;
    const std::string in(reinterpret_cast<const char *>(data), size);
    from_regular_file(data, size, expected_records(in, false));
    const std::vector<std::string> want = expected_records(in, true);
    // A pipe is read one byte per call: past 1536 bytes (a line that makes
    // the 512-byte buffer double twice) it adds time more than cases.
    if (size <= 1536) from_stdin(data, size, want, false);
    from_stdin(data, size, want, true);
    return 0;
}
