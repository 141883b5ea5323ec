// The disconnection procedure and what a connection owns (for_close_proc.cpp).
#pragma once

#include "recio/recio.h"

// Gives back the unit's own name: the default name stands in.
void for__drop_name(LUB *lub);
// Frees what a connection owns (its share of the line-sharing table, the
// compressed input's block, the record buffer, the format context and the
// name) and forgets the file it recorded. The descriptor is the caller's.
void for__release_connection(LUB *lub);
// Returns a unit to its unconnected state, keeping what belongs to the unit
// rather than to a connection: lock, chain link, unit number, statement
// binding and kind, preconnection state and the statement's handling flags.
void for__reset_unconnected(LUB *lub);
