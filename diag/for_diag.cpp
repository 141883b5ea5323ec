// Stand-in report decision: ends the process with the condition number.
// Replaced by the full status-or-report decision and message emission.
#include <unistd.h>

#include "diag/diag.h"
#include "recio/recio.h"

int32_t for__io_return(int stage, int32_t cond, int32_t status_value, LUB *lub) {
    (void)stage;
    (void)lub;
    if (lub && (lub->flags.err_handling || lub->flags.end_handling)) return status_value;
    _exit(cond & 0xff);
}

void for__issue_diagnostic(int32_t number, int, ...) { _exit(number & 0xff); }
const char *for__get_msg(int32_t, int, ...) { return ""; }
void for__message_catalog_close() {}
int tbk_stack_trace(const for_ctx_pair *, char *, int) { return 0; }
