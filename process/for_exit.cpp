// Ending the process with a given status after the units have been closed.
#include <cstdlib>

#include "diag/diag.h"
#include "platform/for_sys.h"

void for_exit(const int32_t *status) {
    for__exit_handler(0, 0);
    for__end_process(status ? *status : 0, false);
}

#if TARVEX_IN_PROCESS_ENDS
for_end_hook for__l_end_hook = nullptr;

void for__end_process(int status, bool by_abort) {
    if (for__l_end_hook) for__l_end_hook(status, by_abort);
    if (by_abort) for__sys_abort();
    for__sys_exit(status);
}
#endif
