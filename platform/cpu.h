// The processor's own details, one file per processor, chosen when the
// product is built: the saved program counter and the register dump of a
// signal's context, the floating-point mode, the instruction that checks an
// array bound, the ELF machine of the program, and the byte order the word
// scans of the record layer assume.
#pragma once

#if defined(__x86_64__)
#include "platform/cpu_x86_64.h"
#elif defined(__aarch64__)
#include "platform/cpu_aarch64.h"
#else
#error                                                                                             \
    "no processor file for this processor: write platform/cpu_<processor>.h after platform/cpu_x86_64.h and choose it in platform/cpu.h"
#endif

// The scans that test eight bytes of a record at once take its first byte
// as the word's lowest.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the word scans of the record layer take the first byte as the lowest");
