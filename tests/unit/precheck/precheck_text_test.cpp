#include "updater/precheck/precheck_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SubstituteCase {
    const char* format;
    const char* text;
    size_t size;
    const char* result;
};

class Substitute : public testing::TestWithParam<SubstituteCase> {};

TEST_P(Substitute, OnlyTheFirstPlaceholderTakesTheText) {
    const SubstituteCase& c = GetParam();
    std::string out(c.size + 8, '#');  // guard bytes behind the field
    size_t length = UPDTSubstituteText(out.data(), c.size, c.format, c.text);
    EXPECT_EQ(std::string(out.c_str()), c.result);
    EXPECT_EQ(length, strlen(c.result));
    EXPECT_EQ(out.substr(c.size), std::string(8, '#')) << "written past the field";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Substitute,
    testing::Values(
        SubstituteCase{"Please update to %s first.", "KOS 6.0-7321", 512,
                       "Please update to KOS 6.0-7321 first."},
        SubstituteCase{"%s", "a, b", 512, "a, b"},
        // Other conversions are text, whatever they would do as a format.
        SubstituteCase{"%s%s%s", "x", 512, "x%s%s"}, SubstituteCase{"%n%s%n", "x", 512, "%nx%n"},
        SubstituteCase{"%99999d %s %x %p", "x", 512, "%99999d x %x %p"},
        SubstituteCase{"100%% %s", "x", 512, "100%% x"}, SubstituteCase{"%%s", "x", 512, "%x"},
        SubstituteCase{"%", "x", 512, "%"}, SubstituteCase{"trailing %", "x", 512, "trailing %"},
        // Without a placeholder the text is left out.
        SubstituteCase{"No list here", "x", 512, "No list here"}, SubstituteCase{"", "x", 512, ""},
        SubstituteCase{"a %s b", "", 512, "a  b"}, SubstituteCase{"a %s b", nullptr, 512, "a  b"},
        SubstituteCase{nullptr, "x", 512, ""},
        // Cut to the field, wherever the cut falls.
        SubstituteCase{"abc%sdef", "12345", 8, "abc1234"},
        SubstituteCase{"abcdefghij%s", "x", 8, "abcdefg"},
        SubstituteCase{"ab%scdefgh", "1", 8, "ab1cdef"}, SubstituteCase{"%s", "x", 1, ""},
        // ... but never inside a character, whichever piece holds it.
        SubstituteCase{"%s", "abcdef\xC3\xA9", 8, "abcdef"},
        SubstituteCase{"abcde%s", "\xE2\x82\xAC", 8, "abcde"},
        SubstituteCase{"abcd\xF0\x9F\x98\x80%s", "x", 8, "abcd"},
        SubstituteCase{"%s\x82\xAC", "abcde\xE2", 8, "abcde"},
        SubstituteCase{"%s!", "ab\xC3\xA9", 6, "ab\xC3\xA9!"}));

struct ClosedCase {
    const char* text;
    size_t size;
    const char* result;
};

class ClosedText : public testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedText, LineBreakWholeOrNotAtAll) {
    const ClosedCase& c = GetParam();
    std::string out(c.size + 8, '#');
    PreCheckClosedText(out.data(), c.size, c.text);
    EXPECT_EQ(std::string(out.c_str()), c.result);
    EXPECT_EQ(out.substr(c.size), std::string(8, '#')) << "written past the field";
}

INSTANTIATE_TEST_SUITE_P(Table, ClosedText,
                         testing::Values(ClosedCase{"abc", 8, "abc<br>"},
                                         ClosedCase{"abcd", 8, "abcd"},
                                         ClosedCase{"abcdefg", 8, "abcdefg"},
                                         ClosedCase{"abcdef\xC3\xA9", 8, "abcdef"},
                                         ClosedCase{"a\xE2\x82\xAC", 9, "a\xE2\x82\xAC<br>"},
                                         ClosedCase{"a\xE2\x82\xAC", 7, "a\xE2\x82\xAC"}));

TEST(ClosedText, LongestTextOfTheStringsFile) {
    // A text fills its field but for the terminator; the break does not fit.
    const std::string text(kPreCheckTextSize - 1, 't');
    char reason[kPreCheckTextSize];
    PreCheckClosedText(reason, sizeof(reason), text.substr(0, kPreCheckTextSize - 5).c_str());
    EXPECT_EQ(std::string(reason), text.substr(0, kPreCheckTextSize - 5) + "<br>");
    PreCheckClosedText(reason, sizeof(reason), text.substr(0, kPreCheckTextSize - 4).c_str());
    EXPECT_EQ(std::string(reason), text.substr(0, kPreCheckTextSize - 4));
}

TEST(Substitute, LongTextIsCutToItsField) {
    std::string text(20000, 't');
    char reason[kPreCheckReasonSize];
    EXPECT_EQ(UPDTSubstituteText(reason, sizeof(reason), "%s!", text.c_str()),
              kPreCheckReasonSize - 1);
    EXPECT_EQ(std::string(reason), text.substr(0, kPreCheckReasonSize - 1));
}

TEST(Substitute, EmptyFieldIsLeftAlone) {
    char out = '#';
    EXPECT_EQ(UPDTSubstituteText(&out, 0, "%s", "x"), 0u);
    EXPECT_EQ(out, '#');
}

}  // namespace
