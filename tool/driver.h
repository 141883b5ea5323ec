// The tool's run driver and its excited-state block filter.
#pragma once

// Runs the whole dialogue once: banner, path, threshold, filtering, closing texts, pause.
void tarvex_run_driver();
// Filters the excited-state blocks of unit 10 into units 11 and 12 and the console.
void tarvex_block_filter();
