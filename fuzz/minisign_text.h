#pragma once

#include <sodium.h>

#include <string>
#include <string_view>

// What the minisign fuzz targets share: the text a minisign file gives its
// fields, written here from the format rather than by the code under test.
namespace fuzz {

// Standard base64 with padding, as minisign writes its binary lines.
inline std::string Base64(std::string_view bytes) {
    const size_t size = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string text(size, '\0');
    sodium_bin2base64(text.data(), size, reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(size - 1);  // without the terminating NUL
    return text;
}

template <typename... Fields>
std::string Concatenated(std::string_view first, const Fields&... fields) {
    std::string bytes(first);
    (bytes.append(reinterpret_cast<const char*>(fields.data()), fields.size()), ...);
    return bytes;
}

// A comment line as the format allows it: the prefix, then at most 1024
// bytes, none a control character but tab.
inline bool CommentLine(std::string_view line, std::string_view prefix) {
    if (!line.starts_with(prefix) || line.size() - prefix.size() > 1024) return false;
    for (const char c : line.substr(prefix.size())) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f) return false;
    }
    return true;
}

}  // namespace fuzz
