// Streaming gzip decoder (stub: refuses everything until the decoder lands).
#include "recio/for_gzip.h"

#include <cstring>

const char *for__gz_result_text(int r) {
    return r == kGzOk ? "no error" : "the compressed data is damaged";
}

// Fewer than three bytes give false before any is read; the third must be 8, gzip's deflate
// method.
bool for__gz_signature(const uint8_t *p, size_t n) {
    return n >= 3 && p[0] == 0x1f && p[1] == 0x8b && p[2] == 0x08;
}

void for__gz_init(for_gz_state *z) {
    std::memset(static_cast<void *>(z), 0, sizeof *z);
}

void for__gz_init_raw(for_gz_state *z) {
    for__gz_init(z);
    // Set after for__gz_init, whose memset would clear it.
    z->raw = true;
}

int for__gz_decode(for_gz_state *z, const uint8_t *in, size_t in_len, size_t *in_used, uint8_t *out,
                   size_t out_cap, size_t *out_made) {
    (void)in;
    (void)in_len;
    (void)out;
    (void)out_cap;
    *in_used = 0;
    *out_made = 0;
    // Kept in the state so that a later for__gz_finish returns the same code.
    z->error = kGzBadHeader;
    return z->error;
}

// A stored error wins over kGzCutShort; kGzOk is never returned.
int for__gz_finish(const for_gz_state *z) {
    return z->error != kGzOk ? z->error : kGzCutShort;
}
