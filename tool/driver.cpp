// Stand-in run driver until the real dialogue lands.
#include "tool/driver.h"

void tarvex_run_driver() {}
void tarvex_block_filter() {}
