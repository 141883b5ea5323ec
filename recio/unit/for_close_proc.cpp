// The disconnection procedure: gives unread console input back, flushes held
// output, closes the descriptor and frees what the connection owned. The
// undoing of a failed connection frees the same, in the same place.
#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "diag/diag.h"
#include "recio/stream/for_compressed.h"
#include "recio/unit/for_lub_mgt.h"
#include "recio/unit/for_close_proc.h"
#include "recio/unit/for_file_info.h"
#include "recio/unit/for_replace.h"
#include "platform/for_sys.h"
#include "recio/recio.h"

namespace {

// Writes output held in the buffer; false (errno set) when the write failed.
bool flush_held(LUB *lub) {
    if (lub->flags.console_hold) return for__release_console_hold(lub) == 0;
    if (!lub->flags.output_held) return true;
    return for__write_output(lub, nullptr, 0) >= 0;
}

} // namespace

void for__drop_name(LUB *lub) {
    if (for__owns_name(lub)) for__free_vm(lub->name);
    lub->name = const_cast<char *>(for__default_name_str);
    lub->name_len = 0;
}

void for__release_connection(LUB *lub) {
    for__rm_from_lf_table(lub);
    for__free_compressed(lub);
    for__free_vm(lub->buffer_start);
    lub->buffer_start = lub->current = lub->held_end = lub->record_end = nullptr;
    lub->high_water = lub->next_record = lub->data_end = nullptr;
    for__free_vm(lub->fmt_ctx);
    lub->fmt_ctx = nullptr;
    for__drop_name(lub);
    lub->file_dev = lub->file_ino = 0;
    lub->flags.replace_pending = 0;
    lub->flags.created = 0;
}

void for__reset_unconnected(LUB *lub) {
    LUB *chain = lub->chain;
    for_stmt *stmt = lub->stmt;
    const uint8_t kind = lub->stmt_kind;
    const for_lub_flags f = lub->flags;
    for_lub::clear_keeping_lock(lub);
    lub->chain = chain;
    lub->stmt = stmt;
    lub->stmt_kind = kind;
    lub->flags.preconnect = f.preconnect;
    for_lub::set_handling_word(lub, for_lub::flag_word(f) & for_lub::handling_mask());
}

void for__undo_connection(LUB *lub) {
    // A connection that failed wrote nothing: a file it made goes again.
    if (lub->flags.created && lub->fd > 2 && for__owns_name(lub)) for__sys_unlink(lub->name);
    for__release_connection(lub);
    // The standard descriptors belong to the process, not to the connection.
    if (lub->fd > 2) for__sys_close(lub->fd);
    for__reset_unconnected(lub);
}

// On an error the descriptor is gone but the name and the buffers stay with
// the unit, so that the report can name the file; the caller undoes the rest
// (for__undo_connection).
int for__close_proc(int disposition, LUB *lub) {
    lub->flags.pad = 0;
    // A replaced file still pending got no record and no CLOSE statement (the
    // shutdown after a report): it stays as it was, and one this run made
    // goes again.
    const bool made_and_untouched = lub->flags.replace_pending && lub->flags.created;
    lub->flags.replace_pending = 0; // a close never empties a replaced file
    if (lub->flags.formatted && lub->file_info) {
        lub->file_info->pending_line_end = 0;
        lub->file_info->pending_partial = 0;
        for__rm_from_lf_table(lub);
    }

    const int fd = lub->fd;
    if (fd >= 0 && fd <= 2) {
        // The standard descriptors belong to the process: never closed.
        if (fd != 0 && !flush_held(lub)) {
            lub->saved_errno = errno;
            return kErrorDuringWrite;
        }
        if (fd == 0 && lub->read_ahead > 0 &&
            for__sys_lseek(0, -static_cast<off_t>(lub->read_ahead), SEEK_CUR) != -1)
            lub->read_ahead = 0;
    } else if (fd > 2) {
        const bool flushed = flush_held(lub);
        const int flush_errno = errno;
        lub->fd = -1;
        // On this platform the descriptor is released even when close()
        // reports EINTR, so it is never retried.
        if (for__sys_close(fd) != 0 && errno != EINTR) {
            lub->saved_errno = errno;
            return kCloseError;
        }
        if (!flushed) {
            lub->saved_errno = flush_errno;
            return kErrorDuringWrite;
        }
        if ((disposition == 1 || made_and_untouched) && lub->name) for__sys_unlink(lub->name);
    }

    for__release_connection(lub);

    if (lub->flags.closing)
        lub->flags.connected = 0;
    else
        for__reset_unconnected(lub);
    return 0;
}

int for__close_default(LUB *lub, int forget) {
    if (forget) lub->flags.closing = 1;
    if (lub->flags.connected) {
        const int err = for__close_proc(0, lub);
        if (err) return err;
    }
    if (forget) for__deallocate_lub(static_cast<int32_t>(lub->lun));
    return 0;
}
