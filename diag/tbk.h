// Internal pieces of the stack listing shared by tbk_traceback, tbk_backtrace
// and tbk_display. Everything here may run inside a signal handler: no stdio,
// no heap outside the layer's allocator, no lock the interrupted code may hold.
#pragma once

#include <cstddef>
#include <cstdint>

// Bounded text sink: appends at most `left` more characters (never a NUL);
// `count` is what was asked for, so a caller can tell that text was cut.
struct tbk_sink {
    char *p;
    size_t left;
    size_t count;
};
void tbk__put(tbk_sink *s, const char *text, size_t n);
void tbk__puts(tbk_sink *s, const char *text);
// Like "%-W.Ws" (left_align) or "%W.Ws".
void tbk__put_field(tbk_sink *s, const char *text, size_t width, bool left_align);
// `digits` hexadecimal digits with leading zeros.
void tbk__put_hex(tbk_sink *s, uint64_t v, int digits, bool upper);
void tbk__put_dec(tbk_sink *s, int64_t v);

// Sections of a saved machine context (ucontext_t): alternate signal stack,
// general registers, floating-point control, x87 and SSE registers.
void tbk__dump_context(tbk_sink *s, const void *uctx);

// The listing's share of the message buffer while frames are written.
struct tbk_walk_state {
    char *out;    // start of the listing text
    size_t space; // characters the walk may write in all
    size_t written;
    int verbose;
    int frames; // frames printed so far
    int header_done;
};
enum : int { kWalkDone = 0, kWalkInterrupted = 1, kWalkFull = 2 };

// The call chain below the message emission; each is a real frame, which is
// what lets the walk skip exactly five frames:
//   tbk_stack_trace -> tbk__trace_stack -> tbk__display_stack -> tbk__backtrace
int tbk__trace_stack(char *buffer, int verbose); // listing routine: space, reserve, trailer
int tbk__display_stack(tbk_walk_state *st);      // listing formatter
int tbk__backtrace(tbk_walk_state *st);          // the walk
// The signals the walk leaves alone: those whose default action is to be ignored.
bool tbk__keeps_action_during_walk(int sig);
// Writes one frame (and the header before the first); returns 1 when the
// space ran out.
int tbk__format_frame(tbk_walk_state *st, uintptr_t pc);

// Frames of the walk that belong to the listing machinery and the emission.
constexpr int kTbkSkippedFrames = 5;
