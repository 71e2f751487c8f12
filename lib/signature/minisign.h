#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

// Minisign's public keys and signatures, as minisign 0.11 writes them: lines
// of text, each ended by a line feed (no carriage return, nothing after the
// last line). A comment line is its fixed prefix followed by at most 1024
// bytes with no control character but tab. The binary fields are standard
// base64 with its padding, canonical (what encoding the decoded bytes gives).
//
// A public key (*.pub), two lines:
//   untrusted comment: <text>
//   base64("Ed" | key id (8 bytes) | Ed25519 public key (32 bytes))
//
// A signature (*.minisig), four lines, of the prehashed kind only:
//   untrusted comment: <text>
//   base64("ED" | key id (8 bytes) | Ed25519 signature (64 bytes) of the
//          BLAKE2b-512 hash of the signed file)
//   trusted comment: <text>
//   base64(Ed25519 global signature (64 bytes) of the 64 signature bytes
//          followed by the trusted comment's text)
// The legacy kind ("Ed", the file itself signed, from minisign -l) is
// refused. The untrusted comments are read past; nothing depends on them.

inline constexpr size_t kMinisignKeyIdBytes = 8;
inline constexpr size_t kMinisignPublicKeyBytes = 32;
inline constexpr size_t kMinisignSignatureBytes = 64;
inline constexpr size_t kMinisignCommentMaxBytes = 1024;
inline constexpr std::string_view kMinisignKeyAlgorithm = "Ed";
inline constexpr std::string_view kMinisignPrehashedAlgorithm = "ED";
inline constexpr std::string_view kUntrustedCommentPrefix = "untrusted comment: ";
inline constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

struct MinisignKey {
    std::array<unsigned char, kMinisignKeyIdBytes> key_id;
    std::array<unsigned char, kMinisignPublicKeyBytes> public_key;
};

// Reads a public key file's text into key: false when the text is not exactly
// the two lines above (key is then left as it was).
[[nodiscard]] bool ParseMinisignKey(std::string_view text, MinisignKey* key);

struct MinisignSignature {
    std::array<unsigned char, kMinisignKeyIdBytes> key_id;
    std::array<unsigned char, kMinisignSignatureBytes> signature;
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<unsigned char, kMinisignSignatureBytes> global_signature;
};

// Reads a prehashed signature file's text into signature: false when the text
// is not exactly the four lines above (signature is then left as it was).
[[nodiscard]] bool ParseMinisignSignature(std::string_view text, MinisignSignature* signature);

enum class SignatureCheck {
    kVerified,
    // No key has the signature's key id, or none of those verifies the
    // signature over the listing (the listing was changed, or the key was).
    kUnknownKey,
    // A key verifies the signature over the listing, but the global signature
    // over the trusted comment does not verify: the comment was edited.
    kCommentAltered,
};

// Verifies signature over listing (the bytes of the archive's listing) with
// the installed keys. Any one key may verify, so that a new key can be
// installed beside the old one before archives are signed with it: kVerified
// when a key with the signature's key id verifies both the signature over the
// listing's BLAKE2b-512 hash and the global signature over the trusted comment.
[[nodiscard]] SignatureCheck VerifyListingSignature(const std::vector<MinisignKey>& keys,
                                                    const MinisignSignature& signature,
                                                    std::string_view listing);

// The trusted comment of an update archive's signature, exactly
//   updater archive build=<build> unique=<unique>
// with single spaces; build 1 to 9 decimal digits without a leading zero
// (but "0" itself), unique 1 to 64 printable ASCII bytes other than space.
inline constexpr std::string_view kArchiveCommentPrefix = "updater archive build=";
inline constexpr std::string_view kArchiveCommentUnique = " unique=";
inline constexpr size_t kArchiveBuildMaxDigits = 9;
inline constexpr size_t kArchiveUniqueMaxBytes = 64;

struct ArchiveComment {
    unsigned long build;
    std::string unique;
};

// Reads a trusted comment into comment: false for any other text (an
// altered or unknown comment; comment is then left as it was).
[[nodiscard]] bool ParseArchiveComment(std::string_view trusted_comment, ArchiveComment* comment);
