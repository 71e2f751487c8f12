#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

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

// Texts that people read (the pre-check's HTML verdict and its localized
// texts) are cut with more care than paths and record fields: a reader must
// never get half a character or half a tag. CopyCut and FormatCut cut bytes.

// How many bytes of text are kept when it is cut to at most limit bytes: a
// UTF-8 sequence that the limit would split is left out whole. A text that
// fits is kept whole; bytes that are not UTF-8 are cut like any byte.
[[nodiscard]] size_t Utf8CutLength(std::string_view text, size_t limit);

// A piece of a text that people read.
struct TextPiece {
    std::string_view text;
    bool own;  // written by the program itself: its HTML tags are kept whole or left out
};
// A text from outside the program: a file's value, a setting, a name.
[[nodiscard]] inline TextPiece OutsideText(std::string_view text) {
    return {text, false};
}
// Text and HTML that the program writes itself.
[[nodiscard]] inline TextPiece OwnText(std::string_view text) {
    return {text, true};
}

// Joins pieces into out, a buffer of size bytes, always terminated. What does
// not fit is cut at a character boundary, or before an HTML tag of the
// program's own ("<" and a letter, "/" or "!", up to ">"), and nothing is added
// after the cut: the result is always the beginning of the whole text, and a
// text that fits is copied byte for byte. Its length, which may be ignored: the
// cut is the point.
size_t JoinCut(char* out, size_t size, std::initializer_list<TextPiece> pieces);

// JoinCut with a format of the program's own: each "%s" takes the next
// argument (none left: nothing), every other character of format is the
// program's own text. No other conversion. Its length, which may be ignored.
size_t FormatTextCut(char* out, size_t size, std::string_view format,
                     std::initializer_list<TextPiece> args);
