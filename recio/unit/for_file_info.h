// The line-sharing table of formatted connections (for_file_info.cpp).
#pragma once

#include "recio/recio.h"

// Gives the unit its share of the record of its file name, made when it is
// the first. Returns 0 or kNoMemory; a busy chain only costs the sharing.
int for__add_to_lf_table(LUB *lub);
// Gives the unit's share back; the last one frees the record.
void for__rm_from_lf_table(LUB *lub);
#if TARVEX_IN_PROCESS_ENDS
void for__reset_file_info();
#endif
