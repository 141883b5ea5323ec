// Item descriptor makers: one per kind of item a statement carries, so that a
// statement's items read as one line each.
#pragma once

#include <cstdint>

#include "recio/recio.h"

// Items read or written through their address. The layer only reads through
// the address of an output item, which is why a text item may also be made
// from constant text.
constexpr for_desc for_int_item(int32_t *addr) {
    return for_desc{kTypeInt4, 0, 0, {.addr = addr}};
}
constexpr for_desc for_real_item(double *addr) {
    return for_desc{kTypeReal8, 0, 0, {.addr = addr}};
}
constexpr for_desc for_text_item(char *addr, int64_t len) {
    return for_desc{kTypeChar, 0, len, {.addr = addr}};
}
constexpr for_desc for_text_item(const char *addr, int64_t len) {
    return for_text_item(const_cast<char *>(addr), len);
}

// Output items carried in the descriptor itself.
constexpr for_desc for_int_value(int32_t value) {
    return for_desc{kTypeInt4, kDescByValue, 0, {.i4 = value}};
}
constexpr for_desc for_real_value(double value) {
    return for_desc{kTypeReal8, kDescByValue, 0, {.r8 = value}};
}

// The last item of a formatted statement.
constexpr for_desc for_last(for_desc item) {
    item.flags = static_cast<uint8_t>(item.flags | kDescLast);
    return item;
}

// The marks that end the descriptor sequence of one free-form call.
constexpr for_desc for_more_mark() {
    return for_desc{kDescMore, 0, 0, {.addr = nullptr}};
}
constexpr for_desc for_end_mark() {
    return for_desc{kDescEnd, 0, 0, {.addr = nullptr}};
}
