// Frame lines of the stack listing: the header, image and routine names, the
// brief and verbose layouts, and the bounded text sink they are written with.
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "diag/tbk.h"
#include "platform/cpu.h"
#include "platform/for_sys.h"

// ---------------------------------------------------------------------------
// Bounded sink.
// ---------------------------------------------------------------------------
void tbk__put(tbk_sink *s, const char *text, size_t n) {
    s->count += n;
    const size_t k = n < s->left ? n : s->left;
    memcpy(s->p, text, k);
    s->p += k;
    s->left -= k;
}

void tbk__puts(tbk_sink *s, const char *text) {
    tbk__put(s, text, strlen(text));
}

void tbk__put_field(tbk_sink *s, const char *text, size_t width, bool left_align) {
    size_t n = strnlen(text, width);
    static const char kBlanks[] = "                                ";
    size_t pad = width - n;
    if (left_align) tbk__put(s, text, n);
    while (pad > 0) {
        const size_t k = pad < sizeof(kBlanks) - 1 ? pad : sizeof(kBlanks) - 1;
        tbk__put(s, kBlanks, k);
        pad -= k;
    }
    if (!left_align) tbk__put(s, text, n);
}

void tbk__put_hex(tbk_sink *s, uint64_t v, int digits, bool upper) {
    const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char tmp[16];
    if (digits > 16) digits = 16;
    for (int i = digits - 1; i >= 0; --i) {
        tmp[i] = set[v & 0xf];
        v >>= 4;
    }
    tbk__put(s, tmp, static_cast<size_t>(digits));
}

void tbk__put_dec(tbk_sink *s, int64_t v) {
    char tmp[24];
    int i = sizeof(tmp);
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
        tmp[--i] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) tmp[--i] = '-';
    tbk__put(s, tmp + i, sizeof(tmp) - static_cast<size_t>(i));
}

namespace {

constexpr char kUnknown[] = "Unknown";
constexpr char kBriefHeaderFields[5][8] = {"Image", "PC", "Routine", "Line", "Source"};
constexpr size_t kBriefHeaderWidths[5] = {19, 18, 19, 12, 19};
constexpr char kVerboseHeader[] = "\n\nTraceback symbolic or hex stack dump follows:\n\n";
constexpr size_t kImageMax = 255;
constexpr size_t kMapsChunk = 8192;

// Scratch of one listing. Listings are serialised by the trace guard and
// lock, so static storage is safe and keeps the alternate stack small.
char s_path[4097];
char s_link[4097];
char s_maps[kMapsChunk + 1];     // one more for the NUL of a last line without a line feed
char s_self_base[kImageMax + 1]; // base name of the program file, for this listing
int s_self_state;                // 0 not looked up, 1 known, -1 unreadable

const char *base_name(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void copy_name(char *dst, const char *src) {
    size_t n = strnlen(src, kImageMax);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// "/proc/<pid>/<leaf>".
void proc_path(char *dst, const char *leaf) {
    tbk_sink s{dst, 64, 0};
    tbk__puts(&s, "/proc/");
    tbk__put_dec(&s, for__sys_getpid());
    tbk__puts(&s, "/");
    tbk__puts(&s, leaf);
    *s.p = '\0';
}

// readlink with a NUL; -1 and errno on failure.
ssize_t read_link(const char *path, char *dst, size_t cap) {
    ssize_t n = for__sys_readlink(path, dst, cap - 1);
    if (n >= 0) dst[n] = '\0';
    return n;
}

// Base name of the program file through /proc/<pid>/exe. Fails (returns
// false) only when the link cannot be read for a reason other than EINVAL
// or ENOENT; for those two the name given by the linker stands.
bool self_name(char *dst, const char *given) {
    if (s_self_state == 0) {
        char exe[64];
        proc_path(exe, "exe");
        if (read_link(exe, s_link, sizeof(s_link)) >= 0) {
            copy_name(s_self_base, base_name(s_link));
            s_self_state = 1;
        } else if (errno == EINVAL || errno == ENOENT) {
            s_self_state = 2;
        } else {
            s_self_state = -1;
        }
    }
    if (s_self_state == 1)
        copy_name(dst, s_self_base);
    else if (s_self_state == 2)
        copy_name(dst, base_name(given));
    return s_self_state != -1;
}

// The program's own file when the linker names no file for an address: its
// entry point and file size, from the ELF header of a program of this
// processor.
bool in_program_file(uintptr_t pc) {
    static int state; // 0 unknown, 1 valid, -1 not usable
    static uintptr_t entry, size;
    if (state == 0) {
        state = -1;
        char exe[64];
        proc_path(exe, "exe");
        int fd = for__sys_open(exe, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            for_cpu::ElfHeader eh;
            struct stat stb;
            if (for__sys_read(fd, &eh, sizeof(eh)) == static_cast<ssize_t>(sizeof(eh)) &&
                memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
                eh.e_ident[EI_CLASS] == for_cpu::kElfClass &&
                eh.e_machine == for_cpu::kElfMachine && for__sys_fstat(fd, &stb) == 0) {
                // A position-independent program runs at a load bias: the
                // entry the kernel handed over is the one in effect.
                const uintptr_t at_entry = getauxval(AT_ENTRY);
                entry = at_entry ? at_entry : eh.e_entry;
                size = static_cast<uintptr_t>(stb.st_size);
                state = 1;
            }
            for__sys_close(fd);
        }
    }
    return state == 1 && pc >= entry && pc < entry + size;
}

// One line of /proc/<pid>/maps: "start-end perms offset dev inode   path".
bool maps_line_holds(const char *line, const char *end, uintptr_t pc, const char **path) {
    uintptr_t lo = 0, hi = 0;
    const char *p = line;
    auto hex = [&](uintptr_t *v) {
        const char *start = p;
        for (; p < end; ++p) {
            const char c = *p;
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0) break;
            *v = *v * 16 + static_cast<uintptr_t>(d);
        }
        return p > start;
    };
    if (!hex(&lo) || p >= end || *p++ != '-' || !hex(&hi)) return false;
    if (pc < lo || pc >= hi) return false;
    for (int field = 0; field < 4; ++field) { // perms, offset, dev, inode
        while (p < end && *p == ' ')
            ++p;
        while (p < end && *p != ' ')
            ++p;
    }
    while (p < end && *p == ' ')
        ++p;
    *path = p;
    return true;
}

// Image name from the maps line whose range holds the address.
bool image_from_maps(uintptr_t pc, char *dst) {
    char maps[64];
    proc_path(maps, "maps");
    int fd = for__sys_open(maps, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool found = false;
    size_t have = 0;
    bool eof = false;
    while (!found) {
        if (!eof && have < kMapsChunk) {
            ssize_t n = for__sys_read(fd, s_maps + have, kMapsChunk - have);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                eof = true;
            else
                have += static_cast<size_t>(n);
        }
        char *start = s_maps;
        char *const stop = s_maps + have;
        for (;;) {
            char *nl = static_cast<char *>(memchr(start, '\n', static_cast<size_t>(stop - start)));
            if (!nl && !(eof && start < stop)) break;
            char *line_end = nl ? nl : stop;
            const char *path;
            if (maps_line_holds(start, line_end, pc, &path)) {
                if (path < line_end) {
                    *line_end = '\0';
                    copy_name(dst, base_name(path));
                    found = true;
                }
                eof = true; // the one line that holds the address has been seen
                break;
            }
            if (!nl) {
                start = stop;
                break;
            }
            start = nl + 1;
        }
        if (found || eof) break;
        size_t rest = static_cast<size_t>(stop - start);
        if (rest == kMapsChunk) rest = 0; // a line longer than the scratch: drop it
        memmove(s_maps, start, rest);
        have = rest;
    }
    for__sys_close(fd);
    return found;
}

// Image name of the file that holds the address.
void image_name(uintptr_t pc, const Dl_info *info, bool have_info, char *dst) {
    copy_name(dst, kUnknown);
    if (have_info && info->dli_fname && info->dli_fname[0]) {
        const char *given = info->dli_fname;
        const bool program =
            given == program_invocation_name || strcmp(given, program_invocation_name) == 0;
        if (program) {
            if (!self_name(dst, given)) copy_name(dst, kUnknown);
        } else {
            size_t n = strnlen(given, sizeof(s_path) - 1);
            memcpy(s_path, given, n);
            s_path[n] = '\0';
            if (read_link(s_path, s_link, sizeof(s_link)) >= 0)
                copy_name(dst, base_name(s_link));
            else
                copy_name(dst, base_name(s_path));
        }
    } else if (in_program_file(pc)) {
        if (!self_name(dst, kUnknown)) copy_name(dst, kUnknown);
    }
    if (strcmp(dst, kUnknown) == 0) image_from_maps(pc, dst);
}

// Appends what `write` puts to the walk's text, cutting at the space left;
// returns 1 when the space ran out (the sink counts what it was given).
template <class Writer> int emit(tbk_walk_state *st, Writer write) {
    const size_t left = st->space - st->written;
    tbk_sink s{st->out + st->written, left, 0};
    write(&s);
    if (s.count >= left) {
        st->written = st->space;
        st->out[st->written] = '\0';
        return 1;
    }
    st->written += static_cast<size_t>(s.p - (st->out + st->written));
    st->out[st->written] = '\0';
    return 0;
}

} // namespace

int tbk__format_frame(tbk_walk_state *st, uintptr_t pc) {
    if (!st->header_done) {
        st->header_done = 1;
        int full;
        if (st->verbose) {
            full = emit(st, [](tbk_sink *s) { tbk__puts(s, kVerboseHeader); });
        } else {
            full = emit(st, [](tbk_sink *s) {
                for (int i = 0; i < 5; ++i)
                    tbk__put_field(s, kBriefHeaderFields[i], kBriefHeaderWidths[i], true);
                tbk__put(s, "\n", 1);
            });
        }
        if (full) return 1;
    }

    Dl_info info;
    memset(&info, 0, sizeof(info));
    const bool have_info = dladdr(reinterpret_cast<void *>(pc), &info) != 0;
    char image[kImageMax + 1];
    image_name(pc, &info, have_info, image);
    const char *routine =
        have_info && info.dli_sname && info.dli_sname[0] ? info.dli_sname : kUnknown;
    // No debugging information is carried: source and line are never known.
    const char *source = kUnknown;
    const char *line = kUnknown;

    int full;
    if (st->verbose) {
        char number[24];
        tbk_sink ns{number, sizeof(number) - 1, 0};
        tbk__put_dec(&ns, st->frames);
        *ns.p = '\0';
        full = emit(st, [&](tbk_sink *s) {
            tbk__puts(s, "--------- Frame # ");
            tbk__puts(s, number);
            tbk__puts(s, " ---------------------------------------\n\nImage:         ");
            tbk__puts(s, image);
            tbk__puts(s, "\nPC:            0x");
            tbk__put_hex(s, pc, 16, false);
            tbk__puts(s, "\nRoutine name:  ");
            tbk__puts(s, routine);
            tbk__puts(s, "\nSource file:   ");
            tbk__puts(s, source);
            tbk__puts(s, "\nLine number:   ");
            tbk__puts(s, line);
            tbk__puts(s, "\n\n");
        });
    } else {
        const char *source_base = base_name(source);
        full = emit(st, [&](tbk_sink *s) {
            tbk__put_field(s, image, 17, true);
            tbk__put(s, "  ", 2);
            tbk__put_hex(s, pc, 16, true);
            tbk__put(s, "  ", 2);
            tbk__put_field(s, routine, 17, true);
            tbk__put(s, "  ", 2);
            tbk__put_field(s, line, 10, false);
            tbk__put(s, "  ", 2);
            tbk__puts(s, source_base);
            tbk__put(s, "\n", 1);
        });
    }
    if (!full) ++st->frames;
    return full;
}

__attribute__((noinline)) int tbk__display_stack(tbk_walk_state *st) {
    s_self_state = 0;
    const int r = tbk__backtrace(st);
    // Keeps this a frame of its own: the walk skips a fixed number of frames.
    asm volatile("" ::: "memory");
    return r;
}
