// Files replaced by OPEN: the refusals made before anything of such a file
// changes (a file this run already uses, one that cannot be written, one
// another process is writing) and the emptying of the outputs of one run
// together, at the first record written to any of them.
#include "recio/unit/for_replace.h"

#include <errno.h>
#include <sys/file.h>
#include <unistd.h>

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

int for__refuse_file_in_use(LUB *lub, const for_replacement &r) {
    if (!r.replace || !has_identity(lub)) return 0;
    same_file_search s{lub, 0, false};
    if (!for__visit_connected_units(lub, on_same_file, &s)) return 0;
    lub->saved_detail = s.read ? kNoteInputOfRun : kNoteFileOfUnit;
    lub->detail_unit = s.lun;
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
    if (access(r.path, W_OK) != 0) {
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
        e = flock(lub->fd, LOCK_EX | LOCK_NB);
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

int for__put_sf(LUB *lub) {
    for_out_record rec;
    if (const int err = for__end_record(lub, &rec)) return err;
    if (lub->flags.replace_pending) {
        if (const int err = for__empty_replaced_files(lub)) return err;
    }
    return for__write_record(lub, rec);
}
