#pragma once

#include <cstddef>
#include <cstring>

// Copies text into a fixed-size text field of a record, cut to fit.
template <size_t N>
void CopyCut(char (&field)[N], const char* text) {
    size_t length = strnlen(text, N - 1);
    memcpy(field, text, length);
    field[length] = '\0';
}
