// Ending the process with a given status after the units have been closed.
#include <cstdlib>

#include "diag/diag.h"

void for_exit(const int32_t *status) {
    for__exit_handler(0, 0);
    exit(status ? *status : 0);
}
