#pragma once

#include <cstddef>
#include <string>

// The pieces the pre-check builds its verdict from: the localized texts of
// the archive's strings file, the HTML around them, and the result file its
// caller reads.

inline constexpr char kPreCheckResultFile[] = "/tmp/customized_reason";
inline constexpr char kCanContinueYes[] = "yes";
inline constexpr char kCanContinueNo[] = "no";

// Buffer sizes of the texts and of what is composed from them; longer
// results are cut.
inline constexpr size_t kPreCheckTextSize = 512;     // a text, a hard check's reason, a notice
inline constexpr size_t kPreCheckReasonSize = 8192;  // the version reason, the soft check's reason

// A text of the strings file, zero-filled first. A missing key or a value
// that does not fit leaves it empty and is logged.
struct PreCheckText {
    char value[kPreCheckTextSize] = {};
};
[[nodiscard]] PreCheckText PreCheckTextRead(const std::string& strings, const char* key);

// Puts text where format's first "%s" stands and copies every other character
// of format as it is, so a text from the archive is never a printf format;
// a format without "%s" is copied whole. A result longer than size - 1 bytes
// is cut at a character boundary; the field is always terminated. Its length,
// which may be ignored.
size_t UPDTSubstituteText(char* out, size_t size, const char* format, const char* text);

// HTML: a text closed by a line break ("%s<br>"). Cut to size at a character
// boundary, the line break whole or not at all.
void PreCheckClosedText(char* out, size_t size, const char* text);

// Writes the verdict, can_continue first and reason second. A failed write
// is logged; the verdict stands either way.
void PreCheckVerdictWrite(const char* can_continue, const char* reason);
