// Minisign public keys: a fuzzed key file's text. Pure function; no
// namespace needed.
// Property: a text that reads as a key is exactly what minisign writes for
// the key read: its comment line, then base64 of "Ed", the key id and the
// public key, each line ended by a line feed.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "fuzz/minisign_text.h"
#include "lib/signature/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    MinisignKey key{};
    if (!ParseMinisignKey(text, &key)) return 0;
    const std::string_view comment = text.substr(0, text.find('\n'));
    fuzz::Check(fuzz::CommentLine(comment, kUntrustedCommentPrefix),
                "a key's first line is an untrusted comment", std::string(comment));
    const std::string written = std::string(comment) + "\n" +
                                fuzz::Base64(fuzz::Concatenated("Ed", key.key_id, key.public_key)) +
                                "\n";
    fuzz::Check(written == text, "a key read is written back as its text", written);
    return 0;
}
