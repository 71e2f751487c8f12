/*
 * Tests two string helpers. The splitter hands back only non-empty pieces and returns null for a
 * null cursor. The trimmer drops surrounding blanks, then one enclosing pair of quotes, writes
 * into a separate or the same buffer, and returns the length.
 */
#include "lib/str_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/error_state.h"
#include "tests/case_name.h"

namespace {

TEST(StrSep, SkipsEmptyPieces) {
    char text[] = "1..2.3.";
    char* cursor = text;
    // Each call moves cursor past the piece it returns, so "1..2.3." yields 1, 2 and 3; the double
    // dot and the trailing dot give no empty piece.
    std::vector<std::string> pieces;
    while (char* piece = VLIBCStrSep(&cursor, ".")) pieces.emplace_back(piece);
    EXPECT_EQ(pieces, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(VLIBCStrSep(nullptr, "."), nullptr);
}

struct TrimCase {
    const char* name;
    const char* in;
    const char* out;
};

void PrintTo(const TrimCase& c, std::ostream* os) {
    *os << c.name;
}

class TrimSpace : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimSpace, BlanksThenOnePairOfQuotes) {
    // A copy, so the in-place call below can overwrite it without changing the parameter.
    std::string text = GetParam().in;
    char out[64];
    int n = VLIBCStrTrimSpace(text.data(), out);
    EXPECT_STREQ(out, GetParam().out);
    EXPECT_EQ(n, static_cast<int>(strlen(GetParam().out)));
    EXPECT_EQ(VLIBCStrTrimSpace(text.data(), text.data()), n);  // in place
    EXPECT_STREQ(text.c_str(), GetParam().out);
}

// Only spaces, tabs, CR and LF count as blanks, so \v and \f stay; of three quotes only the outer
// pair goes, leaving one.
INSTANTIATE_TEST_SUITE_P(
    Texts, TrimSpace,
    testing::Values(
        TrimCase{.name = "BlanksAroundQuotes", .in = "  \t\"  a b  \"\r\n", .out = "  a b  "},
        TrimCase{.name = "LoneQuote", .in = "\"", .out = "\""},
        TrimCase{.name = "EmptyQuotes", .in = "\"\"", .out = ""},
        TrimCase{.name = "ThreeQuotes", .in = " \"\"\" ", .out = "\""},
        TrimCase{.name = "BlanksOnly", .in = "   ", .out = ""},
        TrimCase{.name = "VerticalTabAndFormFeedStay", .in = "\vx\f", .out = "\vx\f"},
        TrimCase{.name = "Empty", .in = "", .out = ""}),
    CaseName());

TEST(TrimSpaceErrors, NullAndOverlap) {
    EXPECT_EQ(VLIBCStrTrimSpace(nullptr, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
    char text[] = "  abc";
    // The output begins one byte inside the input and overlaps it, so the call is refused with -1.
    EXPECT_EQ(VLIBCStrTrimSpace(text, text + 1), -1);
}

}  // namespace
