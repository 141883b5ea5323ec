// Checked preconditions and invariants. TARVEX_ASSERT(cond) stops the process
// with the text of the condition and its place when the condition is false.
// It is on in the builds that test: a Debug build, the sanitizer build and the
// fuzz build (any build without NDEBUG, or one that defines TARVEX_CHECKS=1).
// It is off in Release and in the default RelWithDebInfo build, where the
// condition is not evaluated. It may stand in constexpr functions: a check
// that fails while the compiler evaluates a table stops the build.
#pragma once

#if defined(TARVEX_CHECKS)
#define TARVEX_CHECKS_ON (TARVEX_CHECKS != 0)
#elif defined(NDEBUG)
#define TARVEX_CHECKS_ON 0
#else
#define TARVEX_CHECKS_ON 1
#endif

// Writes "tarvex: check failed at file:line: cond" to standard error and aborts.
[[noreturn]] void for__check_failed(const char *cond, const char *file, int line);

#if TARVEX_CHECKS_ON
#define TARVEX_ASSERT(cond)                                                                        \
    (__builtin_expect(static_cast<bool>(cond), 1) ? static_cast<void>(0)                           \
                                                  : for__check_failed(#cond, __FILE__, __LINE__))
#else
// Not evaluated, but its names count as used.
#define TARVEX_ASSERT(cond) static_cast<void>(sizeof((cond) ? 1 : 0))
#endif
