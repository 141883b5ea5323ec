// The OPEN statement and the implicit connection of a unit that a transfer
// statement finds unconnected.
#include <cstdlib>
#include <cstring>

#include "diag/diag.h"
#include "recio/unit/for_lub_mgt.h"
#include "recio/unit/for_open.h"
#include "recio/unit/for_open_proc.h"
#include "recio/recio.h"

namespace {

// The position in this table plus one becomes req.status, so OLD gives 1 and REPLACE gives 5. The
// order has to agree with the kStatus codes that for__open_proc switches on.
const char *const kStatusTable[] = {"OLD", "NEW", "SCRATCH", "UNKNOWN", "REPLACE"};

// Upper-cases a keyword value, drops trailing blanks (one character always
// stays) and matches it exactly; returns the 1-based code or 0.
int match_keyword(const char *const *table, int n, const char *text, int64_t len) {
    if (!text || len <= 0) return 0;
    while (len > 1 && text[len - 1] == ' ')
        --len;
    char buf[16];
    // The bound keeps the copy inside buf, so a value over 16 characters after trimming matches
    // nothing. buf gets no NUL, which is why the lengths are compared before memcmp.
    if (len > static_cast<int64_t>(sizeof buf)) return 0;
    for (int64_t i = 0; i < len; ++i) {
        const char c = text[i];
        buf[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    for (int k = 0; k < n; ++k)
        if (strlen(table[k]) == static_cast<size_t>(len) &&
            memcmp(table[k], buf, static_cast<size_t>(len)) == 0)
            return k + 1;
    return 0;
}

} // namespace

int for__match_keyword(const char *const *table, int n, const char *text, int64_t len) {
    return match_keyword(table, n, text, len);
}

// Collects the keywords first, then acquires the unit, closes an existing connection and lets
// for__open_proc make the new one. Once the unit is acquired, failures leave through
// for__io_return; only success reaches the release at the end.
int for_open(for_stmt *stmt, int32_t lun, uint64_t cw, const for_keyword *kws, int nkws) {
    for_open_req req{};
    int32_t kwerr = 0;
    for (int i = 0; i < nkws; ++i) {
        const for_keyword &kw = kws[i];
        switch (kw.key) {
        case kKwFile:
            req.file = kw.text;
            req.file_len = kw.len;
            break;
        case kKwFileMax:
            // The limit travels in the length field, not in the text. for__open_proc refuses a
            // FILE= text longer than this, trailing blanks aside.
            req.file_max = kw.len;
            break;
        case kKwDefaultDir:
            req.default_dir = kw.text;
            req.default_dir_len = kw.len;
            break;
        case kKwStatus: {
            const int code = match_keyword(kStatusTable, 5, kw.text, kw.len);
            if (code)
                req.status = static_cast<uint8_t>(code);
            else
                kwerr = kOpenKeywordValue;
            break;
        }
        default:
            break; // DISPOSE and IOMSG mean nothing to OPEN
        }
    }

    LUB *lub = nullptr;
    int32_t err = for__acquire_lun(lun, &lub, stmt, kStmtOpen);
    if (err) return for__report_unacquired(lun, cw & kCwOpenHandling, false, err);

    for__set_handling(lub, cw & kCwOpenHandling, false);
    lub->flags.pad = (cw & kCwPad) != 0;

    if (lub->child_depth > 0)
        return for__io_return(kCleanRelease, kOpenInChildIo, kOpenInChildIo, lub);
    if (kwerr) return for__io_return(kCleanRelease, kwerr, kwerr, lub);

    if (lub->flags.connected) {
        // Re-opening a connected unit replaces its connection.
        lub->flags.closing = 0;
        err = for__close_proc(0, lub);
        if (err) return for__io_return(kCleanUndoOpen, err, err, lub);
        // No keyword here fills req.pad, and for__open_proc then leaves the flag as it finds it,
        // so the control word's value must be in place before that call.
        lub->flags.pad = (cw & kCwPad) != 0;
    }
    err = for__open_proc(&req, lub);
    if (err) return for__io_return(kCleanUndoOpen, err, err, lub);

    for__set_handling(lub, 0, false);
    for__release_lun(lun);
    return 0;
}

int for_set_end_note(int32_t lun, const char *note) {
    for_stmt st{};
    LUB *lub = nullptr;
    if (const int err = for__acquire_existing_lun(lun, &lub, &st, kStmtOpen)) return err;
    // Acquiring can succeed and still give no unit, so null is tested apart from the error.
    if (!lub) return kCloseNotOpen;
    lub->end_detail = note;
    for__release_lun(lun);
    return 0;
}

int for__open_default(LUB *lub, int access, int status, int form) {
    for_open_req req{};
    req.access = static_cast<uint8_t>(access);
    req.status = static_cast<uint8_t>(status);
    req.form = static_cast<uint8_t>(form);
    if (lub->flags.preconnect == kPreConnectable) {
        // A console unit: its standard stream unless a redirection variable is set.
        if (const for_console_unit *c = for__console_unit(lub->lun)) {
            // The environment is consulted only when variable_at_start is clear. A variable found
            // then keeps the caller's status and leaves the action unset.
            if (!c->variable_at_start && getenv(c->variable) != nullptr) {
                lub->flags.preconnect = kPreRedirected;
            } else {
                req.status = c->status;
                req.action = c->action;
            }
        }
        // Overrides the caller's access and form, for a redirected unit too.
        req.access = kAccessSequential;
        req.form = kFormFormatted;
    }
    if (req.form == 0 || req.form == kFormFormatted) {
        // for__open_proc rewrites the delimiter from the request, so the unit's current one is
        // translated back into its code; a request without it would clear it.
        req.delim = lub->delimiter == '\''  ? kDelimApostrophe
                    : lub->delimiter == '"' ? kDelimQuote
                                            : kDelimNone;
        if (lub->flags.blank_null) req.blank = kBlankNull;
        req.pad = lub->flags.pad ? kPadYes : kPadNo;
    }
    return for__open_proc(&req, lub);
}
