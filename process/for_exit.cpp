// Ending the process with a given status after the units have been closed.
#include <cstdlib>

#include "diag/diag.h"
#include "process/process.h"
#include "platform/for_sys.h"

void for_exit(const int32_t *status) {
    for__exit_handler(0, 0);
    for__end_process(status ? *status : 0, false);
}
