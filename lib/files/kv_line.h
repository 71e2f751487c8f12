#pragma once

#include <string>
#include <string_view>

// The split of a key-value entry line shared by the reader and the writer.
// The line is taken as the text before its first NUL byte, as the key match
// sees it. "=" characters at its start are empty pieces and are skipped; the
// key piece runs from there to the next "=", which ends it, or to the end of
// the text. A line "=a=b" therefore holds key "a" and value "b".

// The text of the line that the key rules look at.
[[nodiscard]] inline std::string_view KvLineText(const std::string& line) {
    return std::string_view(line.c_str());
}

// The position of the "=" that ends the key piece, or npos when the key piece
// runs to the end of the text (the line holds no value).
[[nodiscard]] inline size_t KvKeyEnd(std::string_view text) {
    size_t start = text.find_first_not_of('=');
    return start == std::string_view::npos ? std::string_view::npos : text.find('=', start);
}
