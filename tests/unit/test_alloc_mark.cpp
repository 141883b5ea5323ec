// The allocator mark is set for the whole time the layer's allocator is
// inside the system allocator: the system allocator is replaced here by one
// that notes the mark on every call.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "diag/diag.h"

#if defined(__SANITIZE_ADDRESS__)
#define TARVEX_OWN_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVEX_OWN_MALLOC 0
#endif
#endif
#ifndef TARVEX_OWN_MALLOC
#define TARVEX_OWN_MALLOC 1
#endif

namespace {
int g_armed = 0;
int g_calls = 0;
int g_marked = 0; // calls that found the mark set
} // namespace

#if TARVEX_OWN_MALLOC
extern "C" {
void *__libc_malloc(size_t);
void *__libc_realloc(void *, size_t);
void *__libc_calloc(size_t, size_t);
void __libc_free(void *);

static void note() {
    if (!g_armed) return;
    ++g_calls;
    g_marked += for__l_in_allocator != 0;
}
void *malloc(size_t n) {
    note();
    return __libc_malloc(n);
}
void *realloc(void *p, size_t n) {
    note();
    return __libc_realloc(p, n);
}
void *calloc(size_t a, size_t b) {
    note();
    return __libc_calloc(a, b);
}
void free(void *p) {
    note();
    __libc_free(p);
}
}
#endif

namespace {

TEST(AllocatorMark, IsSetWhileTheSystemAllocatorRuns) {
    if (!TARVEX_OWN_MALLOC) GTEST_SKIP() << "the sanitizer owns the system allocator";
    void *p = nullptr;
    g_armed = 1;
    const int got = for__get_vm(100, &p);
    const int grown = for__realloc_vm(100000, &p);
    for__free_vm(p);
    g_armed = 0;
    ASSERT_EQ(got, 0);
    ASSERT_EQ(grown, 0);
    EXPECT_EQ(g_calls, 3);
    EXPECT_EQ(g_marked, g_calls) << "a signal arriving then would not be deferred";
    EXPECT_EQ(for__l_in_allocator, 0);
}

} // namespace
