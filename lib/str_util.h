#pragma once

// Splits at any character of delimiters like strsep, but skips empty pieces, so
// runs of delimiters act as one. Returns the next non-empty piece or null.
[[nodiscard]] char* VLIBCStrSep(char** cursor, const char* delimiters);

// Removes blanks (space, tab, line feed, carriage return) at both ends, then one
// pair of enclosing double quotes. out may be the string itself (in place) or
// null (also in place); it must not otherwise overlap the string. Returns the
// length of the result, or -1.
[[nodiscard]] int VLIBCStrTrimSpace(char* str, char* out);
