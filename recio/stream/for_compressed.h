// Compressed input: an input connection whose file or pipe holds gzip data
// is read as the text it packs; other compressed formats are named and
// refused. Plain input is read as it always was.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "recio/recio.h"

// What the first bytes of an input say it is.
enum for_input_kind : uint8_t {
    kInputUndecided = 0, // too few bytes yet to tell
    kInputPlain,
    kInputGzip,
    kInputBzip2,
    kInputXz,
    kInputZstd,
    kInputZip,
};
constexpr size_t kInputProbeLen = 10; // bytes that decide every kind
// The kind of an input that begins with p[0, n); at_end: nothing follows.
for_input_kind for__input_kind(const uint8_t *p, size_t n, bool at_end);
// The line in plain words for an input whose first bytes are UTF-16 text (a
// byte order mark, or NUL in every other byte of the first line), which
// names the conversion; null for any other. Looks at the first bytes of a
// regular file, or at those a pipe's probe took.
const char *for__utf16_text(LUB *lub);
// What the user is told about a kind that is not read directly, or null.
const char *for__unread_kind_text(for_input_kind kind);

// Connects the compressed-input side of an input unit (STATUS old) whose
// descriptor is open: a regular file is looked at now, a pipe or socket at
// its first read. Returns 0, kOpenFailure for a file in a format that is not
// read (lub->saved_detail says which), or kNoMemory.
int for__connect_compressed(LUB *lub, const struct stat &st);
// Frees what for__connect_compressed allocated (the unit's `gz`).
void for__free_compressed(LUB *lub);
// The byte source of a unit that has a compressed-input side: up to `want`
// bytes of text into dst, *got of them. Returns 0, with *got 0 only at the
// end of the input, or kErrorDuringRead: the saved system error, or the
// saved detail when the compressed data is damaged or in a format that is
// not read. Records made of the bytes given before an error are whole: a
// line that the error cuts short is never given.
int for__read_compressed(LUB *lub, char *dst, size_t want, size_t *got);
