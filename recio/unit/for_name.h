// File-name resolution of a connection (for_name.cpp).
#pragma once

#include <cstdint>

#include "recio/recio.h"

// What a unit's name is made from: the OPEN's STATUS, FILE= and
// DEFAULTFILE= texts (not NUL-terminated; a length of 0 or less is none).
struct for_name_args {
    uint8_t status;
    const char *file;
    int64_t file_len;
    const char *default_dir;
    int64_t default_dir_len;
};
// The absolute path the unit connects (kMaxPath + 1 bytes): from FILE=, else
// the unit's variable, else fort.n. A console unit with neither keeps its
// process stream: *must_open = 0, the descriptor set and the path shown is
// its terminal or its /proc entry. Returns 0 or kFileNameSpec.
int for__compute_filename(LUB *lub, const for_name_args *names, char *path /* 4097 bytes */,
                          int *must_open, int *file_rules);
// A FILE= text that names no file may be a path as a terminal or a file
// manager pastes it: when one of its pasted forms names an existing file,
// that path replaces `path`. A path that exists (or fails other than by
// ENOENT or ENOTDIR) is left alone.
void for__find_pasted_name(const for_name_args *names, char *path);
