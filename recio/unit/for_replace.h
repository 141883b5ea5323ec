// Files replaced by OPEN: refusals and emptying (for_replace.cpp).
//
// REPLACE connects a file to be written from its start. Before anything of
// it changes, the connection fails when the file is one that this run
// already uses, one that cannot be written, or one that another process is
// writing (the checks below, in this order). Every check is made at the OPEN
// and the emptying of a regular file waits for the first record, so a second
// OPEN that fails leaves the file of a first one as it was.
#pragma once

#include "recio/recio.h"

// What the checks need to know of the connection being made.
struct for_replacement {
    bool replace;      // STATUS replace, and the status rules apply to the file
    const char *path;  // the path opened
    int refused_errno; // why read-write access was refused, for a read-only fallback
};

// The file of another connected unit (the same device and inode, whatever
// name led to it): replacing it would destroy what that unit reads or mix
// two streams of records in one file, or in one pipe. 30 with the reason.
int for__refuse_file_in_use(LUB *lub, const for_replacement &r);
// A file that could only be connected read-only, or that fails the access
// test for writing, would keep an earlier run's content under this run's
// name: 38. A refusal for lack of permission comes with a line in plain
// words that the file is read-only; any other reason with the system's line.
int for__refuse_unwritable_file(LUB *lub, const for_replacement &r);
// An exclusive lock on a regular file for as long as the descriptor is open;
// the system drops it at the close and when the process ends, however it
// ends. Held by another process: that one is writing the file, 30 at once.
// A file system that cannot lock changes nothing.
int for__lock_replaced_file(LUB *lub, const for_replacement &r);
// A regular file is marked to be emptied at its first record or its CLOSE
// statement (for__empty_replaced_files); a unit closed by the shutdown after
// a report leaves it as it was. A pipe, a terminal or /dev/null has nothing
// to empty (EINVAL); another special file is cut at once.
int for__empty_replaced_file(LUB *lub, const for_replacement &r);
// Empties the files whose STATUS replace emptying is pending: this unit's and
// every other connected unit's. The first record written to such a unit and
// its CLOSE statement call it. Returns 0, or 38 with the saved system error
// when this unit's file cannot be emptied; another unit's that cannot stays
// pending, and fails at its own first record or CLOSE.
int for__empty_replaced_files(LUB *lub);
// Before a record of `lub` is written (the record stream's hook): the held
// console text is written when the record is another unit's, and the outputs
// replaced together are emptied at the first record of one of them.
int for__before_record(LUB *lub);

// Reports go to standard error, to the file FORT0 names and to the one
// FOR_DIAGNOSTIC_LOG_FILE names: a file this run reads or replaces must be
// none of them. The note of the refusal, or null; with a note, the report of
// the refusal is kept out of that file (for__l_report_avoid).
const char *for__reports_file_note(const LUB *lub);
// An input (STATUS old, `input` true) that is a file this run writes (the
// file of a connected output unit, the console output among them, standard
// output, or a file of the reports) would be changed by the run, or read
// back as it grows: 30 with the reason, before anything of it is read.
int for__refuse_written_input(LUB *lub, bool input);

// The console output (unit -1) on a regular file holds its records until the
// run has written to another file: until then that file may still be the
// input, or an output the run refuses, and it stays as it was. The first
// record of any other unit, and the close of the console unit, release
// them (empty the file when its connection does, and write them); a refusal
// of the console's own file gives them on standard error instead.
void for__hold_console_output(LUB *lub);
int for__release_console_hold(LUB *lub);
void for__divert_console_hold();
