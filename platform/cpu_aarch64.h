// AArch64 (glibc's signal context, the kernel's records of the extra state).
// Included through platform/cpu.h only.
#pragma once

#include <elf.h>
#include <signal.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace for_cpu {

// The ELF machine and class of this processor's programs.
constexpr uint16_t kElfMachine = EM_AARCH64;
constexpr unsigned char kElfClass = ELFCLASS64;
using ElfHeader = Elf64_Ehdr;

// The first byte of the instruction that checks an array bound and faults
// when the check fails. -1: the processor has none, so a segmentation fault
// is always reported as one.
constexpr int kBoundsCheckOpcode = -1;

// The program counter saved in a signal's machine context.
inline uintptr_t saved_pc(const void *uctx) {
    if (!uctx) return 0;
    return static_cast<uintptr_t>(static_cast<const ucontext_t *>(uctx)->uc_mcontext.pc);
}

// Subnormal operands count as zero and subnormal results become zero: the
// FZ bit of FPCR does both at once.
inline void set_flush_to_zero() {
    constexpr uint64_t kFlushToZero = uint64_t{1} << 24;
    uint64_t fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    fpcr |= kFlushToZero;
    asm volatile("msr fpcr, %0" : : "r"(fpcr));
}

// The floating-point and SIMD record among the kernel's records of the
// extra state in the machine context, or null when none was saved.
inline const fpsimd_context *fpsimd_record(const ucontext_t *uc) {
    const unsigned char *p = uc->uc_mcontext.__reserved;
    const unsigned char *const end = p + sizeof(uc->uc_mcontext.__reserved);
    while (static_cast<size_t>(end - p) >= sizeof(_aarch64_ctx)) {
        _aarch64_ctx head;
        memcpy(&head, p, sizeof(head));
        if (head.magic == 0 || head.size < sizeof(head) || head.size > static_cast<size_t>(end - p))
            return nullptr;
        if (head.magic == FPSIMD_MAGIC && head.size >= sizeof(fpsimd_context))
            return reinterpret_cast<const fpsimd_context *>(p);
        p += head.size;
    }
    return nullptr;
}

// The registers of a signal's machine context, as the verbose stack listing
// shows them. `out` has text(t), named_hex(name, width, value, digits),
// hex(value, digits) and dec(value).
template <class Out> void dump_registers(Out &out, const void *uctx) {
    static const char *const kRegNames[] = {
        "X0",  "X1",  "X2",  "X3",  "X4",  "X5",  "X6",  "X7",  "X8",  "X9",    "X10", "X11",
        "X12", "X13", "X14", "X15", "X16", "X17", "X18", "X19", "X20", "X21",   "X22", "X23",
        "X24", "X25", "X26", "X27", "X28", "X29", "X30", "SP",  "PC",  "PSTATE"};
    const ucontext_t *uc = static_cast<const ucontext_t *>(uctx);
    const mcontext_t &mc = uc->uc_mcontext;
    constexpr int kRegs = sizeof(kRegNames) / sizeof(kRegNames[0]);
    static_assert(kRegs == sizeof(mc.regs) / sizeof(mc.regs[0]) + 3);
    out.text("\n\nGeneral Registers:\n\n");
    for (int i = 0; i < kRegs; ++i) {
        const int n = kRegs - 3;
        const uint64_t v = i < n ? mc.regs[i] : i == n ? mc.sp : i == n + 1 ? mc.pc : mc.pstate;
        out.text("  ");
        out.named_hex(kRegNames[i], 7, v, 16);
        if (i % 3 == 2 || i == kRegs - 1) out.text("\n");
    }
    const fpsimd_context *fp = fpsimd_record(uc);
    if (!fp) {
        out.text("\nFloating Point Registers: none saved\n");
        return;
    }
    out.text("\nFloating Point Control Registers:\n\n  ");
    out.named_hex("FPSR", 5, fp->fpsr, 8);
    out.text("  ");
    out.named_hex("FPCR", 5, fp->fpcr, 8);
    out.text("\n\nSIMD and Floating Point Registers:\n\n");
    for (int i = 0; i < 32; ++i) {
        uint64_t half[2];
        memcpy(half, &fp->vregs[i], sizeof(half));
        out.text("  V");
        out.dec(i);
        out.text(i < 10 ? "   0x" : "  0x");
        out.hex(half[1], 16);
        out.hex(half[0], 16);
        out.text("\n");
    }
}

} // namespace for_cpu
