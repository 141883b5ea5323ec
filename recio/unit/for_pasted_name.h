// Paths as terminals and file managers paste them: quoted, with blanks
// escaped by backslashes, or as a file:// URI. Each function undoes one form.
#pragma once

#include <cstddef>

// Each writes the name that [s, s+n) stands for into out (at least n + 1
// bytes), NUL-terminated, and returns its length; 0 when the text is not of
// that form or stands for no usable name.
size_t for__unquote_name(const char *s, size_t n, char *out);  // 'name' or "name"
size_t for__unescape_name(const char *s, size_t n, char *out); // job\ 1.log
size_t for__file_uri_name(const char *s, size_t n, char *out); // file:///a/job%201.log

// The forms in the order they are tried.
using for_pasted_form = size_t (*)(const char *s, size_t n, char *out);
constexpr for_pasted_form for__pasted_forms[] = {for__unquote_name, for__unescape_name,
                                                 for__file_uri_name};
