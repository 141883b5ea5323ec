// Undoing the forms in which a path arrives when it is dragged into a
// terminal or copied from a file manager.
#include "recio/unit/for_pasted_name.h"

#include <cstring>

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Where the path of a file URI begins: after "file://" with an empty host
// or the host "localhost"; null for any other text.
const char *uri_path(const char *s, size_t n) {
    constexpr char kScheme[] = "file://";
    constexpr size_t kSchemeLen = sizeof kScheme - 1;
    constexpr char kLocal[] = "localhost";
    constexpr size_t kLocalLen = sizeof kLocal - 1;
    if (n <= kSchemeLen || memcmp(s, kScheme, kSchemeLen) != 0) return nullptr;
    const char *p = s + kSchemeLen;
    const size_t rest = n - kSchemeLen;
    if (p[0] == '/') return p;
    if (rest > kLocalLen && memcmp(p, kLocal, kLocalLen) == 0 && p[kLocalLen] == '/')
        return p + kLocalLen;
    return nullptr;
}

} // namespace

size_t for__unquote_name(const char *s, size_t n, char *out) {
    if (n < 3 || s[0] != s[n - 1] || (s[0] != '\'' && s[0] != '"')) return 0;
    memcpy(out, s + 1, n - 2);
    out[n - 2] = '\0';
    return n - 2;
}

// A backslash stands for the character after it; one at the very end stays.
size_t for__unescape_name(const char *s, size_t n, char *out) {
    if (!memchr(s, '\\', n)) return 0;
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == '\\' && i + 1 < n) ++i;
        out[k++] = s[i];
    }
    out[k] = '\0';
    return k;
}

// Percent escapes are decoded; a malformed one, or one that stands for a NUL,
// makes the text no usable name.
size_t for__file_uri_name(const char *s, size_t n, char *out) {
    const char *p = uri_path(s, n);
    if (!p) return 0;
    const char *end = s + n;
    size_t k = 0;
    while (p < end) {
        if (*p != '%') {
            out[k++] = *p++;
            continue;
        }
        if (end - p < 3) return 0;
        const int hi = hex_value(p[1]);
        const int lo = hex_value(p[2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return 0;
        out[k++] = static_cast<char>(hi * 16 + lo);
        p += 3;
    }
    out[k] = '\0';
    return k;
}
