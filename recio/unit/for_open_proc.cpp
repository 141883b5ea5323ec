// The connection procedure: file-name resolution, opening, the record
// properties of the connection, its record buffer, the line-terminator option
// and the file-information table.
#include "recio/unit/for_open_proc.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/diag.h"
#include "recio/stream/for_compressed.h"
#include "recio/unit/for_pasted_name.h"
#include "platform/for_sys.h"

namespace {

// ---------------------------------------------------------------------------
// File-name resolution.
// ---------------------------------------------------------------------------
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

int open_retry(const char *path, int flags, mode_t mode) {
    int fd;
    do {
        fd = for__sys_open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int open_errno_to_condition(int e) {
    switch (e) {
    case ENOENT:
        return kFileNotFound;
    case ENXIO:
        return kNoSuchDevice;
    case EACCES:
    case EROFS:
        return kPermissionDenied;
    case EEXIST:
        return kCannotOverwrite;
    case ENOTDIR:
    case ENAMETOOLONG:
        return kFileNameSpec;
    case EMFILE:
        return kTooManyOpenFiles;
    default:
        return kOpenFailure;
    }
}

// An existing file that is neither a regular file nor a directory.
bool is_special_file(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool is_named_pipe(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
}

// Moves a new descriptor off 0, 1 and 2, which belong to the standard
// streams; start-up fills them, so this happens only when /dev/null could
// not be opened then. Returns the descriptor to use.
int move_above_standard(int fd) {
    const int moved = fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
    if (moved < 0) return fd;
    close(fd);
    return moved;
}

// Converts an environment value that must be an integer of at least 1, copied
// like the size variables. Returns false when it is malformed.
bool env_positive(const char *value, int64_t *out) {
    int32_t v = 0;
    if (!for__env_integer(value, &v) || v < 1) return false;
    *out = v;
    return true;
}

// ---------------------------------------------------------------------------
// FOR_FMT_TERMINATOR, read once per process.
// ---------------------------------------------------------------------------
pthread_once_t g_terminator_once = PTHREAD_ONCE_INIT;
for_terminator_rule g_terminator;

__attribute__((noinline)) void read_terminator_option() {
    memset(&g_terminator, 0, sizeof g_terminator);
    const char *v = getenv("FOR_FMT_TERMINATOR");
    if (!v) return;
    for_terminator_rule rule;
    if (for__parse_terminator(v, &rule)) {
        g_terminator = rule;
    } else {
        for__issue_diagnostic(kTerminatorIgnored, 0);
        // Not a tail position: the first listed frame must be this function.
        asm volatile("" ::: "memory");
    }
}

// Matches LF, CR or CRLF at *p; advances *p and returns the record type, or 0.
uint8_t parse_terminator_word(const char **p) {
    if (strncmp(*p, "CRLF", 4) == 0) {
        *p += 4;
        return kRecStreamCRLF;
    }
    if (strncmp(*p, "CR", 2) == 0) {
        *p += 2;
        return kRecStreamCR;
    }
    if (strncmp(*p, "LF", 2) == 0) {
        *p += 2;
        return kRecStreamLF;
    }
    return 0;
}

bool parse_unit_number(const char **p, int32_t *out) {
    const char *s = *p;
    if (*s < '0' || *s > '9') return false;
    int64_t v = 0;
    while (*s >= '0' && *s <= '9') {
        v = v * 10 + (*s - '0');
        if (v > INT32_MAX) return false;
        ++s;
    }
    *p = s;
    *out = static_cast<int32_t>(v);
    return true;
}

bool parse_unit_list(const char *p, for_terminator_rule *rule) {
    for (;;) {
        if (rule->nranges == 64) return false;
        for_terminator_range r{};
        if (!parse_unit_number(&p, &r.lo)) return false;
        r.hi = r.lo;
        if (*p == '-') {
            ++p;
            if (!parse_unit_number(&p, &r.hi) || r.hi < r.lo) return false;
        }
        rule->ranges[rule->nranges++] = r;
        if (*p == '\0') return true;
        if (*p != ',') return false;
        ++p;
    }
}

// ---------------------------------------------------------------------------
// File-information table.
// ---------------------------------------------------------------------------
constexpr int kFileInfoChains = 521;

unsigned file_info_hash(const char *name) {
    uint32_t h = 2166136261u;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) {
        h ^= *p;
        h *= 16777619u;
    }
    return h % kFileInfoChains;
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
            ok = getcwd(dir, kMaxPath) != nullptr;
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

} // namespace

// One chain per hash value, each with its own lock.
struct for_file_info_chain {
    for_lock lock;
    for_file_info *head;
};
for_file_info_chain for__file_info_hash_table[kFileInfoChains];

#if TARVEX_IN_PROCESS_ENDS
// Called after every unit has been undone, which empties the table.
void for__reset_open_state() {
    g_terminator_once = PTHREAD_ONCE_INIT;
    memset(&g_terminator, 0, sizeof g_terminator);
    for (for_file_info_chain &c : for__file_info_hash_table) {
        c.lock.held = 0;
        c.lock.depth = 0;
    }
}
#endif

// ---------------------------------------------------------------------------
// File-name resolution.
// ---------------------------------------------------------------------------
namespace {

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
    if (ttyname_r(fd, path, kMaxPath + 1) != 0)
        snprintf(path, kMaxPath + 1, "/proc/%d/fd/%d", static_cast<int>(getpid()), fd);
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

// ---------------------------------------------------------------------------
// FOR_FMT_TERMINATOR.
// ---------------------------------------------------------------------------
// Forms: "X" for all connections, or an optional default part "X;" followed
// by an optional exception part "X:list", where X is LF, CR or CRLF and the
// list holds up to 64 unit numbers or ranges a-b separated by commas.
bool for__parse_terminator(const char *value, for_terminator_rule *out) {
    memset(out, 0, sizeof *out);
    const char *p = value;
    const uint8_t first = parse_terminator_word(&p);
    if (!first) return false;
    if (*p == '\0') {
        out->default_type = first;
        return true;
    }
    if (*p == ';') {
        out->default_type = first;
        ++p;
        if (*p == '\0') return true;
        const uint8_t second = parse_terminator_word(&p);
        if (!second || *p != ':') return false;
        out->except_type = second;
        return parse_unit_list(p + 1, out);
    }
    if (*p == ':') {
        out->except_type = first;
        return parse_unit_list(p + 1, out);
    }
    return false;
}

uint8_t for__terminator_type_for(const for_terminator_rule *rule, int64_t lun) {
    for (int32_t i = 0; i < rule->nranges; ++i)
        if (lun >= rule->ranges[i].lo && lun <= rule->ranges[i].hi) return rule->except_type;
    return rule->default_type;
}

void for__set_terminator_option(LUB *lub) {
    pthread_once(&g_terminator_once, read_terminator_option);
    const uint8_t type = for__terminator_type_for(&g_terminator, lub->lun);
    if (type) {
        lub->record_type = type;
        lub->carriage_control = kCcNone;
    }
}

// ---------------------------------------------------------------------------
// File-information table.
// ---------------------------------------------------------------------------
int for__add_to_lf_table(LUB *lub) {
    if (!lub->name) return 0;
    for_file_info_chain *chain = &for__file_info_hash_table[file_info_hash(lub->name)];
    // A busy chain (an interrupted registration) only costs the sharing record.
    if (for__lock_acquire(&chain->lock, false) != 0) return 0;
    for_file_info *e = chain->head;
    while (e && strcmp(e->name, lub->name) != 0)
        e = e->next;
    if (!e) {
        void *mem = nullptr;
        void *nm = nullptr;
        const size_t n = strlen(lub->name) + 1;
        if (for__get_vm(sizeof(for_file_info), &mem) != 0 || for__get_vm(n, &nm) != 0) {
            for__free_vm(mem);
            for__lock_release(&chain->lock);
            return kNoMemory;
        }
        e = static_cast<for_file_info *>(mem);
        memset(e, 0, sizeof *e);
        e->name = static_cast<char *>(nm);
        memcpy(e->name, lub->name, n);
        e->partial_owner = -1;
        e->next = chain->head;
        chain->head = e;
    }
    ++e->refcount;
    lub->file_info = e;
    for__lock_release(&chain->lock);
    return 0;
}

void for__rm_from_lf_table(LUB *lub) {
    for_file_info *e = lub->file_info;
    if (!e) return;
    lub->file_info = nullptr;
    for_file_info_chain *chain = &for__file_info_hash_table[file_info_hash(e->name)];
    if (for__lock_acquire(&chain->lock, false) != 0) return;
    if (--e->refcount <= 0) {
        for_file_info **pp = &chain->head;
        while (*pp && *pp != e)
            pp = &(*pp)->next;
        if (*pp) *pp = e->next;
        for__free_vm(e->name);
        for__free_vm(e);
    }
    for__lock_release(&chain->lock);
}

// ---------------------------------------------------------------------------
// Emptying of replaced files.
// ---------------------------------------------------------------------------
namespace {

// Cuts the file at the unit's position (its start: nothing was written yet).
// Returns 0 or the system error.
int empty_now(LUB *lub) {
    off_t at = for__sys_lseek(lub->fd, 0, SEEK_CUR);
    if (at < 0) at = 0;
    if (for__sys_ftruncate(lub->fd, at) != 0) return errno;
    lub->flags.replace_pending = 0;
    return 0;
}

// The first of the other units whose file could not be emptied, and why.
struct emptying_failure {
    int64_t lun;
    int error;
};

bool empty_if_pending(LUB *unit, void *ctx) {
    if (!unit->flags.replace_pending) return false;
    const int e = empty_now(unit);
    if (e == 0) return false;
    *static_cast<emptying_failure *>(ctx) = {unit->lun, e};
    return true;
}

} // namespace

// The files of one run's outputs are emptied together: until the first
// record goes to one of them, every one still holds what it held, and from
// then on every one holds this run's records only. The others go first, so
// that when one of them cannot be emptied the statement's own file is left
// as it was too, and the statement fails with the reason.
int for__empty_replaced_files(LUB *lub) {
    emptying_failure other{0, 0};
    if (for__visit_connected_units(lub, empty_if_pending, &other)) {
        lub->saved_errno = other.error;
        lub->saved_detail = kNoteOtherNotEmptied;
        lub->detail_unit = other.lun;
        return kErrorDuringWrite;
    }
    if (lub->flags.replace_pending) {
        if (const int e = empty_now(lub)) {
            lub->saved_errno = e;
            return kErrorDuringWrite;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Record buffer.
// ---------------------------------------------------------------------------
void for__write_guard(LUB *lub) {
    char *guard = lub->buffer_start + lub->buffer_size;
    memset(guard, '#', kBufferGuard - 1);
    guard[kBufferGuard - 1] = '\0';
}

// ---------------------------------------------------------------------------
// The connection procedure: a list of steps, each of which gives 0 or the
// condition that fails the connection. The caller undoes a failed one.
// ---------------------------------------------------------------------------
namespace {

// What the steps of one connection hand on to each other.
struct connect_work {
    char path[kMaxPath + 1];
    int must_open = 1;     // 0: a console unit on the process's own stream
    int file_rules = 1;    // the status rules apply to the file (REPLACE empties it)
    int oflags = O_RDWR;   // access mode of open()
    int cflags = 0;        // creation flags of open()
    int refused_errno = 0; // why read-write access was refused, for a read-only fallback
    struct stat st {};     // the connected descriptor, zero when it cannot say
};

// The name comes resolved from the caller or is resolved here; a console unit
// gets its descriptor on the way.
int resolve_file_name(const for_open_req &req, LUB *lub, connect_work &w) {
    lub->fd = -1;
    if (!req.name_resolved) {
        const for_name_args names{req.status, req.file, req.file_len, req.default_dir,
                                  req.default_dir_len};
        return for__compute_filename(lub, &names, w.path, &w.must_open, &w.file_rules);
    }
    const size_t n = req.file_len > 0 && static_cast<size_t>(req.file_len) <= kMaxPath
                         ? static_cast<size_t>(req.file_len)
                         : 0;
    if (n == 0) return kFileNameSpec;
    memcpy(w.path, req.file, n);
    w.path[n] = '\0';
    return 0;
}

// A name given for an input that names no file may be a path as a terminal
// or a file manager pastes it. The first of its pasted forms that names an
// existing file is the one connected; when none does, the name stays as
// given and its open fails as it always has. A name that exists is never
// reinterpreted, and outputs never are.
void find_pasted_name(const for_open_req &req, connect_work &w) {
    if (req.status != kStatusOld || req.name_resolved || !req.file || !w.must_open) return;
    struct stat st;
    if (stat(w.path, &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return;
    size_t given = req.file_len > 0 ? static_cast<size_t>(req.file_len) : 0;
    if (given > kMaxPath) given = kMaxPath;
    size_t len = 0;
    const char *typed = trim_name(req.file, given, &len);
    const for_name_args names{req.status, req.file, req.file_len, req.default_dir,
                              req.default_dir_len};
    char form[kMaxPath + 1];
    char path[kMaxPath + 1];
    for (const for_pasted_form undo : for__pasted_forms) {
        const size_t n = undo(typed, len, form);
        if (n == 0 || make_absolute(&names, form, n, path) != 0) continue;
        if (stat(path, &st) == 0) {
            memcpy(w.path, path, strlen(path) + 1);
            return;
        }
    }
}

// The connection owns a copy of its name, which later reports show.
int keep_file_name(LUB *lub, const char *path) {
    const size_t n = strlen(path);
    void *mem = nullptr;
    if (for__get_vm(n + 10, &mem) != 0) return kNoMemory;
    for__drop_name(lub);
    lub->name = static_cast<char *>(mem);
    memcpy(lub->name, path, n + 1);
    lub->name_len = static_cast<int16_t>(n);
    if (lub->record_number == 0) lub->record_number = 1;
    return 0;
}

int choose_access_mode(const for_open_req &req, LUB *lub, connect_work &w) {
    if (req.action == kActionRead) {
        w.oflags = O_RDONLY;
        lub->flags.read_only = 1;
    } else if (req.action == kActionWrite) {
        w.oflags = O_WRONLY;
        lub->flags.write_only = 1;
    } else if (req.action == kActionReadWrite && lub->flags.read_only) {
        return kInconsistentOpen;
    }
    return 0;
}

void choose_access_method(const for_open_req &req, LUB *lub) {
    if (req.access == 0 || req.access == kAccessSequential) lub->flags.sequential = 1;
}

// An OPEN without STATUS behaves as UNKNOWN.
int apply_status(const for_open_req &req, LUB *lub, connect_work &w) {
    switch (req.status) {
    case kStatusOld:
        lub->flags.old_status = 1;
        break;
    case kStatusNew: {
        w.cflags = O_CREAT;
        struct stat st;
        if (w.must_open && stat(w.path, &st) == 0) w.cflags |= O_EXCL;
        break;
    }
    case kStatusScratch:
        return kInconsistentOpen; // not supported by this layer
    case kStatusReplace:
        w.cflags = O_CREAT;
        break;
    case kStatusUnknown:
    default:
        if (lub->flags.read_only)
            lub->flags.old_status = 1;
        else
            w.cflags = O_CREAT;
        break;
    }
    return 0;
}

void set_record_form(const for_open_req &req, LUB *lub) {
    if (req.form == 0 || req.form == kFormFormatted) lub->flags.formatted = 1;
    lub->carriage_control = req.carriagecontrol;
    if (req.recordtype)
        lub->record_type = req.recordtype;
    else
        lub->record_type = lub->carriage_control == kCcNone ? kRecStream : kRecStreamLF;
    lub->organization = kOrgSequential;
    lub->flags.blank_null = req.blank != kBlankZero;
}

// RECL=, else FORT_FMT_RECL for a formatted connection, else the default.
int set_record_length(const for_open_req &req, LUB *lub) {
    if (req.recl > 0) {
        lub->recl = req.recl;
        lub->record_capacity = static_cast<uint64_t>(req.recl) + 1;
    } else if (lub->flags.formatted && for__l_fmtrecl > 0) {
        lub->recl = for__l_fmtrecl;
        lub->record_capacity = static_cast<uint64_t>(for__l_fmtrecl) + 1;
    } else if (lub->flags.formatted && for__l_fmtrecl == -2) {
        return kFmtReclSyntax;
    } else {
        lub->recl = kDefaultRecl;
        lub->record_capacity = kDefaultRecl + 1;
        lub->flags.recl_defaulted = 1;
    }
    return 0;
}

void set_delimiter_and_pad(const for_open_req &req, LUB *lub) {
    lub->delimiter = req.delim == kDelimApostrophe ? '\'' : req.delim == kDelimQuote ? '"' : 0;
    if (req.pad == kPadNo)
        lub->flags.pad = 0;
    else if (req.pad == kPadYes)
        lub->flags.pad = 1;
    // PAD absent: the pad mode the statement copied from its control word stays.
    lub->flags.at_initial_point = 1;
}

// Standard output and standard error taken as they are are standard streams.
void choose_kind(LUB *lub, const connect_work &w) {
    lub->kind = kKindFormattedSeq;
    if (!w.must_open && (lub->fd == 1 || lub->fd == 2)) lub->kind = kKindStdStream;
}

int choose_buffering(const for_open_req &req, LUB *lub) {
    if (req.buffered) { // BUFFERED= codes: 1 NO, 2 YES
        lub->flags.buffered = req.buffered == 2;
    } else if (lub->kind != kKindStdStream && for_check_env_name("FORT_BUFFERED")) {
        lub->flags.buffered = 1;
        if (const char *t = getenv("FORT_BUFFERING_THRESHOLD")) {
            if (!env_positive(t, &lub->buffering_threshold)) return kBufferingThresholdSyntax;
        }
    }
    if (lub->kind == kKindStdStream && console_fd(lub->lun) == STDOUT_FILENO &&
        for_check_env_name("FORT_BUFFER_STDOUT"))
        lub->flags.buffered = 1;
    return 0;
}

// Opens the file, with a read-only retry when read-write access is refused.
int open_descriptor(const for_open_req &req, LUB *lub, connect_work &w) {
    if (!w.must_open) return 0;
    // An existing named pipe, terminal or other special file taken by default
    // access is opened for reading only: read-write would make this process a
    // writer of a pipe, whose end of file then never comes.
    if (req.status == kStatusOld && w.oflags == O_RDWR && is_special_file(w.path)) {
        w.oflags = O_RDONLY;
        lub->flags.read_only = 1;
    }
    // A named pipe replaced as an output is opened for writing only, like any
    // writer of a pipe: the open waits for a reader, and every record reaches
    // it. Read-write would make this process a reader as well, and whatever
    // nobody else had read would be gone at its close.
    if (req.status == kStatusReplace && w.oflags == O_RDWR && is_named_pipe(w.path)) {
        w.oflags = O_WRONLY;
        lub->flags.write_only = 1;
    }
    const mode_t cmode = 0666;
    int fd = open_retry(w.path, w.oflags | w.cflags, cmode);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM) && !lub->flags.read_only &&
        !lub->flags.write_only) {
        w.refused_errno = errno;
        fd = open_retry(w.path, O_RDONLY | w.cflags, cmode);
        if (fd >= 0) {
            lub->flags.read_only = 1;
            lub->flags.fallback_read_only = 1;
        }
    }
    if (fd < 0) {
        lub->saved_errno = errno;
        return open_errno_to_condition(errno);
    }
    if (fd <= STDERR_FILENO) fd = move_above_standard(fd);
    lub->fd = fd;
    return 0;
}

// Carriage control and the byte of the line terminator. A record length from
// RECL= or FORT_FMT_RECL already counts it.
void settle_carriage_control(LUB *lub) {
    if (lub->carriage_control == kCcUndecided) lub->carriage_control = kCcList;
    if (lub->carriage_control != kCcNone && lub->record_type != kRecFixed &&
        lub->flags.recl_defaulted)
        lub->record_capacity += 1;
}

// What the descriptor is: whether it can be positioned, its preferred block.
int inspect_descriptor(LUB *lub, connect_work &w) {
    if (for__sys_fstat(lub->fd, &w.st) != 0) {
        if (errno != EOPNOTSUPP) {
            lub->saved_errno = errno;
            return kCannotStat;
        }
        memset(&w.st, 0, sizeof w.st);
    } else {
        lub->flags.seekable = !(w.st.st_nlink == 0 || S_ISFIFO(w.st.st_mode) ||
                                S_ISSOCK(w.st.st_mode) || isatty(lub->fd));
    }
    lub->flags.regular_file = S_ISREG(w.st.st_mode);
    lub->flags.pipe_file = S_ISFIFO(w.st.st_mode);
    lub->file_dev = static_cast<uint64_t>(w.st.st_dev);
    lub->file_ino = static_cast<uint64_t>(w.st.st_ino);
    return 0;
}

// An input may hold compressed text: gzip is read as the text it packs, other
// formats are refused with their name.
int connect_compressed_input(const for_open_req &req, LUB *lub, const connect_work &w) {
    if (req.status != kStatusOld || !w.must_open) return 0;
    return for__connect_compressed(lub, w.st);
}

int share_file_info(LUB *lub) {
    return lub->flags.formatted ? for__add_to_lf_table(lub) : 0;
}

// REPLACE connects a file to be written from its start. Before anything of
// it changes, the connection fails when the file is one that this run
// already uses, one that cannot be written, or one that another process is
// writing (the steps below, in this order). Every check is made at the OPEN
// and the emptying waits for the first record, so a second OPEN that fails
// leaves the file of a first one as it was.
bool replaces_regular_file(const for_open_req &req, const LUB *lub, const connect_work &w) {
    return req.status == kStatusReplace && w.file_rules && lub->flags.regular_file;
}

// What the walk over the connected units looks for: another unit on the
// same regular file or pipe. Devices are never the same file: many units
// may write to /dev/null or a terminal.
bool has_identity(const LUB *lub) {
    return lub->flags.regular_file || lub->flags.pipe_file;
}

struct same_file_search {
    const LUB *lub;
    int64_t lun;
    bool read;
};

bool on_same_file(LUB *unit, void *ctx) {
    auto *s = static_cast<same_file_search *>(ctx);
    if (!has_identity(unit) || unit->file_dev != s->lub->file_dev ||
        unit->file_ino != s->lub->file_ino)
        return false;
    s->lun = unit->lun;
    s->read = unit->flags.read_only || unit->flags.old_status;
    return true;
}

// The file of another connected unit (the same device and inode, whatever
// name led to it): replacing it would destroy what that unit reads or mix
// two streams of records in one file, or in one pipe.
int refuse_file_in_use(const for_open_req &req, LUB *lub, const connect_work &w) {
    if (req.status != kStatusReplace || !w.file_rules || !has_identity(lub)) return 0;
    same_file_search s{lub, 0, false};
    if (!for__visit_connected_units(lub, on_same_file, &s)) return 0;
    lub->saved_detail = s.read ? kNoteInputOfRun : kNoteFileOfUnit;
    lub->detail_unit = s.lun;
    return kOpenFailure;
}

// A file that could only be connected read-only, or that fails the access
// test for writing, would keep an earlier run's content under this run's
// name. A refusal for lack of permission is reported without a system error
// line, as it always was; any other reason comes with one.
int refuse_unwritable_file(const for_open_req &req, LUB *lub, const connect_work &w) {
    if (req.status != kStatusReplace || !w.file_rules) return 0;
    if (lub->flags.fallback_read_only) {
        if (w.refused_errno != EACCES) lub->saved_errno = w.refused_errno;
        return kErrorDuringWrite;
    }
    if (access(w.path, W_OK) != 0) {
        if (errno != EACCES) lub->saved_errno = errno;
        return kErrorDuringWrite;
    }
    return 0;
}

// An exclusive lock on the file for as long as the descriptor is open; the
// system drops it at the close and when the process ends, however it ends.
// Held by another process: that one is writing the file, and the connection
// fails at once. A file system that cannot lock changes nothing.
int lock_replaced_file(const for_open_req &req, LUB *lub, const connect_work &w) {
    if (!replaces_regular_file(req, lub, w)) return 0;
    int r;
    do {
        r = flock(lub->fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0 && errno == EWOULDBLOCK) {
        lub->saved_detail = kNoteWrittenElsewhere;
        return kOpenFailure;
    }
    return 0;
}

// A regular file is emptied at its first record or its CLOSE statement
// (for__empty_replaced_files); a unit closed by the shutdown after a report
// leaves it as it was. A pipe, a terminal or /dev/null has nothing to empty
// (EINVAL).
int empty_replaced_file(const for_open_req &req, LUB *lub, const connect_work &w) {
    if (req.status != kStatusReplace || !w.file_rules) return 0;
    if (lub->flags.regular_file) {
        lub->flags.replace_pending = 1;
        return 0;
    }
    off_t at = for__sys_lseek(lub->fd, 0, SEEK_CUR);
    if (at < 0) at = 0;
    if (for__sys_ftruncate(lub->fd, at) != 0 && errno != EINVAL) {
        lub->saved_errno = errno;
        return kErrorDuringWrite;
    }
    return 0;
}

// Old content beyond the first record written is cut off.
void mark_truncation(LUB *lub) {
    if (lub->flags.seekable && lub->flags.formatted && lub->flags.sequential && !lub->flags.append)
        lub->flags.truncate_on_first_write = 1;
}

void set_free_form_width(LUB *lub) {
    if (for_check_env_name("FORT_FMT_NO_WRAP_MARGIN")) lub->flags.no_wrap_margin = 1;
    lub->list_width =
        lub->flags.recl_defaulted ? kDefaultListWidth : static_cast<int64_t>(lub->record_capacity);
}

// Block size and buffer size: BUFFERCOUNT blocks, and at least one record.
int size_buffer(const for_open_req &req, LUB *lub, const connect_work &w) {
    int64_t count = 1;
    if (req.buffercount > 0)
        count = req.buffercount;
    else if (for__l_buffercount > 0)
        count = for__l_buffercount;
    else if (for__l_buffercount == -2)
        return kBuffercountSyntax;
    uint64_t unit = kDefaultBufferUnit;
    if (req.blocksize > 0) {
        lub->block_size = static_cast<uint64_t>(req.blocksize);
        unit = lub->block_size;
    } else if (for__l_blocksize > 0) {
        lub->block_size = static_cast<uint64_t>(for__l_blocksize);
        unit = lub->block_size;
    } else if (for__l_blocksize == -2) {
        return kBlocksizeSyntax;
    } else {
        const uint64_t preferred = w.st.st_blksize > 0 ? static_cast<uint64_t>(w.st.st_blksize) : 0;
        lub->block_size = preferred > kDefaultBlockSize ? preferred : kDefaultBlockSize;
    }
    const uint64_t by_count = static_cast<uint64_t>(count) * unit;
    const uint64_t by_record = lub->record_capacity + 4;
    lub->buffer_size = by_count > by_record ? by_count : by_record;
    return 0;
}

int make_format_context(LUB *lub) {
    if (!lub->flags.formatted) return 0;
    void *mem = nullptr;
    if (for__get_vm(sizeof(for_fmt_ctx), &mem) != 0) return kNoMemory;
    memset(mem, 0, sizeof(for_fmt_ctx));
    lub->fmt_ctx = static_cast<for_fmt_ctx *>(mem);
    lub->fmt_ctx->lub = lub;
    return 0;
}

// FOR_FMT_TERMINATOR applies to formatted files that got no RECORDTYPE=.
void apply_terminator_option(const for_open_req &req, LUB *lub) {
    if (lub->flags.formatted && lub->kind != kKindStdStream && !req.recordtype)
        for__set_terminator_option(lub);
}

int make_record_buffer(LUB *lub) {
    void *mem = nullptr;
    if (for__get_vm(lub->buffer_size + kBufferGuard, &mem) != 0) return kNoMemory;
    lub->buffer_start = static_cast<char *>(mem);
    for__write_guard(lub);
    lub->current = lub->buffer_start;
    lub->data_end = lub->buffer_start;
    lub->record_end = lub->buffer_start + lub->record_capacity;
    return 0;
}

void mark_connected(LUB *lub) {
    lub->flags.connected = 1;
    for__l_exit_hand_decl = 1;
}

} // namespace

// The connection in its steps; those that can fail give their condition.
int for__open_proc(for_open_req *req, LUB *lub) {
    const for_open_req &r = *req;
    connect_work w;
    if (int err = resolve_file_name(r, lub, w)) return err;
    find_pasted_name(r, w);
    if (int err = keep_file_name(lub, w.path)) return err;
    if (int err = choose_access_mode(r, lub, w)) return err;
    choose_access_method(r, lub);
    if (int err = apply_status(r, lub, w)) return err;
    set_record_form(r, lub);
    if (int err = set_record_length(r, lub)) return err;
    set_delimiter_and_pad(r, lub);
    choose_kind(lub, w);
    if (int err = choose_buffering(r, lub)) return err;
    if (int err = open_descriptor(r, lub, w)) return err;
    settle_carriage_control(lub);
    if (int err = inspect_descriptor(lub, w)) return err;
    if (int err = connect_compressed_input(r, lub, w)) return err;
    if (int err = share_file_info(lub)) return err;
    if (int err = refuse_file_in_use(r, lub, w)) return err;
    if (int err = refuse_unwritable_file(r, lub, w)) return err;
    if (int err = lock_replaced_file(r, lub, w)) return err;
    if (int err = empty_replaced_file(r, lub, w)) return err;
    mark_truncation(lub);
    set_free_form_width(lub);
    if (int err = size_buffer(r, lub, w)) return err;
    if (int err = make_format_context(lub)) return err;
    apply_terminator_option(r, lub);
    if (int err = make_record_buffer(lub)) return err;
    mark_connected(lub);
    return 0;
}
