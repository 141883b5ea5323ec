// Format interpreter: walks a compiled format program (32-bit little-endian
// words) and hands the formatted READ and WRITE one data edit item at a time.
// Inline: the formatted statements run it once or twice per record, so its
// few words of work are not worth a call each.
//
//   word:  byte 0 operation code | byte 1 option bits | byte 2 | byte 3
//   0x36 start, 0x37 end            no operands
//   0x48 A (no width)               bytes 2-3: 16-bit repeat count
//   0x24 Iw, 0x21 Fw.d              byte 3: d; then two operand words r, w
//                                   (64-bit each when bit 4 of byte 1 is set)
#pragma once

#include "diag/for_msg.h"
#include "recio/recio.h"

namespace for_fmt {

constexpr uint32_t kWide = 1u << 4; // byte-1 bit: operand words are 64-bit

// Operand layouts of the operation codes.
enum class Layout { None, Repeat16, RepeatWidth, Unknown };

// By table: one load per format word instead of a chain of compares.
inline constexpr struct LayoutTable {
    Layout of[256];
    constexpr LayoutTable() : of{} {
        for (Layout &l : of)
            l = Layout::Unknown;
        of[kFmtStart] = of[kFmtEnd] = Layout::None;
        of[kFmtA] = Layout::Repeat16;
        of[kFmtIw] = of[kFmtFwd] = Layout::RepeatWidth;
    }
} kLayouts{};

inline Layout layout_of(uint8_t op) {
    return kLayouts.of[op];
}

inline int64_t operand(const uint32_t *&p, bool wide) {
    if (!wide) return static_cast<int32_t>(*p++);
    const uint64_t lo = *p++;
    const uint64_t hi = *p++;
    return static_cast<int64_t>(lo | (hi << 32));
}

inline void reset(for_fmt_state *st, const uint32_t *fmt) {
    st->base = fmt;
    st->pos = fmt;
    st->reversion = fmt;
    st->op = 0;
    st->repeat = 0;
    st->w = 0;
    st->d = 0;
    st->data_seen = 0;
    st->walked = nullptr;
}

// Runs to the next data edit item: 0 with *at_end 0 and the item in st->op,
// w, d (one use of its repeat count), or 0 with *at_end 1 at the format end
// (the position is then back at the reversion point), or an error number.
inline int next(for_fmt_state *st, int *at_end) {
    *at_end = 0;
    if (st->repeat > 0) {
        --st->repeat;
        return 0;
    }
    for (;;) {
        const uint32_t *p = st->pos;
        const uint32_t word = *p++;
        const uint8_t op = static_cast<uint8_t>(word & 0xff);
        // The format start and A, which every text format is made of, first.
        if (op == kFmtStart) {
            // Without groups the whole format is what reversion repeats.
            st->base = st->pos;
            st->reversion = st->pos;
            st->pos = p;
            continue;
        }
        const Layout layout = op == kFmtA ? Layout::Repeat16 : layout_of(op);
        switch (layout) {
        case Layout::Repeat16: {
            const int64_t r = (word >> 16) & 0xffff;
            st->op = op;
            st->w = 0; // the item's own length
            st->d = 0;
            st->repeat = (r > 0 ? r : 1) - 1;
            st->pos = p;
            return 0;
        }
        case Layout::None: // the format end
            st->pos = st->reversion;
            *at_end = 1;
            return 0;
        case Layout::RepeatWidth: {
            const bool wide = (word >> 8) & kWide;
            const int64_t r = operand(p, wide);
            const int64_t w = operand(p, wide);
            if (r < 1 || w < 0) return kFormatSyntax;
            st->op = op;
            st->w = w;
            // Iw always has at least one digit, whatever byte 3 holds.
            st->d = op == kFmtIw ? 1 : static_cast<int32_t>((word >> 24) & 0xff);
            st->repeat = r - 1;
            st->pos = p;
            return 0;
        }
        case Layout::Unknown:
            return kFormatSyntax;
        }
    }
}

// End of a statement: runs on over control items up to the next data edit
// item or the format end, consuming neither.
inline int finish(for_fmt_state *st) {
    if (st->repeat > 0) return 0;
    // The only control item of these programs is the format start.
    while ((*st->pos & 0xff) == kFmtStart) {
        st->base = st->pos;
        st->reversion = st->pos;
        ++st->pos;
    }
    const uint8_t op = static_cast<uint8_t>(*st->pos & 0xff);
    return layout_of(op) == Layout::Unknown ? kFormatSyntax : 0;
}

} // namespace for_fmt
