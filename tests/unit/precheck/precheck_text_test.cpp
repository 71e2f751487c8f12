/*
 * Table tests for UPDTSubstituteText and PreCheckClosedText. UPDTSubstituteText puts a text in
 * place of the first %s of a format. PreCheckClosedText adds <br> to a text only when the whole
 * break fits. Each output goes into a string eight '#' guard bytes longer than the field, so any
 * write past the given size shows up as changed guards. A cut always leaves room for the
 * terminator and steps back to the start of any UTF-8 character that would not fit whole, whether
 * its bytes come from the format, the text or both.
 */
#include "updater/precheck/precheck_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/case_name.h"

namespace {

struct SubstituteCase {
    const char* name;
    const char* format;
    const char* text;
    size_t size;
    const char* result;
};

// Lets gtest print the case name instead of a dump of the struct's bytes.
void PrintTo(const SubstituteCase& c, std::ostream* os) {
    *os << c.name;
}

class Substitute : public testing::TestWithParam<SubstituteCase> {};

// The returned length excludes the terminator, so it must equal strlen of the expected result.
TEST_P(Substitute, OnlyTheFirstPlaceholderTakesTheText) {
    const SubstituteCase& c = GetParam();
    std::string out(c.size + 8, '#');  // guard bytes behind the field
    size_t length = UPDTSubstituteText(out.data(), c.size, c.format, c.text);
    EXPECT_EQ(std::string(out.c_str()), c.result);
    EXPECT_EQ(length, strlen(c.result));
    EXPECT_EQ(out.substr(c.size), std::string(8, '#')) << "written past the field";
}

// "%%s" gives "%x" because the first "%s" found starts at the second character and the leading %
// is kept as text. In CutInTheText a field of 8 leaves 7 bytes: "abc" plus "1234", with "5def"
// dropped. In CharacterSplitBetweenTextAndFormat, the text's last lead byte and the format's two
// continuation bytes would end at byte 8, so the cut falls after "abcde". In CharacterThatFits,
// "ab", two bytes and "!" take 5 of 6 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, Substitute,
    testing::Values(
        SubstituteCase{.name = "TextInASentence",
                       .format = "Please update to %s first.",
                       .text = "KOS 6.0-7321",
                       .size = 512,
                       .result = "Please update to KOS 6.0-7321 first."},
        SubstituteCase{
            .name = "TextAlone", .format = "%s", .text = "a, b", .size = 512, .result = "a, b"},
        // Other conversions are text, whatever they would do as a format.
        SubstituteCase{.name = "OnlyTheFirstPlaceholder",
                       .format = "%s%s%s",
                       .text = "x",
                       .size = 512,
                       .result = "x%s%s"},
        SubstituteCase{.name = "WritingConversion",
                       .format = "%n%s%n",
                       .text = "x",
                       .size = 512,
                       .result = "%nx%n"},
        SubstituteCase{.name = "OtherConversions",
                       .format = "%99999d %s %x %p",
                       .text = "x",
                       .size = 512,
                       .result = "%99999d x %x %p"},
        SubstituteCase{.name = "DoublePercent",
                       .format = "100%% %s",
                       .text = "x",
                       .size = 512,
                       .result = "100%% x"},
        SubstituteCase{.name = "PercentBeforeThePlaceholder",
                       .format = "%%s",
                       .text = "x",
                       .size = 512,
                       .result = "%x"},
        SubstituteCase{
            .name = "PercentAlone", .format = "%", .text = "x", .size = 512, .result = "%"},
        SubstituteCase{.name = "TrailingPercent",
                       .format = "trailing %",
                       .text = "x",
                       .size = 512,
                       .result = "trailing %"},
        // Without a placeholder the text is left out.
        SubstituteCase{.name = "NoPlaceholder",
                       .format = "No list here",
                       .text = "x",
                       .size = 512,
                       .result = "No list here"},
        SubstituteCase{.name = "EmptyFormat", .format = "", .text = "x", .size = 512, .result = ""},
        SubstituteCase{
            .name = "EmptyText", .format = "a %s b", .text = "", .size = 512, .result = "a  b"},
        SubstituteCase{
            .name = "NullText", .format = "a %s b", .text = nullptr, .size = 512, .result = "a  b"},
        SubstituteCase{
            .name = "NullFormat", .format = nullptr, .text = "x", .size = 512, .result = ""},
        // Cut to the field, wherever the cut falls.
        SubstituteCase{.name = "CutInTheText",
                       .format = "abc%sdef",
                       .text = "12345",
                       .size = 8,
                       .result = "abc1234"},
        SubstituteCase{.name = "CutBeforeThePlaceholder",
                       .format = "abcdefghij%s",
                       .text = "x",
                       .size = 8,
                       .result = "abcdefg"},
        SubstituteCase{.name = "CutAfterTheText",
                       .format = "ab%scdefgh",
                       .text = "1",
                       .size = 8,
                       .result = "ab1cdef"},
        SubstituteCase{
            .name = "FieldOfOneByte", .format = "%s", .text = "x", .size = 1, .result = ""},
        // ... but never inside a character, whichever piece holds it.
        SubstituteCase{.name = "2ByteCharacterOfTheText",
                       .format = "%s",
                       .text = "abcdef\xC3\xA9",
                       .size = 8,
                       .result = "abcdef"},
        SubstituteCase{.name = "3ByteCharacterOfTheText",
                       .format = "abcde%s",
                       .text = "\xE2\x82\xAC",
                       .size = 8,
                       .result = "abcde"},
        SubstituteCase{.name = "4ByteCharacterOfTheFormat",
                       .format = "abcd\xF0\x9F\x98\x80%s",
                       .text = "x",
                       .size = 8,
                       .result = "abcd"},
        SubstituteCase{.name = "CharacterSplitBetweenTextAndFormat",
                       .format = "%s\x82\xAC",
                       .text = "abcde\xE2",
                       .size = 8,
                       .result = "abcde"},
        SubstituteCase{.name = "CharacterThatFits",
                       .format = "%s!",
                       .text = "ab\xC3\xA9",
                       .size = 6,
                       .result = "ab\xC3\xA9!"}),
    CaseName());

struct ClosedCase {
    const char* name;
    const char* text;
    size_t size;
    const char* result;
};

void PrintTo(const ClosedCase& c, std::ostream* os) {
    *os << c.name;
}

class ClosedText : public testing::TestWithParam<ClosedCase> {};

// The break is added whole or not at all, and the text itself is never cut to make room for it.
TEST_P(ClosedText, LineBreakWholeOrNotAtAll) {
    const ClosedCase& c = GetParam();
    std::string out(c.size + 8, '#');
    PreCheckClosedText(out.data(), c.size, c.text);
    EXPECT_EQ(std::string(out.c_str()), c.result);
    EXPECT_EQ(out.substr(c.size), std::string(8, '#')) << "written past the field";
}

// "abc" plus the 4-byte break makes 7 bytes, which fit in 8 with the terminator. "abcd" would need
// 9, so it stays without the break. "a" and a 3-byte character plus the break take 8 of 9 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, ClosedText,
    testing::Values(
        ClosedCase{.name = "BreakFits", .text = "abc", .size = 8, .result = "abc<br>"},
        ClosedCase{.name = "BreakStraddlesTheEnd", .text = "abcd", .size = 8, .result = "abcd"},
        ClosedCase{.name = "TextFillsTheField", .text = "abcdefg", .size = 8, .result = "abcdefg"},
        ClosedCase{.name = "CharacterStraddlesTheEnd",
                   .text = "abcdef\xC3\xA9",
                   .size = 8,
                   .result = "abcdef"},
        ClosedCase{.name = "CharacterAndBreakFit",
                   .text = "a\xE2\x82\xAC",
                   .size = 9,
                   .result = "a\xE2\x82\xAC<br>"},
        ClosedCase{.name = "CharacterFitsTheBreakDoesNot",
                   .text = "a\xE2\x82\xAC",
                   .size = 7,
                   .result = "a\xE2\x82\xAC"}),
    CaseName());

TEST(ClosedText, LongestTextOfTheStringsFile) {
    // A text fills its field but for the terminator; the break does not fit.
    const std::string text(kPreCheckTextSize - 1, 't');
    char reason[kPreCheckTextSize];
    // The break is added whole or not at all, and the text itself is never cut to make room for
    // it. kPreCheckTextSize-5 characters plus the 4-byte break fill the field up to its
    // terminator. With one more character the break is dropped and the text is kept whole.
    PreCheckClosedText(reason, sizeof(reason), text.substr(0, kPreCheckTextSize - 5).c_str());
    EXPECT_EQ(std::string(reason), text.substr(0, kPreCheckTextSize - 5) + "<br>");
    PreCheckClosedText(reason, sizeof(reason), text.substr(0, kPreCheckTextSize - 4).c_str());
    EXPECT_EQ(std::string(reason), text.substr(0, kPreCheckTextSize - 4));
}

TEST(Substitute, LongTextIsCutToItsField) {
    std::string text(20000, 't');
    char reason[kPreCheckReasonSize];
    // The 20000-byte text is cut to the field less its terminator. The "!" after it is lost, and
    // the length returned is that of the cut text.
    EXPECT_EQ(UPDTSubstituteText(reason, sizeof(reason), "%s!", text.c_str()),
              kPreCheckReasonSize - 1);
    EXPECT_EQ(std::string(reason), text.substr(0, kPreCheckReasonSize - 1));
}

TEST(Substitute, EmptyFieldIsLeftAlone) {
    char out = '#';
    // With a field size of 0, nothing is written, not even a terminator, and the call returns 0.
    EXPECT_EQ(UPDTSubstituteText(&out, 0, "%s", "x"), 0u);
    EXPECT_EQ(out, '#');
}

}  // namespace
