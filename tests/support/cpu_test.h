// The processor's side of the tests, one variant per processor: the
// floating-point mode for a scope, a division by zero that faults, and the
// names the register dump gives the saved program counter and the last
// vector register.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#elif !defined(__aarch64__)
#error "no test helpers for this processor: add its variant to tests/support/cpu_test.h"
#endif

namespace cputest {

#if defined(__x86_64__)
using float_mode_t = unsigned;
// FTZ (bit 15) and DAZ (bit 6) of MXCSR.
constexpr float_mode_t kFlushBits = 0x8040u;
inline float_mode_t get_float_mode() {
    return _mm_getcsr();
}
inline void set_float_mode(float_mode_t m) {
    _mm_setcsr(m);
}
#else
using float_mode_t = uint64_t;
// FZ (bit 24) of FPCR.
constexpr float_mode_t kFlushBits = float_mode_t{1} << 24;
inline float_mode_t get_float_mode() {
    float_mode_t m;
    asm volatile("mrs %0, fpcr" : "=r"(m));
    return m;
}
inline void set_float_mode(float_mode_t m) {
    asm volatile("msr fpcr, %0" : : "r"(m));
}
#endif

// Keeps the floating-point mode of the scope's start and puts it back at its
// end; with an argument, subnormal operands and results are flushed to zero
// (true) or kept (false) in between.
class FloatMode {
  public:
    FloatMode() : saved_(get_float_mode()) {}
    explicit FloatMode(bool flush) : saved_(get_float_mode()) {
        set_float_mode(flush ? (saved_ | kFlushBits) : (saved_ & ~kFlushBits));
    }
    ~FloatMode() { set_float_mode(saved_); }
    FloatMode(const FloatMode &) = delete;
    FloatMode &operator=(const FloatMode &) = delete;

  private:
    float_mode_t saved_;
};

// The processor's own division of 1 by d, in assembly, so that a zero
// divisor reaches the processor instead of the language's undefined
// behaviour (which a sanitizer would report). x86-64's idiv traps on it.
// aarch64's sdiv does not: it gives 0.
__attribute__((noinline)) inline int PlainDivide(int d) {
    int q;
#if defined(__x86_64__)
    asm volatile("movl $1, %%eax\n\tcltd\n\tidivl %1" : "=&a"(q) : "r"(d) : "edx");
#else
    asm volatile("mov %w0, #1\n\tsdiv %w0, %w0, %w1" : "=&r"(q) : "r"(d));
#endif
    return q;
}

// A division by zero that faults. On x86-64 that is the division itself
// (SIGFPE with the integer-divide code). On aarch64 the nearest real fault
// is the trap a compiler puts before a division whose divisor may be zero,
// where the processor does not trap: the zero divisor branches to an
// undefined instruction (udf), a SIGILL at that instruction.
__attribute__((noinline)) inline int FaultingDivide(int d) {
#if defined(__x86_64__)
    return PlainDivide(d);
#else
    int q;
    asm volatile("mov %w0, #1\n\tcbnz %w1, 1f\n\tudf #0\n1:\tsdiv %w0, %w0, %w1"
                 : "=&r"(q)
                 : "r"(d));
    return q;
#endif
}

// Whether the processor's own division traps on a zero divisor, and the
// report and exit status of FaultingDivide(0).
#if defined(__x86_64__)
constexpr bool kDivisionTraps = true;
constexpr int kDivideFaultStatus = 71;
constexpr const char *kDivideFaultLine = "forrtl: severe (71): integer divide by zero\n";
#else
constexpr bool kDivisionTraps = false;
constexpr int kDivideFaultStatus = 168;
constexpr const char *kDivideFaultLine =
    "forrtl: severe (168): Program Exception - illegal instruction\n";
#endif

// In the verbose register dump: the saved program counter's field (its
// name in seven columns, then the value) and the name of the last vector
// register.
#if defined(__x86_64__)
constexpr const char *kPcField = "RIP     0x";
constexpr const char *kLastVectorRegister = "XMM15";
#else
constexpr const char *kPcField = "PC      0x";
constexpr const char *kLastVectorRegister = "V31";
#endif

// Machine code that calls `fn` (no arguments) and returns, for code placed
// where the dynamic linker knows nothing of it.
inline std::vector<unsigned char> CallThrough(uintptr_t fn) {
#if defined(__x86_64__)
    // sub $8,%rsp; movabs $fn,%rax; call *%rax; add $8,%rsp; ret
    std::vector<unsigned char> code = {0x48, 0x83, 0xEC, 0x08, 0x48, 0xB8, 0,    0,    0,    0,   0,
                                       0,    0,    0,    0xFF, 0xD0, 0x48, 0x83, 0xC4, 0x08, 0xC3};
    std::memcpy(code.data() + 6, &fn, sizeof fn);
#else
    // stp x29,x30,[sp,#-16]!; mov x29,sp; ldr x16,fn; blr x16;
    // ldp x29,x30,[sp],#16; ret; fn: .quad fn
    const uint32_t words[] = {0xA9BF7BFD, 0x910003FD, 0x58000090,
                              0xD63F0200, 0xA8C17BFD, 0xD65F03C0};
    std::vector<unsigned char> code(sizeof words + sizeof fn);
    std::memcpy(code.data(), words, sizeof words);
    std::memcpy(code.data() + sizeof words, &fn, sizeof fn);
#endif
    return code;
}

} // namespace cputest
