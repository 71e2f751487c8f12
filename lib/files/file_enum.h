#pragma once

struct VLIBCSzList;

// Line- and entry-oriented listing into string lists. Lists are appended to,
// never cleared first.

inline constexpr int VLIBC_MATCH_PREFIX = 0x2;  // the pattern starts the text
inline constexpr int VLIBC_MATCH_SUFFIX = 0x4;  // the pattern ends the text (bar a last newline)
inline constexpr int VLIBC_ENUM_DIR = 0x40;     // list directories
inline constexpr int VLIBC_ENUM_REG = 0x80;     // list regular files (neither flag: both)

// Appends the names of the "[name]" section headers ("[" in the first column,
// "]" last but for trailing white space). A header line longer than 1023 bytes
// with its line feed ends the scan with -1. Entry count afterwards, or -1.
[[nodiscard]] int VLIBCFileEnumSection(const char* path, VLIBCSzList** plist);

// Appends every line in pieces of at most 1023 characters. 0 or -1.
[[nodiscard]] int VLIBCFileReadLines(const char* path, VLIBCSzList** plist);

// Appends the names of the entries of dir (links followed, unstatable entries
// skipped) of the kinds in flags that match pattern (may be null). Entry count
// afterwards, or -1.
[[nodiscard]] int VLIBCFileEnumDir(const char* dir, const char* pattern, VLIBCSzList** plist,
                                   int flags);

// 1 when pattern matches text under the flags, else 0.
[[nodiscard]] int VLIBCFileLineMatch(const char* text, const char* pattern, int flags);
