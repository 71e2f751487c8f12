// Minisign signatures of an archive's listing and their trusted comment: a
// fuzzed signature file's text, verified over a fixed listing with a fixed
// key (the seeds are minisign's signatures of that listing with that key,
// and with another key; the legacy kind; an edited comment), and its third
// line read as an archive's comment. Pure functions; no namespace needed.
// Properties: a text that reads as a signature is exactly what minisign
// writes for the fields read (comment lines, base64 of "ED", key id and
// signature, base64 of the global signature); only the comment that was
// signed verifies; a comment that reads as an archive's is exactly its
// fields written back ("updater archive build=B unique=U", B without a
// leading zero, at most 9 digits; U 1 to 64 printable bytes but space).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/minisign_text.h"
#include "lib/signature/minisign.h"

namespace {

// Made with minisign -G; the secret key signed the seeds and is gone.
constexpr std::string_view kPublicKey =
    "untrusted comment: minisign public key F9ED34974249D426\n"
    "RWQm1ElClzTt+ear5xzn4NL6G9LYjNvvU8tNnRnHqNo1gt00vFWE4vv4\n";
constexpr std::string_view kListing =
    "# size 6\n"
    "694fb141587a720e94aabae7b444d6b415ff66efcbd2e7f2173c1f3b931070f13ea9664b27b66e09ad6efdd3dffe"
    "73d435047c9211a5d7cba076f41bfe872415  boot/zImage\n";
constexpr std::string_view kSignedComment = "updater archive build=5564 unique=fuzz-seed";

std::vector<MinisignKey> FixedKeys() {
    MinisignKey key{};
    fuzz::Check(ParseMinisignKey(kPublicKey, &key), "the fixed key reads");
    return {key};
}

// The third line's text after its prefix, when the input has one.
bool ThirdLineComment(std::string_view text, std::string_view* comment) {
    for (int line = 0; line < 2; ++line) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos) return false;
        text.remove_prefix(end + 1);
    }
    text = text.substr(0, text.find('\n'));
    if (!text.starts_with(kTrustedCommentPrefix)) return false;
    *comment = text.substr(kTrustedCommentPrefix.size());
    return true;
}

void CheckArchiveComment(std::string_view text) {
    ArchiveComment comment{};
    if (!ParseArchiveComment(text, &comment)) return;
    fuzz::Check(comment.build <= 999999999, "a build has at most 9 digits", std::string(text));
    fuzz::Check(!comment.unique.empty() && comment.unique.size() <= 64, "unique has 1 to 64 bytes",
                std::string(text));
    for (const char c : comment.unique) {
        fuzz::Check(c > ' ' && c < 0x7f, "unique is printable ASCII without space",
                    std::string(text));
    }
    const std::string written =
        "updater archive build=" + std::to_string(comment.build) + " unique=" + comment.unique;
    fuzz::Check(written == text, "a comment read is written back as its text", written);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (sodium_init() < 0) fuzz::Fail("sodium_init");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<MinisignKey> keys = FixedKeys();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (std::string_view comment; ThirdLineComment(text, &comment)) CheckArchiveComment(comment);

    MinisignSignature signature{};
    if (!ParseMinisignSignature(text, &signature)) return 0;
    const std::string_view untrusted = text.substr(0, text.find('\n'));
    fuzz::Check(fuzz::CommentLine(untrusted, kUntrustedCommentPrefix),
                "a signature's first line is an untrusted comment", std::string(untrusted));
    const std::string trusted = std::string(kTrustedCommentPrefix) + signature.trusted_comment;
    fuzz::Check(fuzz::CommentLine(trusted, kTrustedCommentPrefix),
                "a signature's third line is a trusted comment", trusted);
    const std::string written =
        std::string(untrusted) + "\n" +
        fuzz::Base64(fuzz::Concatenated("ED", signature.key_id, signature.signature)) + "\n" +
        trusted + "\n" + fuzz::Base64(fuzz::Concatenated("", signature.global_signature)) + "\n";
    fuzz::Check(written == text, "a signature read is written back as its text", written);

    const SignatureCheck check = VerifyListingSignature(keys, signature, kListing);
    fuzz::Check(check == SignatureCheck::kVerified || check == SignatureCheck::kUnknownKey ||
                    check == SignatureCheck::kCommentAltered,
                "the verification gives one of its answers");
    if (check == SignatureCheck::kVerified) {
        fuzz::Check(signature.trusted_comment == kSignedComment,
                    "only the comment that was signed verifies", signature.trusted_comment);
    }
    return 0;
}
