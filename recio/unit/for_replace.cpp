// Files replaced by OPEN: the refusals made before anything of such a file
// changes (a file this run already uses, one that cannot be written, one
// another process is writing) and the emptying of the outputs of one run
// together, at the first record written to any of them.
#include "recio/unit/for_replace.h"

#include <errno.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "diag/diag.h"
#include "platform/for_sys.h"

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

// A file this run writes by a descriptor or a name outside the unit table.
bool same_as(const LUB *lub, const struct stat &st) {
    return (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) &&
           static_cast<uint64_t>(st.st_dev) == lub->file_dev &&
           static_cast<uint64_t>(st.st_ino) == lub->file_ino;
}
bool same_as_fd(const LUB *lub, int fd) {
    struct stat st;
    return for__sys_fstat(fd, &st) == 0 && same_as(lub, st);
}
bool same_as_named(const LUB *lub, const char *variable) {
    const char *name = getenv(variable);
    struct stat st;
    return name && name[0] && for__sys_stat(name, &st) == 0 && same_as(lub, st);
}

// Another connected unit that writes the same file.
bool writes_same_file(LUB *unit, void *ctx) {
    auto *s = static_cast<same_file_search *>(ctx);
    if (unit->flags.read_only || unit->flags.old_status || !has_identity(unit) ||
        unit->file_dev != s->lub->file_dev || unit->file_ino != s->lub->file_ino)
        return false;
    s->lun = unit->lun;
    return true;
}

bool on_console_file(const LUB *lub) {
    return lub_print.flags.console_hold && lub->file_dev == lub_print.file_dev &&
           lub->file_ino == lub_print.file_ino;
}

} // namespace

const char *for__reports_file_note(const LUB *lub) {
    int avoid = 0;
    if (same_as_fd(lub, STDERR_FILENO)) avoid |= kReportsAvoidStderr;
    if (same_as_named(lub, "FORT0") || same_as_named(lub, "FOR_DIAGNOSTIC_LOG_FILE"))
        avoid |= kReportsAvoidFiles;
    if (!avoid) return nullptr;
    // The report of the refusal must not go into the file it leaves alone.
    for__l_report_avoid = avoid;
    return kNoteReportsGoThere;
}

int for__refuse_written_input(LUB *lub, bool input) {
    if (!input || !has_identity(lub)) return 0;
    same_file_search s{lub, 0, false};
    const char *reports = for__reports_file_note(lub);
    if (for__visit_connected_units(lub, writes_same_file, &s)) {
        lub->saved_detail = kNoteFileOfUnit;
        lub->detail_unit = s.lun;
    } else if (reports) {
        lub->saved_detail = reports;
    } else if (same_as_fd(lub, STDOUT_FILENO)) {
        lub->saved_detail = kNoteStandardOutput;
    } else {
        return 0;
    }
    if (on_console_file(lub)) for__divert_console_hold();
    return kOpenFailure;
}

void for__hold_console_output(LUB *lub) {
    if (lub != &lub_print || !lub->flags.regular_file) return;
    lub->flags.console_hold = 1;
    for__l_console_held = 1;
    for__l_before_record = for__before_record;
    lub->flags.hold_was_buffered = lub->flags.buffered;
    lub->flags.buffered = 1;
}

int for__release_console_hold(LUB *lub) {
    lub->flags.console_hold = 0;
    for__l_console_held = 0;
    lub->flags.buffered = lub->flags.hold_was_buffered;
    if (for__write_output(lub, nullptr, 0) < 0) return errno;
    return lub->flags.truncate_on_first_write ? for__cut_after_first_write(lub) : 0;
}

void for__divert_console_hold() {
    LUB *c = &lub_print;
    if (c->flags.output_held && c->held_end && c->held_end > c->buffer_start &&
        !(for__l_report_avoid & kReportsAvoidStderr)) {
        for__sys_write_all(STDERR_FILENO, c->buffer_start,
                           static_cast<size_t>(c->held_end - c->buffer_start));
    }
    c->held_end = nullptr;
    c->flags.output_held = 0;
    c->flags.truncate_on_first_write = 0;
    c->flags.console_hold = 0;
    for__l_console_held = 0;
    c->flags.buffered = c->flags.hold_was_buffered;
}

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

int for__refuse_file_in_use(LUB *lub, const for_replacement &r) {
    if (!r.replace || !has_identity(lub)) return 0;
    same_file_search s{lub, 0, false};
    const char *reports = for__reports_file_note(lub);
    if (for__visit_connected_units(lub, on_same_file, &s)) {
        lub->saved_detail = s.read ? kNoteInputOfRun : kNoteFileOfUnit;
        lub->detail_unit = s.lun;
    } else if (reports) {
        lub->saved_detail = reports;
    } else {
        return 0;
    }
    if (on_console_file(lub)) for__divert_console_hold();
    return kOpenFailure;
}

int for__refuse_unwritable_file(LUB *lub, const for_replacement &r) {
    if (!r.replace) return 0;
    if (lub->flags.fallback_read_only) {
        if (r.refused_errno != EACCES)
            lub->saved_errno = r.refused_errno;
        else
            lub->saved_detail = kNoteReadOnly;
        return kErrorDuringWrite;
    }
    if (for__sys_access(r.path, W_OK) != 0) {
        if (errno != EACCES)
            lub->saved_errno = errno;
        else
            lub->saved_detail = kNoteReadOnly;
        return kErrorDuringWrite;
    }
    return 0;
}

int for__lock_replaced_file(LUB *lub, const for_replacement &r) {
    if (!r.replace || !lub->flags.regular_file) return 0;
    int e;
    do {
        e = for__sys_flock(lub->fd, LOCK_EX | LOCK_NB);
    } while (e != 0 && errno == EINTR);
    if (e != 0 && errno == EWOULDBLOCK) {
        lub->saved_detail = kNoteWrittenElsewhere;
        return kOpenFailure;
    }
    return 0;
}

int for__empty_replaced_file(LUB *lub, const for_replacement &r) {
    if (!r.replace) return 0;
    if (lub->flags.regular_file) {
        for__l_before_record = for__before_record;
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

int for__before_record(LUB *lub) {
    if (__builtin_expect(lub_print.flags.console_hold, 0) && lub != &lub_print) {
        // A failed write of the console's held text is the console's failure.
        if (const int e = for__release_console_hold(&lub_print)) {
            lub_print.saved_errno = e;
            return for__io_return(kCleanNone, kErrorDuringWrite, kErrorDuringWrite, &lub_print);
        }
    }
    if (lub->flags.replace_pending) return for__empty_replaced_files(lub);
    return 0;
}
