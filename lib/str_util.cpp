/*
 * Two string helpers: a strsep that skips empty pieces, and a trim that removes blanks and one
 * pair of surrounding quotes. The trim writes to out, or to str itself when out is null.
 */
#include "lib/str_util.h"

#include <cstring>

#include "lib/error_state.h"

namespace {

// Vertical tab and form feed are not blanks here.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

// strsep gives an empty piece for each pair of adjacent delimiters, and the loop steps past them.
// For example, "a,,b" with "," gives "a" and then "b". After the last piece, *cursor is null and
// the call returns null.
char* VLIBCStrSep(char** cursor, const char* delimiters) {
    if (!cursor || !*cursor || !delimiters) return nullptr;
    while (*cursor) {
        char* piece = strsep(cursor, delimiters);
        if (piece && *piece) return piece;
    }
    return nullptr;
}

int VLIBCStrTrimSpace(char* str, char* out) {
    static constexpr char kLogTag[] = "str_trim_space";
    if (!str) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    size_t len = strlen(str);
    if (!out) out = str;
    // A distinct out that overlaps the string's bytes, terminator included, is refused.
    if (out != str && out < str + len + 1 && str < out + len + 1) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }

    const char* begin = str;
    while (*begin && IsBlank(*begin)) ++begin;
    const char* end = str + len;  // one past the last character kept
    while (end > begin && (IsBlank(end[-1]) || end[-1] == '\0')) --end;
    // The quotes come off only after the blanks, only as a pair, and only once. For example, " \"
    // a \" " gives " a ", and a lone "\"" stays as it is.
    if (end - begin >= 2 && *begin == '"' && end[-1] == '"') {
        ++begin;
        --end;
    }
    size_t n = static_cast<size_t>(end - begin);
    // memmove is used because out may be str itself.
    memmove(out, begin, n);
    out[n] = '\0';
    return static_cast<int>(n);
}
