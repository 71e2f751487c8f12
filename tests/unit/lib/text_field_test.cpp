#include "lib/text_field.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <utility>

#include "tests/case_name.h"

namespace {

// One character of each UTF-8 length above one byte.
struct Character {
    const char* name;
    std::string bytes;
};
const Character kCharacters[] = {
    {"2-byte e acute", "\xC3\xA9"},
    {"3-byte euro sign", "\xE2\x82\xAC"},
    {"4-byte emoji", "\xF0\x9F\x98\x80"},
};

// A limit anywhere inside the character leaves it out whole; a limit at either
// of its ends keeps what fits.
TEST(Utf8CutLength, NeverSplitsACharacterThatStraddlesTheLimit) {
    for (const Character& c : kCharacters) {
        const std::string text = "ab" + c.bytes + "cd";
        const size_t end = 2 + c.bytes.size();
        for (size_t limit = 0; limit <= text.size() + 1; ++limit) {
            size_t expected = limit;
            if (limit > 2 && limit < end) expected = 2;
            if (limit > text.size()) expected = text.size();
            EXPECT_EQ(Utf8CutLength(text, limit), expected) << c.name << ", limit " << limit;
        }
    }
}

TEST(Utf8CutLength, BytesThatAreNotUtf8AreCutLikeAnyByte) {
    struct Case {
        const char* what;
        std::string text;
        size_t limit;
        size_t kept;
    };
    const Case cases[] = {
        {"continuation bytes without a first byte", "a\x80\x80\x80\x80\x80", 4, 4},
        {"a first byte at the limit", "ab\xE2\x82\xAC", 2, 2},
        {"a Latin-1 letter before a blank", "caf\xE9 noir", 4, 4},
        {"a sequence cut short before the limit", "a\xE2\x82zz", 3, 3},
        {"a limit of nothing", "\xC3\xA9", 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8CutLength(c.text, c.limit), c.kept) << c.what;
}

// A text composed in a buffer of size bytes: format with the two texts, or,
// without a format, the two texts joined.
struct ComposeCase {
    std::string name;  // the kind of composition, then what the case shows
    const char* format;
    std::string first;   // from outside
    std::string second;  // from outside, or the program's own where second_own
    bool second_own;
    size_t size;
    std::string result;
};

void PrintTo(const ComposeCase& c, std::ostream* os) {
    *os << c.name << ", " << c.size << " bytes";
}

size_t Composed(const ComposeCase& c, char* out) {
    const TextPiece second = c.second_own ? OwnText(c.second) : OutsideText(c.second);
    if (!c.format) return JoinCut(out, c.size, {OutsideText(c.first), second});
    return FormatTextCut(out, c.size, c.format, {OutsideText(c.first), second});
}

class Compose : public testing::TestWithParam<ComposeCase> {};

TEST_P(Compose, CutsBetweenCharactersAndBeforeOwnTags) {
    const ComposeCase& c = GetParam();
    std::string out(c.size + 8, '#');  // guard bytes behind the buffer
    const size_t length = Composed(c, out.data());
    EXPECT_EQ(std::string(out.c_str()), c.result);
    EXPECT_EQ(length, c.result.size());
    EXPECT_EQ(out.substr(c.size), std::string(8, '#')) << "written past the buffer";
}

// "%s<br>" with an outside text.
ComposeCase Closed(const char* what, std::string text, size_t size, std::string result) {
    return {.name = std::string("closed: ") + what,
            .format = "%s<br>",
            .first = std::move(text),
            .second = "",
            .second_own = false,
            .size = size,
            .result = std::move(result)};
}
// "%s<br>[%s]" with two outside texts.
ComposeCase Bracketed(const char* what, std::string text, std::string name, size_t size,
                      std::string result) {
    return {.name = std::string("bracketed: ") + what,
            .format = "%s<br>[%s]",
            .first = std::move(text),
            .second = std::move(name),
            .second_own = false,
            .size = size,
            .result = std::move(result)};
}
// A heading and list items of the program's own.
ComposeCase Listed(const char* what, std::string heading, std::string items, size_t size,
                   std::string result) {
    return {.name = std::string("listed: ") + what,
            .format = "%s%s<br>",
            .first = std::move(heading),
            .second = std::move(items),
            .second_own = true,
            .size = size,
            .result = std::move(result)};
}
// Two outside texts joined.
ComposeCase Joined(const char* what, std::string first, std::string second, size_t size,
                   std::string result) {
    return {.name = std::string("joined: ") + what,
            .format = nullptr,
            .first = std::move(first),
            .second = std::move(second),
            .second_own = false,
            .size = size,
            .result = std::move(result)};
}

const std::string kItem = "<li style=\"list-style-position: inside;\">Webtop</li>";

INSTANTIATE_TEST_SUITE_P(
    Table, Compose,
    testing::Values(
        // Texts that fit, exactly or with room, are copied byte for byte.
        Closed("fits exactly", "ab\xC3\xA9", 9, "ab\xC3\xA9<br>"),
        Closed("fits with room", "\xE2\x82\xAC", 512, "\xE2\x82\xAC<br>"),
        Bracketed("fits exactly", "full", "/volume1", 19, "full<br>[/volume1]"),
        Listed("fits exactly", "Old:", kItem, 4 + kItem.size() + 4 + 1, "Old:" + kItem + "<br>"),
        // A tag of the program's own that straddles the end is left out whole,
        // and nothing follows it.
        Closed("break straddles the end", "abcd", 8, "abcd"),
        Closed("break begins at the end", "abcd", 5, "abcd"),
        Bracketed("break straddles the end", "abcd", "/volume1", 8, "abcd"),
        Bracketed("the bracket after the break fits", "abcd", "/volume1", 10, "abcd<br>["),
        Listed("item's opening tag straddles the end", "Old:", kItem, 20, "Old:"),
        Listed("item's closing tag straddles the end", "Old:", kItem, 4 + kItem.size() - 2,
               "Old:<li style=\"list-style-position: inside;\">Webtop"),
        // A character of an outside text that straddles the end is left out whole.
        Closed("2-byte character straddles the end", "abcdef\xC3\xA9", 8, "abcdef"),
        Closed("3-byte character straddles the end", "abcde\xE2\x82\xAC", 8, "abcde"),
        Closed("4-byte character straddles the end", "abcd\xF0\x9F\x98\x80", 8, "abcd"),
        Bracketed("character of the second text", "ab", "/v\xC3\xA9", 11, "ab<br>[/v"),
        Listed("character of an own text", "Old:", "<li>caf\xC3\xA9</li>", 13, "Old:<li>caf"),
        // A character split between two pieces is one character.
        Joined("character split between pieces", "ab\xE2", "\x82\xAC!", 4, "ab"),
        Joined("characters that fit", "ab\xE2", "\x82\xAC!", 7, "ab\xE2\x82\xAC!"),
        // Tags of outside texts are text: the program cannot tell them from text.
        Joined("outside tag", "<b>bold</b>", "", 3, "<b"),
        // In the program's own text, a "<" that begins no tag is text.
        Listed("own less-than sign", "", "a < b", 4, "a <"),
        Closed("nothing fits", "\xC3\xA9", 2, ""), Closed("one byte", "\xC3\xA9", 1, "")),
    CaseName());

TEST(Compose, BufferOfNoBytesIsLeftAlone) {
    char out = '#';
    EXPECT_EQ(FormatTextCut(&out, 0, "%s<br>", {OutsideText("x")}), 0u);
    EXPECT_EQ(JoinCut(&out, 0, {OutsideText("x")}), 0u);
    EXPECT_EQ(out, '#');
    EXPECT_EQ(JoinCut(nullptr, 8, {OutsideText("x")}), 0u);
}

TEST(Compose, PlaceholdersWithoutAnArgumentAreLeftOut) {
    char out[32];
    EXPECT_EQ(FormatTextCut(out, sizeof(out), "%s, %s and %s", {OutsideText("a"), OwnText("b")}),
              strlen("a, b and "));
    EXPECT_STREQ(out, "a, b and ");
}

}  // namespace
