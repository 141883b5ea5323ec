// The disconnection procedure: gives unread console input back, flushes held
// output, closes the descriptor and frees what the connection owned.
#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "diag/diag.h"
#include "recio/for_compressed.h"
#include "recio/for_open_proc.h"
#include "recio/for_sys.h"
#include "recio/recio.h"

namespace {

// Writes output held in the buffer; false (errno set) when the write failed.
bool flush_held(LUB *lub) {
    if (!lub->flags.output_held) return true;
    return for__write_output(lub, nullptr, 0) >= 0;
}

} // namespace

// On an error the descriptor is gone but the name and the buffers stay with
// the unit, so that the report can name the file; the caller undoes the rest
// (for__undo_connection).
int for__close_proc(int disposition, LUB *lub) {
    lub->flags.pad = 0;
    lub->flags.replace_pending = 0;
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
        if (close(fd) != 0 && errno != EINTR) {
            lub->saved_errno = errno;
            return kCloseError;
        }
        if (!flushed) {
            lub->saved_errno = flush_errno;
            return kErrorDuringWrite;
        }
        if (disposition == 1 && lub->name) unlink(lub->name);
    }

    if (lub->name && lub->name != for__default_name_str) for__free_vm(lub->name);
    lub->name = const_cast<char *>(for__default_name_str);
    lub->name_len = 0;
    for__free_compressed(lub);
    for__free_vm(lub->buffer_start);
    lub->buffer_start = lub->current = lub->held_end = lub->record_end = nullptr;
    lub->high_water = lub->next_record = lub->data_end = nullptr;
    for__free_vm(lub->fmt_ctx);
    lub->fmt_ctx = nullptr;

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
