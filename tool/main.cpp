// Process entry: start the run-time layer, run the driver once, shut down.
#include <cstdint>

#include "diag/diag.h"
#include "process/process.h"
#include "tool/driver.h"

int main(int argc, char **argv) {
    int32_t count = argc;
    for_rtl_init_(&count, argv);
    tarvex_run_driver();
    return for_rtl_finish_();
}
