// x86-64 (glibc's signal context). Included through platform/cpu.h only.
#pragma once

#include <elf.h>
#include <signal.h>
#include <ucontext.h>
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>

namespace for_cpu {

// The ELF machine and class of this processor's programs.
constexpr uint16_t kElfMachine = EM_X86_64;
constexpr unsigned char kElfClass = ELFCLASS64;
using ElfHeader = Elf64_Ehdr;

// The first byte of the instruction that checks an array bound and faults
// when the check fails; a segmentation fault at such an instruction is
// reported as a bounds failure. -1: the processor has none. x86-64 has none:
// 0x62, the bounds check of 32-bit x86, begins AVX-512 instructions here,
// which the C library's routines use, so every fault is a segmentation fault.
constexpr int kBoundsCheckOpcode = -1;

// The program counter saved in a signal's machine context.
inline uintptr_t saved_pc(const void *uctx) {
    if (!uctx) return 0;
    return static_cast<uintptr_t>(
        static_cast<const ucontext_t *>(uctx)->uc_mcontext.gregs[REG_RIP]);
}

// Subnormal operands count as zero and subnormal results become zero (the
// FTZ and DAZ bits of MXCSR, both at once).
inline void set_flush_to_zero() {
    constexpr unsigned kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;
    _mm_setcsr(_mm_getcsr() | kFlushToZero | kDenormalsAreZero);
}

// The registers of a signal's machine context, as the verbose stack listing
// shows them. `out` has text(t), named_hex(name, width, value, digits),
// hex(value, digits) and dec(value).
template <class Out> void dump_registers(Out &out, const void *uctx) {
    static const char *const kGregNames[] = {"R8",     "R9",  "R10",    "R11",     "R12", "R13",
                                             "R14",    "R15", "RDI",    "RSI",     "RBP", "RBX",
                                             "RDX",    "RAX", "RCX",    "RSP",     "RIP", "EFL",
                                             "CSGSFS", "ERR", "TRAPNO", "OLDMASK", "CR2"};
    static_assert(sizeof(kGregNames) / sizeof(kGregNames[0]) == NGREG);
    const ucontext_t *uc = static_cast<const ucontext_t *>(uctx);
    out.text("\n\nGeneral Registers:\n\n");
    for (int i = 0; i < NGREG; ++i) {
        out.text("  ");
        out.named_hex(kGregNames[i], 7, static_cast<uint64_t>(uc->uc_mcontext.gregs[i]), 16);
        if (i % 3 == 2 || i == NGREG - 1) out.text("\n");
    }
    const _libc_fpstate *fp = uc->uc_mcontext.fpregs;
    if (!fp) {
        out.text("\nFloating Point Registers: none saved\n");
        return;
    }
    out.text("\nFloating Point Control Registers:\n\n  ");
    out.named_hex("CWD", 4, fp->cwd, 4);
    out.text("  ");
    out.named_hex("SWD", 4, fp->swd, 4);
    out.text("  ");
    out.named_hex("FTW", 4, fp->ftw, 4);
    out.text("  ");
    out.named_hex("FOP", 4, fp->fop, 4);
    out.text("\n  ");
    out.named_hex("RIP", 4, fp->rip, 16);
    out.text("  ");
    out.named_hex("RDP", 4, fp->rdp, 16);
    out.text("\n  ");
    out.named_hex("MXCSR", 6, fp->mxcsr, 8);
    out.text("  ");
    out.named_hex("MXCR_MASK", 10, fp->mxcr_mask, 8);
    out.text("\n\nx87 Registers:\n\n");
    for (int i = 0; i < 8; ++i) {
        out.text("  ST");
        out.dec(i);
        out.text("  exponent 0x");
        out.hex(fp->_st[i].exponent, 4);
        out.text("  significand 0x");
        for (int k = 3; k >= 0; --k)
            out.hex(fp->_st[i].significand[k], 4);
        out.text("\n");
    }
    out.text("\nSSE Registers:\n\n");
    for (int i = 0; i < 16; ++i) {
        out.text("  XMM");
        out.dec(i);
        out.text(i < 10 ? "   0x" : "  0x");
        for (int k = 3; k >= 0; --k)
            out.hex(fp->_xmm[i].element[k], 8);
        out.text("\n");
    }
}

} // namespace for_cpu
