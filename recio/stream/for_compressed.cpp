// Compressed input of a connection. The connection owns one fixed block
// (decoder state and compressed-input buffer), made at connection through
// the layer's allocator and freed at disconnection; reading then decodes
// straight into the record buffer, and everything the record stream does
// above its byte source stays as it is.
//
//   descriptor --read--> in[pos, end) --decode--> record buffer (dst)
//
#include "recio/stream/for_compressed.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "diag/diag.h"
#include "recio/stream/for_get.h"
#include "recio/gzip/for_gzip.h"
#include "platform/for_sys.h"

namespace {

constexpr size_t kCompressedInput = 65536; // compressed bytes read per refill

enum : uint8_t { kModeProbe = 0, kModePlain = 1, kModeGzip = 2 };

// A signature: its bytes, and where one of the digits 1 to 9 stands instead.
struct signature {
    for_input_kind kind;
    uint8_t len;
    int8_t digit_at; // -1: none
    uint8_t bytes[kInputProbeLen];
};
// bzip2 begins "BZh", a block size digit, and the magic of a block or of the
// stream's end; three letters alone are too common at the start of a text.
constexpr signature kSignatures[] = {
    {kInputGzip, 3, -1, {for_gz::kSignature[0], for_gz::kSignature[1], for_gz::kSignature[2]}},
    {kInputBzip2, 10, 3, {'B', 'Z', 'h', 0, 0x31, 0x41, 0x59, 0x26, 0x53, 0x59}},
    {kInputBzip2, 10, 3, {'B', 'Z', 'h', 0, 0x17, 0x72, 0x45, 0x38, 0x50, 0x90}},
    {kInputXz, 6, -1, {0xfd, '7', 'z', 'X', 'Z', 0x00}},
    {kInputZstd, 4, -1, {0x28, 0xb5, 0x2f, 0xfd}},
    {kInputZip, 4, -1, {'P', 'K', 0x03, 0x04}},
};

// How many of the first n bytes agree with the signature (stops at the first
// that does not).
size_t agreeing(const signature &s, const uint8_t *p, size_t n) {
    size_t i = 0;
    for (; i < n && i < s.len; ++i) {
        const bool ok =
            static_cast<int>(i) == s.digit_at ? (p[i] >= '1' && p[i] <= '9') : p[i] == s.bytes[i];
        if (!ok) break;
    }
    return i;
}

} // namespace

struct for_compressed_input {
    for_gz_state z;
    uint8_t mode;
    uint8_t source_ended;       // the descriptor gave its end of file
    int32_t pending;            // condition the next read reports, or 0
    int64_t pending_errno;      // its system error, or 0
    const char *pending_detail; // else what is wrong with the input
    size_t pos, end;            // compressed bytes not yet decoded: in[pos, end)
    uint8_t in[kCompressedInput];
};

namespace {

// A failed read of the descriptor: reported with its system error.
void fail_read(for_compressed_input *c) {
    c->pending = kErrorDuringRead;
    c->pending_errno = errno;
}

// Damaged compressed data: reported with what is wrong.
void fail_damaged(for_compressed_input *c, int result) {
    c->pending = kErrorDuringRead;
    c->pending_errno = 0;
    c->pending_detail = for__gz_result_text(result);
}

int report_pending(LUB *lub, for_compressed_input *c) {
    if (c->pending_errno)
        lub->saved_errno = c->pending_errno;
    else
        lub->saved_detail = c->pending_detail;
    return c->pending;
}

// Reads into in[end, limit) once; false (failure pending) when the read failed.
bool refill(LUB *lub, for_compressed_input *c, size_t limit) {
    size_t n = 0;
    if (!for__read_input(lub->fd, reinterpret_cast<char *>(c->in + c->end), limit - c->end, &n,
                         lub)) {
        fail_read(c);
        return false;
    }
    c->end += n;
    if (n == 0) c->source_ended = 1;
    return true;
}

// First read of a pipe: enough bytes to tell what it holds. They stay in
// `in` and are the first bytes of the text or of the compressed stream.
int probe(LUB *lub, for_compressed_input *c) {
    for (;;) {
        const for_input_kind kind = for__input_kind(c->in, c->end, c->source_ended);
        if (kind == kInputPlain) {
            c->mode = kModePlain;
            return 0;
        }
        if (kind == kInputGzip) {
            c->mode = kModeGzip;
            return 0;
        }
        if (kind != kInputUndecided) {
            c->pending = kErrorDuringRead;
            c->pending_detail = for__unread_kind_text(kind);
            return report_pending(lub, c);
        }
        if (!refill(lub, c, kInputProbeLen)) return report_pending(lub, c);
    }
}

// Plain text from a pipe: the bytes taken by the probe first.
int read_plain(LUB *lub, for_compressed_input *c, char *dst, size_t want, size_t *got) {
    if (c->pos < c->end) {
        const size_t n = c->end - c->pos < want ? c->end - c->pos : want;
        memcpy(dst, c->in + c->pos, n);
        c->pos += n;
        *got = n;
        return 0;
    }
    if (!for__read_input(lub->fd, dst, want, got, lub)) {
        lub->saved_errno = errno;
        return kErrorDuringRead;
    }
    return 0;
}

// Decodes into dst until it is full or the input ends; a pipe gives what it
// has once its compressed bytes are used up. A failure is left pending.
void decode(LUB *lub, for_compressed_input *c, char *dst, size_t want, size_t *got) {
    uint8_t *out = reinterpret_cast<uint8_t *>(dst);
    while (*got < want) {
        if (c->pos == c->end && !c->source_ended) {
            if (*got > 0 && !lub->flags.seekable) return;
            c->pos = c->end = 0;
            if (!refill(lub, c, kCompressedInput)) return;
        }
        size_t used = 0, made = 0;
        const int r = for__gz_decode(&c->z, c->in + c->pos, c->end - c->pos, &used, out + *got,
                                     want - *got, &made);
        c->pos += used;
        *got += made;
        if (r != kGzOk) return fail_damaged(c, r);
        if (used || made) continue;
        if (c->source_ended) {
            const int f = for__gz_finish(&c->z);
            if (f != kGzOk) fail_damaged(c, f);
            return;
        }
        if (c->pos < c->end) {
            // The decoder wants more than the bytes left: they go to the
            // front and more are read behind them.
            if (c->pos == 0 && c->end == kCompressedInput) return fail_damaged(c, kGzBadHeader);
            memmove(c->in, c->in + c->pos, c->end - c->pos);
            c->end -= c->pos;
            c->pos = 0;
            if (!refill(lub, c, kCompressedInput)) return;
        }
    }
}

int read_gzip(LUB *lub, for_compressed_input *c, char *dst, size_t want, size_t *got) {
    decode(lub, c, dst, want, got);
    if (!c->pending) return 0;
    // The lines before the failure are given; the one it cuts short is not,
    // and the next read reports the failure.
    const void *last = memrchr(dst, for_get::line_terminator(lub), *got);
    if (!last) {
        *got = 0;
        return report_pending(lub, c);
    }
    *got = static_cast<size_t>(static_cast<const char *>(last) - dst) + 1;
    return 0;
}

// Reads the first bytes of a regular file without moving its position.
size_t read_head(int fd, uint8_t *head) {
    size_t n = 0;
    while (n < kInputProbeLen) {
        const ssize_t r = for__sys_pread(fd, head + n, kInputProbeLen - n, static_cast<off_t>(n));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        n += static_cast<size_t>(r);
    }
    return n;
}

int attach(LUB *lub, uint8_t mode) {
    void *mem = nullptr;
    if (for__get_vm(sizeof(for_compressed_input), &mem) != 0) return kNoMemory;
    for_compressed_input *c = static_cast<for_compressed_input *>(mem);
    for__gz_init(&c->z);
    c->mode = mode;
    c->source_ended = 0;
    c->pending = 0;
    c->pending_errno = 0;
    c->pending_detail = nullptr;
    c->pos = c->end = 0;
    lub->gz = c;
    return 0;
}

} // namespace

for_input_kind for__input_kind(const uint8_t *p, size_t n, bool at_end) {
    bool could_be = false;
    for (const signature &s : kSignatures) {
        const size_t k = agreeing(s, p, n);
        if (k == s.len) return s.kind;
        if (k == n) could_be = true;
    }
    return could_be && !at_end && n < kInputProbeLen ? kInputUndecided : kInputPlain;
}

const char *for__unread_kind_text(for_input_kind kind) {
    switch (kind) {
    case kInputBzip2:
        return "the input is bzip2-compressed, which is not read directly: unpack it "
               "(bunzip2 -k FILE) or pipe it in (bzcat FILE, see the README)";
    case kInputXz:
        return "the input is xz-compressed, which is not read directly: unpack it "
               "(unxz -k FILE) or pipe it in (xzcat FILE, see the README)";
    case kInputZstd:
        return "the input is zstd-compressed, which is not read directly: unpack it "
               "(unzstd FILE) or pipe it in (zstdcat FILE, see the README)";
    case kInputZip:
        return "the input is a zip archive, which is not read directly: unpack it "
               "(unzip FILE) or pipe it in (unzip -p FILE, see the README)";
    default:
        return nullptr;
    }
}

int for__connect_compressed(LUB *lub, const struct stat &st) {
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return attach(lub, kModeProbe);
    if (!S_ISREG(st.st_mode)) return 0;
    uint8_t head[kInputProbeLen];
    const size_t n = read_head(lub->fd, head);
    const for_input_kind kind = for__input_kind(head, n, true);
    if (kind == kInputGzip) return attach(lub, kModeGzip);
    if (const char *text = for__unread_kind_text(kind)) {
        lub->saved_detail = text;
        return kOpenFailure;
    }
    return 0;
}

namespace {

constexpr size_t kUtf16Probe = 64;

// 0: not UTF-16; 1: with a byte order mark; 2: little-endian, 3: big-endian
// without one (a NUL in every other byte of the first line, up to 64 bytes).
int utf16_form(const uint8_t *p, size_t n) {
    if (n >= 2 && ((p[0] == 0xff && p[1] == 0xfe) || (p[0] == 0xfe && p[1] == 0xff))) return 1;
    size_t line = 0;
    while (line + 1 < n && !(p[line] == '\n' && p[line + 1] == 0) &&
           !(p[line] == 0 && p[line + 1] == '\n'))
        line += 2;
    if (line < 2) return 0;
    bool low = true, high = true; // NUL at the odd, at the even offsets
    for (size_t i = 0; i < line; i += 2) {
        low = low && p[i] != 0 && p[i + 1] == 0;
        high = high && p[i] == 0 && p[i + 1] != 0;
    }
    return low ? 2 : high ? 3 : 0;
}

} // namespace

const char *for__utf16_text(LUB *lub) {
    uint8_t head[kUtf16Probe];
    size_t n = 0;
    if (lub->gz) {
        if (lub->gz->mode != kModePlain) return nullptr;
        n = lub->gz->end < kUtf16Probe ? lub->gz->end : kUtf16Probe;
        memcpy(head, lub->gz->in, n);
    } else if (lub->flags.regular_file) {
        while (n < kUtf16Probe) {
            const ssize_t r =
                for__sys_pread(lub->fd, head + n, kUtf16Probe - n, static_cast<off_t>(n));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            n += static_cast<size_t>(r);
        }
    }
    switch (utf16_form(head, n)) {
    case 1:
        return "%.0sthe input is UTF-16 text, which is not read: convert it to UTF-8 first "
               "(iconv -f UTF-16 -t UTF-8 FILE > FILE.txt)";
    case 2:
        return "%.0sthe input is UTF-16 text, which is not read: convert it to UTF-8 first "
               "(iconv -f UTF-16LE -t UTF-8 FILE > FILE.txt)";
    case 3:
        return "%.0sthe input is UTF-16 text, which is not read: convert it to UTF-8 first "
               "(iconv -f UTF-16BE -t UTF-8 FILE > FILE.txt)";
    default:
        return nullptr;
    }
}

void for__free_compressed(LUB *lub) {
    for__free_vm(lub->gz);
    lub->gz = nullptr;
}

int for__read_compressed(LUB *lub, char *dst, size_t want, size_t *got) {
    *got = 0;
    for_compressed_input *c = lub->gz;
    if (c->pending) return report_pending(lub, c);
    if (c->mode == kModeProbe) {
        if (int err = probe(lub, c)) return err;
    }
    if (c->mode == kModePlain) return read_plain(lub, c, dst, want, got);
    return read_gzip(lub, c, dst, want, got);
}
