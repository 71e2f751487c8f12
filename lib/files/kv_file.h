#pragma once

// Key-value files: lines of key, "=", value. The key is the text before the
// first "=", the value the text after it; both lose blanks at their ends and one
// pair of enclosing double quotes. Lines starting with "#" or ";" are comments.

inline constexpr int VLIBC_KV_LAST_MATCH = 0x1;
// A file that another account can write (a package's): it is read only when no
// link stands at its name.
inline constexpr int VLIBC_KV_NO_LINK = 0x2;

// Reads the value of key into buf (size bytes). Result: value length + 1 when
// found, 0 when not found (error 0x2000), -1 on error (0x0100 when the value does
// not fit, 0x0A00 when a read error ends the search). A null buf with size 0
// only asks for the length. Only a regular file is read, opened without
// blocking: a FIFO or a device at path is an error to open (0x0900).
[[nodiscard]] int VLIBCFileGetKeyValue(const char* path, const char* key, char* buf, int size,
                                       int flags);

// Sets key to value with the line template (two %s: key, value; null means
// "%s=%s\n"). The first line holding key is rewritten with its own key text,
// further ones are dropped, a missing key is appended. The file is replaced by a
// complete temporary file carrying the original's owner and mode. Only a trusted
// file of root (lib/files/trusted_file.h) is read: when nothing, or anything else,
// stands at path, a new file of root (0644) with the single line replaces it.
// 1 or -1.
[[nodiscard]] int VLIBCFileSetKeyValue(const char* path, const char* key, const char* value,
                                       const char* line_template);

// 1 when key exists and its value equals expected ignoring ASCII case, else 0.
[[nodiscard]] int VLIBCFileCheckKeyValue(const char* path, const char* key, const char* expected,
                                         int flags);

// 1 when the line (modified in place) is an entry for key, else 0.
[[nodiscard]] int VLIBCFileLineKeyMatch(char* line, const char* key);

// Replaces every occurrence of old_text by new_text, line by line, through a
// temporary file. Result: replacement count, 0 when old_text does not occur
// (error 0x2000, file untouched), -1 on error (0x0900 also when path is not a
// trusted file of root, which is then left as it is).
[[nodiscard]] int VLIBCFileReplaceSubStr(const char* path, const char* old_text,
                                         const char* new_text);

// 1 when path (links followed) is a regular file, else 0. Sets no error.
[[nodiscard]] int VLIBCFileIsRegular(const char* path);
