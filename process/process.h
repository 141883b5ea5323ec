// The process life cycle: start-up, shutdown, the unit-closing routine and
// the handler of the fatal signals. It stands above the record layer and the
// reports: it calls both, and they reach it only through the unit-closing
// hook start-up registers (for__l_close_units, diag/diag.h).
#pragma once

#include <signal.h>

#include <cstdint>

#include "diag/diag.h"

extern int32_t for__l_argc;
extern char **for__l_argv;

// Start-up (once per process) and the shutdown of a normal end.
int for_rtl_init_(int32_t *argc, char **argv);
int32_t for_rtl_finish_();
// The unit-closing routine: every connected unit is closed, so that its file
// keeps every record written. Every end of the process passes through it.
int32_t for__exit_handler(int32_t a, int32_t b);
[[noreturn]] void for_exit(const int32_t *status);
void for__signal_handler(int sig, siginfo_t *info, void *uctx);
// The condition of a SIGSEGV (0 for another signal): 154, array index out of
// bounds, where the faulting instruction is the processor's bounds check
// (its first byte `first_byte` is `bounds_opcode`, for_cpu::kBoundsCheckOpcode,
// -1 on a processor without one), else 174. `first_byte` is -1 when the
// instruction could not be read.
int32_t for__segv_condition(int sig, int bounds_opcode, int first_byte);

#if TARVEX_IN_PROCESS_ENDS
// Forgets every unit (closing their descriptors without writing held
// output), the sizes and options read from the environment, the diagnostics,
// signal and allocator state and the start-up mark.
void for__reset_process_state();
void for__reset_signal_state();
#endif
