/*
 * Tests the minisign key and signature parsers, listing verification and the archive-comment
 * parser against files that the real minisign tool writes. One Material, built on first use, holds
 * two key pairs and three signatures of a single listing, and every test shares it. The text
 * suites apply an edit to the tool's own output and expect the parser to refuse the result. Lines
 * and Joined split a text at '\n' and rebuild it, so an edit can work on one line at a time.
 * Verify builds its installed keys from a table and compares VerifyListingSignature's result, and
 * the comment tables check what ParseArchiveComment accepts or refuses.
 */
#include "lib/signature/minisign.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/unit/lib/signature/minisign_tool.h"

namespace {

using minisigntool::KeyPair;

// The trusted comment signed into every signature. The usual Comment case reads it as build 5564
// and unique "20240611-a1b2", and the Verify table edits its "build=5564" to alter a signed
// comment.
constexpr char kComment[] = "updater archive build=5564 unique=20240611-a1b2";
// The listing written to checksum.b2 and signed. Verify changes its "size 3" to "size 4", which
// alters exactly one byte.
constexpr char kListing[] =
    "# size 3\n"
    "7ea59e7a000ec003846b6607dfd5f9217b681dc1a81b0789b464c3995105d93083f7f0a86fca01a1bed27e9f93"
    "03ae58d01746e3b20443480bea56198e65bfc5  packages/Example.spk\n";

// Two key pairs and the signatures minisign makes of one listing.
struct Material {
    // The folder member is declared first, so it already exists when this body runs. The legacy
    // signature uses the first key with Kind::kLegacy, which passes -l to minisign.
    Material() {
        const std::string dir = folder.path();
        first = minisigntool::MakeKeyPair(dir, "first");
        second = minisigntool::MakeKeyPair(dir, "second");
        first_key = minisigntool::ReadFile(first.public_key);
        second_key = minisigntool::ReadFile(second.public_key);
        const std::string listing = dir + "/checksum.b2";
        minisigntool::WriteFile(listing, kListing);
        by_first = minisigntool::Sign(first, listing, kComment, dir + "/first.minisig");
        by_second = minisigntool::Sign(second, listing, kComment, dir + "/second.minisig");
        legacy = minisigntool::Sign(first, listing, kComment, dir + "/legacy.minisig",
                                    minisigntool::Kind::kLegacy);
    }

    minisigntool::TempFolder folder;
    KeyPair first, second;
    std::string first_key, second_key;  // the public key files' text
    std::string by_first, by_second, legacy;
};

// This function-local static is built once, on first use, so minisign makes the keys and
// signatures only once per test process. The folder stays in place until the program exits.
const Material& Made() {
    static const Material material;
    return material;
}

// When from is absent, this records a nonfatal failure naming from and returns the text unchanged.
// A case whose pattern no longer matches therefore fails instead of quietly testing the tool's
// unedited text.
std::string ReplaceFirst(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Drops the line feeds. A final line feed adds no empty entry, but a last piece without one is
// still kept. For example, "a\nb" gives {"a","b"} and "a\n\n" gives {"a",""}.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        // Once no line feed remains, substr has clamped the npos-based length to the rest of the
        // text, and start jumps to the end so the loop stops.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Ends every line with '\n'. For a text that ends in one line feed, Joined(Lines(t)) equals t,
// while a text without a final line feed gains one.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The text with one character of line index changed.
std::string WithCharacter(const std::string& text, size_t line, size_t at, char c) {
    std::vector<std::string> lines = Lines(text);
    lines[line][at] = c;
    return Joined(lines);
}

// On refusal, this records a failure showing the text and returns the zero-initialised key.
MinisignKey Key(const std::string& text) {
    MinisignKey key{};
    EXPECT_TRUE(ParseMinisignKey(text, &key)) << text;
    return key;
}

MinisignSignature Signature(const std::string& text) {
    MinisignSignature signature{};
    EXPECT_TRUE(ParseMinisignSignature(text, &signature)) << text;
    return signature;
}

// The parsed key ids must equal the id minisign prints in each public key's comment. The
// signatures must carry their signer's id and exactly the trusted comment given to the tool.
TEST(MinisignFiles, KeysAndSignaturesReadAsMinisignWroteThem) {
    const Material& made = Made();
    const MinisignKey first = Key(made.first_key), second = Key(made.second_key);
    EXPECT_EQ(first.key_id, minisigntool::KeyIdFromComment(made.first_key));
    EXPECT_EQ(second.key_id, minisigntool::KeyIdFromComment(made.second_key));
    EXPECT_NE(first.public_key, second.public_key);

    const MinisignSignature signature = Signature(made.by_first);
    EXPECT_EQ(signature.key_id, first.key_id);
    EXPECT_EQ(signature.trusted_comment, kComment);
    EXPECT_EQ(Signature(made.by_second).key_id, second.key_id);
}

// The signature made with -l must not parse at all.
TEST(MinisignFiles, LegacySignatureIsRefused) {
    MinisignSignature signature{};
    EXPECT_FALSE(ParseMinisignSignature(Made().legacy, &signature));
}

struct TextCase {
    const char* name;
    std::function<std::string(const std::string&)> edit;  // of the tool's own text
};

// Googletest finds this overload by argument-dependent lookup and uses it to print the case by its
// name instead of its bytes.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

// These edits fit both file kinds, because each begins with an untrusted comment line followed by
// a base64 line. Together they show that the parser needs a final line feed, no extra empty line,
// no carriage returns, the comment prefix and exact base64.
const TextCase kCommonEdits[] = {
    {"no final line feed", [](const std::string& t) { return t.substr(0, t.size() - 1); }},
    {"an empty line after the last", [](const std::string& t) { return t + "\n"; }},
    {"CRLF line ends",
     [](const std::string& t) {
         // Each '\n' becomes "\r\n", and every other character is copied as it is.
         std::string crlf;
         for (const char c : t) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
     }},
    {"untrusted comment without its prefix",
     [](const std::string& t) { return ReplaceFirst(t, "untrusted comment: ", "comment: "); }},
    {"control character in the untrusted comment",
     [](const std::string& t) { return ReplaceFirst(t, "comment: ", "comment: \x01"); }},
    {"comment line missing", [](const std::string& t) { return t.substr(t.find('\n') + 1); }},
    {"character outside base64 in the binary line",
     [](const std::string& t) { return WithCharacter(t, 1, 10, '!'); }},
    // libsodium's decoder takes such a byte for a digit.
    {"byte above ASCII in the binary line",
     [](const std::string& t) { return WithCharacter(t, 1, 10, '\xbd'); }},
    {"binary line four characters short",
     [](const std::string& t) {
         std::vector<std::string> lines = Lines(t);
         // Removing four base64 characters keeps the length a multiple of four but decodes to
         // three fewer bytes, so only the length check can refuse the result.
         lines[1].erase(4, 4);
         return Joined(lines);
     }},
};

class KeyText : public testing::TestWithParam<TextCase> {};

TEST_P(KeyText, IsRefused) {
    MinisignKey key{};
    // Each edit starts from the first key's public key text.
    const std::string text = GetParam().edit(Made().first_key);
    EXPECT_FALSE(ParseMinisignKey(text, &key)) << text;
}

INSTANTIATE_TEST_SUITE_P(Common, KeyText, testing::ValuesIn(kCommonEdits), CaseName());
// Edits that only a key text can fail. Together they show that a key must carry the "Ed"
// algorithm, its own binary length and exactly two lines.
INSTANTIATE_TEST_SUITE_P(
    Key, KeyText,
    testing::Values(
        // "RW" begins base64 of "Ed", "RU" of "ED", the rest unchanged.
        TextCase{"the signature's algorithm",
                 [](const std::string& t) { return WithCharacter(t, 1, 1, 'U'); }},
        TextCase{"a signature's first two lines",
                 [](const std::string& t) {
                     const std::vector<std::string> lines = Lines(Made().by_first);
                     // Keeps the key's comment line and puts the signature's binary line after it,
                     // so the line count is a key's but the content is a signature's.
                     return t.substr(0, t.find('\n') + 1) + lines[1] + "\n";
                 }},
        TextCase{"a third line", [](const std::string& t) { return t + "trusted comment: x\n"; }}),
    CaseName());

class SignatureText : public testing::TestWithParam<TextCase> {};

TEST_P(SignatureText, IsRefused) {
    MinisignSignature signature{};
    // Each edit starts from the first key's signature of the listing.
    const std::string text = GetParam().edit(Made().by_first);
    EXPECT_FALSE(ParseMinisignSignature(text, &signature)) << text;
}

INSTANTIATE_TEST_SUITE_P(Common, SignatureText, testing::ValuesIn(kCommonEdits), CaseName());
INSTANTIATE_TEST_SUITE_P(
    Signature, SignatureText,
    testing::Values(TextCase{"the legacy algorithm",
                             [](const std::string& t) { return WithCharacter(t, 1, 1, 'W'); }},
                    TextCase{"trusted comment without its prefix",
                             [](const std::string& t) {
                                 // Removes only the space after the colon, so the prefix is
                                 // matched together with its space.
                                 return ReplaceFirst(t,
                                                     "\ntrusted comment: ", "\ntrusted comment:");
                             }},
                    TextCase{"control character in the trusted comment",
                             [](const std::string& t) {
                                 // DEL (0x7f) must count as a control character as well.
                                 return ReplaceFirst(t, "build=", "build=\x7f");
                             }},
                    TextCase{"global signature without its padding",
                             [](const std::string& t) { return ReplaceFirst(t, "==\n", "\n"); }},
                    TextCase{"global signature line missing",
                             [](const std::string& t) {
                                 // The last line of a signature is the global signature, as the
                                 // next case's lines[3] also shows.
                                 std::vector<std::string> lines = Lines(t);
                                 lines.pop_back();
                                 return Joined(lines);
                             }},
                    TextCase{"a key's line as the global signature",
                             [](const std::string& t) {
                                 std::vector<std::string> lines = Lines(t);
                                 // The fourth line is replaced with the first key's base64 line,
                                 // so the text still has four lines but the wrong content.
                                 lines[3] = Lines(Made().first_key)[1];
                                 return Joined(lines);
                             }}),
    CaseName());

// kFirstCommentEdited signs with the first key and then changes "build=5564" to "build=5565" in
// the signature's trusted comment.
enum class Signer { kFirst, kSecond, kFirstCommentEdited };
// kSecondWithFirstsId is the second public key given the first key's id, so a lookup by id finds a
// key that cannot verify the signature.
enum class InstalledKey { kFirst, kSecond, kSecondWithFirstsId };

struct VerifyCase {
    const char* name;
    std::vector<InstalledKey> keys;
    Signer signer;
    bool listing_changed;
    SignatureCheck expected;
};

void PrintTo(const VerifyCase& c, std::ostream* os) {
    *os << c.name;
}

class Verify : public testing::TestWithParam<VerifyCase> {};

TEST_P(Verify, ListingWithInstalledKeys) {
    const Material& made = Made();
    const VerifyCase& c = GetParam();
    std::vector<MinisignKey> keys;
    // The keys are installed in table order, so the table can place the matching key before or
    // after another key.
    for (const InstalledKey installed : c.keys) {
        MinisignKey key = Key(installed == InstalledKey::kFirst ? made.first_key : made.second_key);
        if (installed == InstalledKey::kSecondWithFirstsId) key.key_id = Key(made.first_key).key_id;
        keys.push_back(key);
    }
    std::string text = c.signer == Signer::kSecond ? made.by_second : made.by_first;
    if (c.signer == Signer::kFirstCommentEdited)
        text = ReplaceFirst(text, "build=5564", "build=5565");
    std::string listing = kListing;
    if (c.listing_changed) listing = ReplaceFirst(listing, "size 3", "size 4");
    EXPECT_EQ(VerifyListingSignature(keys, Signature(text), listing), c.expected);
}

using enum InstalledKey;
// A changed listing and a wrong key under the right id both give kUnknownKey, the same result as a
// missing key. Only a good signature over an edited trusted comment gives kCommentAltered, and
// that case lists the signer second.
INSTANTIATE_TEST_SUITE_P(
    Table, Verify,
    testing::Values(
        VerifyCase{
            "signed by the only key", {kFirst}, Signer::kFirst, false, SignatureCheck::kVerified},
        VerifyCase{"signed by the second of two keys",
                   {kFirst, kSecond},
                   Signer::kSecond,
                   false,
                   SignatureCheck::kVerified},
        VerifyCase{"signed by a key not installed",
                   {kSecond},
                   Signer::kFirst,
                   false,
                   SignatureCheck::kUnknownKey},
        VerifyCase{"no key installed", {}, Signer::kFirst, false, SignatureCheck::kUnknownKey},
        VerifyCase{"another key under the signer's id",
                   {kSecondWithFirstsId},
                   Signer::kFirst,
                   false,
                   SignatureCheck::kUnknownKey},
        VerifyCase{"listing changed by one byte",
                   {kFirst, kSecond},
                   Signer::kFirst,
                   true,
                   SignatureCheck::kUnknownKey},
        VerifyCase{"trusted comment edited",
                   {kSecond, kFirst},
                   Signer::kFirstCommentEdited,
                   false,
                   SignatureCheck::kCommentAltered}),
    CaseName());

struct CommentCase {
    const char* name;
    std::string text;
    unsigned long build;
    std::string unique;
};

void PrintTo(const CommentCase& c, std::ostream* os) {
    *os << c.name;
}

class Comment : public testing::TestWithParam<CommentCase> {};

TEST_P(Comment, GivesItsFields) {
    ArchiveComment comment{};
    ASSERT_TRUE(ParseArchiveComment(GetParam().text, &comment)) << GetParam().text;
    EXPECT_EQ(comment.build, GetParam().build);
    EXPECT_EQ(comment.unique, GetParam().unique);
}

// This is 64 characters in all. The tables accept it and refuse it with one more character, so 64
// is the upper limit for unique.
const std::string kLongestUnique = std::string(63, 'u') + "~";
const std::string kPrefix = "updater archive build=";

// The build may be 0 and may have up to nine digits, and unique may consist of punctuation alone.
INSTANTIATE_TEST_SUITE_P(Table, Comment,
                         testing::Values(CommentCase{"usual", kComment, 5564, "20240611-a1b2"},
                                         CommentCase{"build zero", kPrefix + "0 unique=!", 0, "!"},
                                         CommentCase{"nine digits and the longest unique",
                                                     kPrefix + "999999999 unique=" + kLongestUnique,
                                                     999999999, kLongestUnique}),
                         CaseName());

struct OtherCommentCase {
    const char* name;
    std::string text;
};

void PrintTo(const OtherCommentCase& c, std::ostream* os) {
    *os << c.name;
}

class OtherComment : public testing::TestWithParam<OtherCommentCase> {};

TEST_P(OtherComment, IsRefusedAndLeavesTheFields) {
    // The non-zero values show that a refused comment leaves the output fields as they were.
    ArchiveComment comment{7, "before"};
    EXPECT_FALSE(ParseArchiveComment(GetParam().text, &comment)) << GetParam().text;
    EXPECT_EQ(comment.build, 7u);
    EXPECT_EQ(comment.unique, "before");
}

// Together these cases require an unsigned decimal build without a leading zero and with at most
// nine digits. Fields must be separated by single spaces and appear in a fixed order. Unique must
// be non-empty printable ASCII without spaces. The lower-case prefix must match exactly.
INSTANTIATE_TEST_SUITE_P(
    Table, OtherComment,
    testing::Values(
        OtherCommentCase{"ten digits", kPrefix + "1000000000 unique=a"},
        OtherCommentCase{"leading zero", kPrefix + "05564 unique=a"},
        OtherCommentCase{"sign before the build", kPrefix + "+5564 unique=a"},
        OtherCommentCase{"no build", kPrefix + " unique=a"},
        OtherCommentCase{"two spaces", kPrefix + "5564  unique=a"},
        OtherCommentCase{"tab for the space", kPrefix + "5564\tunique=a"},
        OtherCommentCase{"empty unique", kPrefix + "5564 unique="},
        OtherCommentCase{"unique too long", kPrefix + "5564 unique=" + kLongestUnique + "x"},
        OtherCommentCase{"space in unique", kPrefix + "5564 unique=a b"},
        OtherCommentCase{"space after unique", kPrefix + "5564 unique=a "},
        OtherCommentCase{"byte above ASCII in unique", kPrefix + "5564 unique=caf\xc3\xa9"},
        OtherCommentCase{"fields swapped", "updater archive unique=a build=5564"},
        OtherCommentCase{"capital U", "Updater archive build=5564 unique=a"},
        OtherCommentCase{"minisign's default comment",
                         "timestamp:1718100000\tfile:checksum.b2\thashed"},
        OtherCommentCase{"empty text", ""}),
    CaseName());

}  // namespace
