// Item descriptor makers: one per kind of item a statement carries, so that a
// statement's items read as one line each. A formatted statement's last item
// is made with kDescLast as its flags.
#pragma once

#include <cstdint>

#include "recio/recio.h"

// Items read or written through their address. The layer only reads through
// the address of an output item, which is why a text item may also be made
// from constant text.
constexpr for_desc for_int_item(int32_t *addr, uint8_t flags = 0) {
    for_desc d{};
    d.code = kTypeInt4;
    d.flags = flags;
    d.v.addr = addr;
    return d;
}
constexpr for_desc for_real_item(double *addr, uint8_t flags = 0) {
    for_desc d{};
    d.code = kTypeReal8;
    d.flags = flags;
    d.v.addr = addr;
    return d;
}
constexpr for_desc for_text_item(char *addr, int64_t len, uint8_t flags = 0) {
    for_desc d{};
    d.code = kTypeChar;
    d.flags = flags;
    d.len = len;
    d.v.addr = addr;
    return d;
}
constexpr for_desc for_text_item(const char *addr, int64_t len, uint8_t flags = 0) {
    return for_text_item(const_cast<char *>(addr), len, flags);
}

// Output items carried in the descriptor itself.
constexpr for_desc for_int_value(int32_t value, uint8_t flags = 0) {
    for_desc d{};
    d.code = kTypeInt4;
    d.flags = static_cast<uint8_t>(kDescByValue | flags);
    d.v.i4 = value;
    return d;
}
constexpr for_desc for_real_value(double value, uint8_t flags = 0) {
    for_desc d{};
    d.code = kTypeReal8;
    d.flags = static_cast<uint8_t>(kDescByValue | flags);
    d.v.r8 = value;
    return d;
}

// The marks that end the descriptor sequence of one free-form call.
constexpr for_desc for_more_mark() {
    for_desc d{};
    d.code = kDescMore;
    return d;
}
constexpr for_desc for_end_mark() {
    return for_desc{};
} // kDescEnd is 0
