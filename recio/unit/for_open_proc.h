// The connection procedure (for_open_proc.cpp): connects a unit to its file
// or console stream in one list of steps.
#pragma once

#include "recio/recio.h"

// Connects the unit as the OPEN request says. Returns 0 or the condition of
// the step that failed; the caller undoes a failed connection.
int for__open_proc(for_open_req *req, LUB *lub);
#if TARVEX_IN_PROCESS_ENDS
// Forgets the terminator option read and the line-sharing table's locks.
void for__reset_open_state();
#endif
