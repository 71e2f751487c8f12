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
        SubstituteCase{"ab%scdefgh", "1", 8, "ab1cdef"}, SubstituteCase{"%s", "x", 1, ""}));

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
