// The connection procedure: a list of steps from the unit's name to its
// record buffer. Name resolution (for_name), the line-terminator option
// (for_terminator), the line-sharing table (for_file_info) and the checks of
// a replaced file (for_replace) are steps with files of their own.
#include "recio/unit/for_open_proc.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "diag/diag.h"
#include "platform/for_sys.h"
#include "recio/stream/for_compressed.h"
#include "recio/unit/for_close_proc.h"
#include "recio/unit/for_file_info.h"
#include "recio/unit/for_name.h"
#include "recio/unit/for_replace.h"
#include "recio/unit/for_terminator.h"

#if TARVEX_IN_PROCESS_ENDS
void for__reset_open_state() {
    for__reset_terminator_option();
    for__reset_file_info();
}
#endif

// ---------------------------------------------------------------------------
// The connection procedure: a list of steps, each of which gives 0 or the
// condition that fails the connection. The caller undoes a failed one.
// ---------------------------------------------------------------------------
namespace {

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
    return for__sys_stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool is_named_pipe(const char *path) {
    struct stat st;
    return for__sys_stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
}

// Moves a new descriptor off 0, 1 and 2, which belong to the standard
// streams; start-up fills them, so this happens only when /dev/null could
// not be opened then. Returns the descriptor to use.
int move_above_standard(int fd) {
    const int moved = for__sys_fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
    if (moved < 0) return fd;
    for__sys_close(fd);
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

// A name longer than the program can hold (FILE= beyond its limit, trailing
// blanks aside) would be cut, and what is left may name another file.
// Nothing is opened; the line before the report gives the length and the limit.
int refuse_long_name(const for_open_req &req, LUB *lub, const connect_work &w, bool resolved) {
    if (req.file_max <= 0 || !req.file) return 0;
    int64_t n = req.file_len;
    while (n > 0 && (req.file[n - 1] == ' ' || req.file[n - 1] == '\0'))
        --n;
    if (n <= req.file_max) return 0;
    if (resolved) {
        if (int err = keep_file_name(lub, w.path)) return err;
    }
    lub->saved_detail = n == req.file_len ? kNoteNameFillsLine : kNoteNameTooLong;
    lub->detail_unit = n;
    lub->detail_limit = req.file_max;
    return kFileNameSpec;
}

// A name given for an input that names no file may be a path as a terminal
// or a file manager pastes it. The first of its pasted forms that names an
// existing file is the one connected; when none does, the name stays as
// given and its open fails as it always has. A name that exists is never
// reinterpreted, and outputs never are.
void find_pasted_name(const for_open_req &req, connect_work &w) {
    if (req.status != kStatusOld || req.name_resolved || !req.file || !w.must_open) return;
    const for_name_args names{req.status, req.file, req.file_len, req.default_dir,
                              req.default_dir_len};
    for__find_pasted_name(&names, w.path);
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
        if (w.must_open && for__sys_stat(w.path, &st) == 0) w.cflags |= O_EXCL;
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
    const for_console_unit *console = for__console_unit(lub->lun);
    if (lub->kind == kKindStdStream && console && console->fd == STDOUT_FILENO &&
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
    // A file the OPEN makes is removed again when the run leaves it without a
    // record (for_close_proc.cpp): a refused run leaves the folder as it was.
    struct stat before;
    const bool absent =
        (w.cflags & O_CREAT) != 0 && for__sys_lstat(w.path, &before) != 0 && errno == ENOENT;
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
    lub->flags.created = absent;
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
                                S_ISSOCK(w.st.st_mode) || for__sys_isatty(lub->fd));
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

// An input: a file opened with STATUS old, whose every byte must stay.
bool input_of(const for_open_req &req, const connect_work &w) {
    return req.status == kStatusOld && w.must_open;
}

// The checks and the emptying of a file replaced by the OPEN (for_replace.h).
for_replacement replacement_of(const for_open_req &req, const connect_work &w) {
    return {req.status == kStatusReplace && w.file_rules != 0, w.path, w.refused_errno};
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
    const int unresolved = resolve_file_name(r, lub, w);
    if (int err = refuse_long_name(r, lub, w, unresolved == 0)) return err;
    if (unresolved) return unresolved;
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
    if (int err = for__refuse_written_input(lub, input_of(r, w))) return err;
    if (int err = connect_compressed_input(r, lub, w)) return err;
    if (int err = share_file_info(lub)) return err;
    const for_replacement rep = replacement_of(r, w);
    if (int err = for__refuse_file_in_use(lub, rep)) return err;
    if (int err = for__refuse_unwritable_file(lub, rep)) return err;
    if (int err = for__lock_replaced_file(lub, rep)) return err;
    if (int err = for__empty_replaced_file(lub, rep)) return err;
    mark_truncation(lub);
    set_free_form_width(lub);
    if (int err = size_buffer(r, lub, w)) return err;
    if (int err = make_format_context(lub)) return err;
    apply_terminator_option(r, lub);
    if (int err = make_record_buffer(lub)) return err;
    for__hold_console_output(lub);
    mark_connected(lub);
    return 0;
}
