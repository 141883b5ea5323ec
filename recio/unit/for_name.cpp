// File-name resolution: the text a unit's name comes from (FILE=, the unit's
// variable, fort.n), trimmed, with "~/" expanded and made absolute; a console
// unit without a name keeps its process stream. Also the pasted forms of a
// name typed for an input that names no file.
#include "recio/unit/for_name.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/diag.h"
#include "recio/unit/for_pasted_name.h"
#include "platform/for_sys.h"

namespace {

// The variable that names the unit's file: a console unit's redirection
// variable, FORTn for any other unit n.
const char *name_variable(int64_t lun, char *buf, size_t size) {
    if (const for_console_unit *c = for__console_unit(lun)) return c->variable;
    snprintf(buf, size, "FORT%lld", static_cast<long long>(lun));
    return buf;
}

// Standard descriptor of a console unit, -1 for any other unit.
int console_fd(int64_t lun) {
    const for_console_unit *c = for__console_unit(lun);
    return c ? c->fd : -1;
}

// Trims leading blanks and trailing blanks and NULs of [s, s+len); returns the
// start and sets *out_len.
const char *trim_name(const char *s, size_t len, size_t *out_len) {
    size_t b = 0;
    while (b < len && s[b] == ' ')
        ++b;
    size_t e = len;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\0'))
        --e;
    *out_len = e - b;
    return s + b;
}

// Copies a trimmed name into dst (kMaxPath + 1 bytes), expanding a leading
// "~/" with HOME. Returns 0 or kFileNameSpec.
int expand_name(const char *s, size_t len, char *dst) {
    size_t n = 0;
    if (len >= 2 && s[0] == '~' && s[1] == '/') {
        const char *home = getenv("HOME");
        const size_t hl = home ? strlen(home) : 0;
        if (hl + len - 1 > kMaxPath) return kFileNameSpec;
        if (hl) memcpy(dst, home, hl);
        n = hl;
        ++s;
        --len;
    }
    if (n + len > kMaxPath) return kFileNameSpec;
    memcpy(dst + n, s, len);
    dst[n + len] = '\0';
    return 0;
}

// The name (trimmed) with "~/" expanded and, when relative, joined to the
// default directory or else the working directory: the path the connection
// opens and shows.
int make_absolute(const for_name_args *names, const char *name, size_t len, char *path) {
    char expanded[kMaxPath + 1];
    if (expand_name(name, len, expanded) != 0) return kFileNameSpec;
    const size_t nlen = strlen(expanded);
    if (expanded[0] == '/') {
        memcpy(path, expanded, nlen + 1);
        return 0;
    }

    char dir[kMaxPath + 1];
    dir[0] = '\0';
    if (names->default_dir && names->default_dir_len > 0) {
        size_t dlen = 0;
        const char *d = trim_name(names->default_dir,
                                  static_cast<size_t>(names->default_dir_len) > kMaxPath
                                      ? kMaxPath
                                      : static_cast<size_t>(names->default_dir_len),
                                  &dlen);
        if (dlen > 0 && expand_name(d, dlen, dir) != 0) return kFileNameSpec;
    }
    if (dir[0] == '\0') {
        bool ok = false;
        for (int attempt = 0; attempt < 5 && !ok; ++attempt)
            ok = for__sys_getcwd(dir, kMaxPath) != nullptr;
        if (!ok) memcpy(dir, "./", 3);
    }
    const size_t dlen = strlen(dir);
    const bool slash = dlen > 0 && dir[dlen - 1] == '/';
    const size_t total = dlen + (slash ? 0 : 1) + nlen;
    if (total > kMaxPath) return kFileNameSpec;
    memcpy(path, dir, dlen);
    size_t at = dlen;
    if (!slash) path[at++] = '/';
    memcpy(path + at, expanded, nlen + 1);
    return 0;
}

// The text the unit's name comes from: FILE=, else the unit's variable, else
// fort.n (made in buf). False for a console unit with neither: it keeps its
// stream.
bool name_source(const LUB *lub, const for_name_args *names, char *buf, size_t size,
                 const char **src, size_t *len) {
    if (names->file) {
        *src = names->file;
        *len = names->file_len > 0 ? static_cast<size_t>(names->file_len) : 0;
        return true;
    }
    if (const char *value = getenv(name_variable(lub->lun, buf, size))) {
        *src = value;
        *len = strlen(value);
        return true;
    }
    if (console_fd(lub->lun) >= 0) return false;
    snprintf(buf, size, "fort.%lld", static_cast<long long>(lub->lun));
    *src = buf;
    *len = strlen(buf);
    return true;
}

// A console unit uses the process's own stream, which is not opened again;
// the path shown is the stream's terminal, or else its entry under /proc.
void take_console_stream(LUB *lub, char *path) {
    const int fd = console_fd(lub->lun);
    lub->fd = fd;
    if (for__sys_ttyname_r(fd, path, kMaxPath + 1) != 0)
        snprintf(path, kMaxPath + 1, "/proc/%d/fd/%d", static_cast<int>(for__sys_getpid()), fd);
}

} // namespace

int for__compute_filename(LUB *lub, const for_name_args *names, char *path, int *must_open,
                          int *file_rules) {
    *must_open = 1;
    *file_rules = 1;
    char buf[32];
    const char *src = nullptr;
    size_t srclen = 0;
    if (!name_source(lub, names, buf, sizeof buf, &src, &srclen)) {
        take_console_stream(lub, path);
        *must_open = 0;
        *file_rules = names->status == kStatusScratch;
        return 0;
    }
    if (srclen > kMaxPath) srclen = kMaxPath;
    size_t len = 0;
    const char *name = trim_name(src, srclen, &len);
    if (len == 0) return kFileNameSpec;
    return make_absolute(names, name, len, path);
}

void for__find_pasted_name(const for_name_args *names, char *path) {
    struct stat st;
    if (for__sys_stat(path, &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return;
    size_t given = names->file_len > 0 ? static_cast<size_t>(names->file_len) : 0;
    if (given > kMaxPath) given = kMaxPath;
    size_t len = 0;
    const char *typed = trim_name(names->file, given, &len);
    char form[kMaxPath + 1];
    char candidate[kMaxPath + 1];
    for (const for_pasted_form undo : for__pasted_forms) {
        const size_t n = undo(typed, len, form);
        if (n == 0 || make_absolute(names, form, n, candidate) != 0) continue;
        if (for__sys_stat(candidate, &st) == 0) {
            memcpy(path, candidate, strlen(candidate) + 1);
            return;
        }
    }
}
