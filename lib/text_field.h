#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

// Fixed-size text fields and buffers whose cut is part of the behaviour: a
// longer text is cut to fit, always NUL-terminated.

// Copies text into a fixed-size text field of a record, cut to fit.
template <size_t N>
void CopyCut(char (&field)[N], const char* text) {
    size_t length = strnlen(text, N - 1);
    memcpy(field, text, length);
    field[length] = '\0';
}

// Formats into a fixed-size buffer, cut to fit, as snprintf does: the length
// the whole text would have had, or negative on a format error.
template <size_t N>
__attribute__((format(printf, 2, 3))) int FormatCut(char (&buffer)[N], const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int length = vsnprintf(buffer, N, fmt, args);
    va_end(args);
    return length;
}
