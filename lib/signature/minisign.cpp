// Minisign keys and signatures: their text, their verification, and the
// trusted comment of an update archive.
#include "lib/signature/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "lib/signature/blake2b.h"

namespace {

// The header's arrays are sized by these constants, so libsodium's Ed25519 key and signature sizes
// must equal them or the copies and the verification would use wrong lengths.
static_assert(crypto_sign_PUBLICKEYBYTES == kMinisignPublicKeyBytes &&
              crypto_sign_BYTES == kMinisignSignatureBytes);

constexpr size_t kAlgorithmBytes = 2;
// Decoded sizes: a key line is 2 + 8 + 32 = 42 bytes and a signature line is 2 + 8 + 64 = 74
// bytes; DecodeBase64 accepts only exactly these counts.
constexpr size_t kKeyLineBytes = kAlgorithmBytes + kMinisignKeyIdBytes + kMinisignPublicKeyBytes;
constexpr size_t kSignatureLineBytes =
    kAlgorithmBytes + kMinisignKeyIdBytes + kMinisignSignatureBytes;
constexpr size_t kKeyLines = 2;
constexpr size_t kSignatureLines = 4;
constexpr char kTab = '\t';
constexpr char kDelete = 0x7f;

// Splits text into exactly count lines, each ended by a line feed (not kept),
// with nothing after the last.
template <size_t count>
bool SplitLines(std::string_view text, std::array<std::string_view, count>& lines) {
    // Each pass takes the text up to the next line feed. For count 2, "a\nb\n" gives {"a", "b"}
    // and true, while "a\nb" (no final line feed) and "a\nb\nc\n" (text left over) both give
    // false.
    for (std::string_view& line : lines) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos) return false;
        line = text.substr(0, end);
        text.remove_prefix(end + 1);
    }
    return text.empty();
}

bool IsCommentByte(char c) {
    // Tab is the only control byte allowed. Bytes 0x80 and above pass the unsigned comparison, so
    // non-ASCII text such as UTF-8 is accepted.
    return c == kTab || (static_cast<unsigned char>(c) >= 0x20 && c != kDelete);
}

// "prefix<text>": the text, within its length, without control characters.
bool CommentText(std::string_view line, std::string_view prefix, std::string_view* text) {
    if (!line.starts_with(prefix)) return false;
    line.remove_prefix(prefix.size());
    // The 1024-byte limit counts only the text after the prefix, not the prefix itself.
    if (line.size() > kMinisignCommentMaxBytes ||
        !std::all_of(line.begin(), line.end(), IsCommentByte)) {
        return false;
    }
    *text = line;
    return true;
}

// Standard base64 with padding of exactly N bytes, written as the bytes
// encode: libsodium's decoder refuses missing padding and padding bits that
// are not zero, but takes every byte above 0x7f for a digit (1.0.18), so the
// text is compared with the bytes' encoding too.
template <size_t N>
bool DecodeBase64(std::string_view line, std::array<unsigned char, N>& bytes) {
    // kTextBytes includes the terminating NUL. For N = 42 it is 57, so the line must be 56
    // characters; for 74 bytes the line is 100 characters, and for 64 bytes it is 88.
    constexpr size_t kTextBytes = sodium_base64_ENCODED_LEN(N, sodium_base64_VARIANT_ORIGINAL);
    std::array<char, kTextBytes> text{};
    size_t length = 0;
    // The ignore argument is nullptr, so whitespace inside the line is refused. Re-encoding the
    // decoded bytes and comparing with the line refuses any text that decodes but is not the
    // canonical encoding.
    return line.size() == kTextBytes - 1 &&
           sodium_base642bin(bytes.data(), bytes.size(), line.data(), line.size(), nullptr, &length,
                             nullptr, sodium_base64_VARIANT_ORIGINAL) == 0 &&
           length == N &&
           sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                             sodium_base64_VARIANT_ORIGINAL) != nullptr &&
           line == std::string_view(text.data(), kTextBytes - 1);
}

template <size_t N>
std::array<unsigned char, N> Slice(const unsigned char* from) {
    // Callers pass a pointer into a decoded array whose fixed size keeps from..from+N inside it.
    std::array<unsigned char, N> out{};
    std::copy_n(from, N, out.begin());
    return out;
}

bool HasAlgorithm(const unsigned char* bytes, std::string_view algorithm) {
    // Only the first two bytes are compared. This is how a prehashed signature ("ED") is told
    // apart from a key or a legacy signature ("Ed").
    return memcmp(bytes, algorithm.data(), kAlgorithmBytes) == 0;
}

bool VerifyDetached(const std::array<unsigned char, kMinisignSignatureBytes>& signature,
                    const unsigned char* message, size_t size, const MinisignKey& key) {
    return crypto_sign_verify_detached(signature.data(), message, size, key.public_key.data()) == 0;
}

// Decimal digits of a number as it is written: no sign, no leading zero.
bool PlainDigits(std::string_view digits, size_t most) {
    // Example: "0" and "120" pass, while "012", "" and "+5" fail; most caps the number of digits.
    return !digits.empty() && digits.size() <= most &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           (digits.size() == 1 || digits.front() != '0');
}

bool IsUniqueByte(char c) {
    // Printable ASCII without space: 0x21 to 0x7e.
    return c > ' ' && c < kDelete;
}

}  // namespace

bool ParseMinisignKey(std::string_view text, MinisignKey* key) {
    std::array<std::string_view, kKeyLines> lines;
    std::string_view comment;
    std::array<unsigned char, kKeyLineBytes> bytes{};
    // Every check runs before key is written, so a failure leaves key unchanged. The untrusted
    // comment is checked for form but not kept.
    if (!SplitLines(text, lines) || !CommentText(lines[0], kUntrustedCommentPrefix, &comment) ||
        !DecodeBase64(lines[1], bytes) || !HasAlgorithm(bytes.data(), kMinisignKeyAlgorithm)) {
        return false;
    }
    // The key id is decoded bytes 2..9 and the public key is bytes 10..41.
    const unsigned char* field = bytes.data() + kAlgorithmBytes;
    key->key_id = Slice<kMinisignKeyIdBytes>(field);
    key->public_key = Slice<kMinisignPublicKeyBytes>(field + kMinisignKeyIdBytes);
    return true;
}

bool ParseMinisignSignature(std::string_view text, MinisignSignature* signature) {
    std::array<std::string_view, kSignatureLines> lines;
    std::string_view untrusted, trusted;
    std::array<unsigned char, kSignatureLineBytes> bytes{};
    std::array<unsigned char, kMinisignSignatureBytes> global{};
    // The checks follow the four lines in order; the first one that fails returns before signature
    // is touched.
    if (!SplitLines(text, lines) || !CommentText(lines[0], kUntrustedCommentPrefix, &untrusted) ||
        !DecodeBase64(lines[1], bytes) ||
        !HasAlgorithm(bytes.data(), kMinisignPrehashedAlgorithm) ||
        !CommentText(lines[2], kTrustedCommentPrefix, &trusted) ||
        !DecodeBase64(lines[3], global)) {
        return false;
    }
    // The key id is bytes 2..9 and the signature is bytes 10..73 of the 74 decoded.
    const unsigned char* field = bytes.data() + kAlgorithmBytes;
    signature->key_id = Slice<kMinisignKeyIdBytes>(field);
    signature->signature = Slice<kMinisignSignatureBytes>(field + kMinisignKeyIdBytes);
    signature->trusted_comment.assign(trusted);
    signature->global_signature = global;
    return true;
}

SignatureCheck VerifyListingSignature(const std::vector<MinisignKey>& keys,
                                      const MinisignSignature& signature,
                                      std::string_view listing) {
    // If libsodium cannot be initialised, no key is tried and the result is kUnknownKey.
    if (sodium_init() < 0) return SignatureCheck::kUnknownKey;
    Blake2b512 state;
    state.Update(listing.data(), listing.size());
    const Blake2b512Hash hash = state.Final();
    // The global message is the 64 signature bytes followed by the comment text; a 40-byte trusted
    // comment gives a 104-byte message.
    std::string global_message(signature.signature.begin(), signature.signature.end());
    global_message += signature.trusted_comment;
    const auto* global_bytes = reinterpret_cast<const unsigned char*>(global_message.data());

    bool listing_verified = false;
    // Every key with the matching id is tried. A key that verifies the listing but not the global
    // signature lets the loop continue, and only when no key verifies both does listing_verified
    // choose between kCommentAltered and kUnknownKey.
    for (const MinisignKey& key : keys) {
        if (key.key_id != signature.key_id ||
            !VerifyDetached(signature.signature, hash.data(), hash.size(), key)) {
            continue;
        }
        listing_verified = true;
        if (VerifyDetached(signature.global_signature, global_bytes, global_message.size(), key)) {
            return SignatureCheck::kVerified;
        }
    }
    return listing_verified ? SignatureCheck::kCommentAltered : SignatureCheck::kUnknownKey;
}

bool ParseArchiveComment(std::string_view trusted_comment, ArchiveComment* comment) {
    // Example: "updater archive build=120 unique=abc" gives digits "120", rest " unique=abc",
    // unique "abc" and build 120.
    std::string_view rest = trusted_comment;
    if (!rest.starts_with(kArchiveCommentPrefix)) return false;
    rest.remove_prefix(kArchiveCommentPrefix.size());
    // The first space after the prefix ends the digits; a comment with no space there fails.
    const size_t digits_end = rest.find(' ');
    if (digits_end == std::string_view::npos) return false;
    const std::string_view digits = rest.substr(0, digits_end);
    rest.remove_prefix(digits_end);
    if (!PlainDigits(digits, kArchiveBuildMaxDigits) || !rest.starts_with(kArchiveCommentUnique)) {
        return false;
    }
    const std::string_view unique = rest.substr(kArchiveCommentUnique.size());
    // unique runs to the end of the comment, so a trailing space or an extra field fails
    // IsUniqueByte.
    if (unique.empty() || unique.size() > kArchiveUniqueMaxBytes ||
        !std::all_of(unique.begin(), unique.end(), IsUniqueByte)) {
        return false;
    }
    unsigned long build = 0;
    // With at most 9 digits, build stays below 10^9 and fits even a 32-bit unsigned long.
    for (const char digit : digits) build = build * 10 + static_cast<unsigned long>(digit - '0');
    comment->build = build;
    comment->unique.assign(unique);
    return true;
}
