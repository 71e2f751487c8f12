/*
 * Tests the file listing helpers: section headers from a bracketed-header file, lines of a file,
 * directory entries filtered by kind and name pattern, and the line-match rule that the pattern
 * filter applies. The three listing calls append to an SzList passed by its address, so earlier
 * entries stay and count toward the returned total. Failures return -1, or 0 for matching, and
 * record 0x0D00 for bad parameters and 0x0900 for paths that cannot be opened or listed.
 */
#include "lib/files/file_enum.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/error_state.h"
#include "lib/sz_list.h"
#include "tests/case_name.h"
#include "tests/unit/test_files.h"

namespace {

// kDir is removed and rebuilt before each EnumDir test, and kFile is rewritten by each test that
// reads it.
constexpr char kDir[] = "/tmp/enum";
constexpr char kFile[] = "/tmp/enum.txt";

// Copies each C string into a std::string, in list order, so whole lists can be compared with one
// EXPECT_EQ.
std::vector<std::string> Entries(const SzList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.size(); ++i) out.emplace_back(list[i]);
    return out;
}

// Directory order is not fixed, so the kind and pattern checks compare sorted names.
std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST(EnumSection, ListsHeadersInTheFirstColumnWithTrailingBlanksAllowed) {
    testfiles::Write(kFile,
                     "[a]\n"
                     " [b]\n"
                     "[c]  \n"
                     "key=value\n"
                     "[d] x\n"
                     "[ e ]\t\r\n"
                     "[f]g]\n"
                     "[]\n"
                     "[last]");
    SzList list;
    // A prior entry shows that the call appends to the list rather than replacing it.
    EXPECT_GE(VLIBCSzListAppend(list.address(), "earlier"), 0);
    // 7 is the list size after the call: "earlier" plus six headers. " [b]" is refused for its
    // leading blank and "[d] x" for text after the bracket. Trailing blanks, tab and CR are
    // allowed, "[f]g]" runs to the last ']', "[]" gives an empty name, and "[last]" needs no line
    // feed.
    EXPECT_EQ(VLIBCFileEnumSection(kFile, list.address()), 7);
    EXPECT_EQ(Entries(list),
              (std::vector<std::string>{"earlier", "a", "c", " e ", "f]g", "", "last"}));
}

// A name of n bytes gives a line of n + 3 bytes.
std::string Header(const std::string& name) {
    std::string line(1, '[');
    line.append(name).append("]\n");
    return line;
}

TEST(EnumSection, AHeaderTooLongForTheBufferEndsTheScan) {
    // 1023 bytes with the line feed fit the 1024-byte buffer; one more does not.
    std::string fits = Header(std::string(1020, 'f'));
    // 1021 + 3 = 1024 bytes, one more than the buffer holds with its terminator.
    std::string too_long = Header(std::string(1021, 'x'));
    // A long line that is not a header does not end the scan; only an over-long header does.
    std::string plain_long = std::string(3000, 'p') + "\n";
    testfiles::Write(kFile, "[a]\n" + plain_long + fits + too_long + "[c]\n");
    SzList list;
    // The scan fails at the over-long header, and the headers found before it stay in the list,
    // while "[c]" after it is never reached.
    EXPECT_EQ(VLIBCFileEnumSection(kFile, list.address()), -1);
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"a", std::string(1020, 'f')}));
}

TEST(ReadLines, LongLinesComeInPiecesOf1023Characters) {
    std::string long_line(2000, 'L');
    testfiles::Write(kFile, "one\n\n" + long_line + "\nlast");
    SzList list;
    // Each line keeps its line feed. The 2000-character line is split at 1023 characters, and the
    // unterminated "last" is kept as it is.
    EXPECT_EQ(VLIBCFileReadLines(kFile, list.address()), 0);
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"one\n", "\n", long_line.substr(0, 1023),
                                                       long_line.substr(1023) + "\n", "last"}));
    // 2000 - 1023 = 977 characters plus the line feed.
    EXPECT_EQ(strlen(list[3]), 978u);

    // An empty file gives no lines at all and still succeeds.
    testfiles::Write(kFile, "");
    EXPECT_EQ(VLIBCFileReadLines(kFile, list.address()), 0);
    EXPECT_EQ(list.size(), 5);  // appended to, never cleared
}

class EnumDir : public testing::Test {
  protected:
    // Each test starts from a fresh folder holding one subfolder, four regular files (one
    // beginning with '#', one with '.'), links to the subfolder, to a file and to nothing, and a
    // FIFO.
    void SetUp() override {
        std::filesystem::remove_all(kDir);
        mkdir(kDir, 0755);
        mkdir(Path("sub").c_str(), 0755);
        testfiles::Write(Path("a.conf"), "");
        testfiles::Write(Path("b.txt"), "");
        testfiles::Write(Path("#c.conf"), "");
        testfiles::Write(Path(".hidden"), "");
        symlink("sub", Path("link-to-dir").c_str());
        symlink("a.conf", Path("link-to-file").c_str());
        symlink("missing", Path("dangling").c_str());
        mkfifo(Path("fifo").c_str(), 0644);
    }
    static std::string Path(const std::string& name) { return std::string(kDir) + "/" + name; }
};

TEST_F(EnumDir, FlagsChooseTheKindsAndLinksAreFollowed) {
    SzList all;
    // With flags 0 and no pattern, only folders and regular files are listed: links are followed,
    // so both live links count, while the dangling link and the FIFO are left out. "#c.conf" is
    // kept because no pattern is applied.
    EXPECT_EQ(VLIBCFileEnumDir(kDir, nullptr, all.address(), 0), 7);
    EXPECT_EQ(Sorted(Entries(all)),
              (std::vector<std::string>{"#c.conf", ".hidden", "a.conf", "b.txt", "link-to-dir",
                                        "link-to-file", "sub"}));
    SzList both;
    EXPECT_EQ(VLIBCFileEnumDir(kDir, nullptr, both.address(), VLIBC_ENUM_DIR | VLIBC_ENUM_REG), 7);
    EXPECT_EQ(Entries(both), Entries(all));  // directory order, the same both times

    SzList dirs;
    // The subfolder and the link that resolves to it.
    EXPECT_EQ(VLIBCFileEnumDir(kDir, nullptr, dirs.address(), VLIBC_ENUM_DIR), 2);
    EXPECT_EQ(Sorted(Entries(dirs)), (std::vector<std::string>{"link-to-dir", "sub"}));

    SzList files;
    EXPECT_GE(VLIBCSzListAppend(files.address(), "earlier"), 0);
    // 6 = "earlier" plus the five regular files, counting link-to-file and "#c.conf".
    EXPECT_EQ(VLIBCFileEnumDir(kDir, nullptr, files.address(), VLIBC_ENUM_REG), 6);
}

struct PatternCase {
    const char* name;
    const char* pattern;
    int flags;
    std::vector<std::string> names;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const PatternCase& c, std::ostream* os) {
    *os << c.name;
}

// Reuses the EnumDir folder for every pattern case.
class EnumDirPattern : public EnumDir, public testing::WithParamInterface<PatternCase> {};

TEST_P(EnumDirPattern, KeepsTheMatchingNames) {
    SzList list;
    EXPECT_EQ(VLIBCFileEnumDir(kDir, GetParam().pattern, list.address(), GetParam().flags),
              static_cast<int>(GetParam().names.size()));
    EXPECT_EQ(Sorted(Entries(list)), GetParam().names);
}

// A given pattern, even an empty one, goes through the line-match rule, so "#c.conf" never matches
// and EmptyPattern lists six names where no pattern lists seven. A pattern without a kind flag
// still keeps only folders and files.
INSTANTIATE_TEST_SUITE_P(
    Patterns, EnumDirPattern,
    testing::Values(
        // "#c.conf" never
        PatternCase{
            .name = "Suffix", .pattern = ".conf", .flags = VLIBC_MATCH_SUFFIX, .names = {"a.conf"}},
        PatternCase{.name = "CommentedNameNever", .pattern = "c.conf", .flags = 0, .names = {}},
        PatternCase{.name = "Prefix",
                    .pattern = "link",
                    .flags = VLIBC_MATCH_PREFIX,
                    .names = {"link-to-dir", "link-to-file"}},
        PatternCase{.name = "PrefixFolders",
                    .pattern = "link",
                    .flags = VLIBC_MATCH_PREFIX | VLIBC_ENUM_DIR,
                    .names = {"link-to-dir"}},
        PatternCase{.name = "Anywhere",
                    .pattern = "t",
                    .flags = 0,
                    .names = {"b.txt", "link-to-dir", "link-to-file"}},
        PatternCase{.name = "EmptyPattern",
                    .pattern = "",
                    .flags = 0,
                    .names = {".hidden", "a.conf", "b.txt", "link-to-dir", "link-to-file", "sub"}}),
    CaseName());

TEST_F(EnumDir, FindsEntriesWhosePathExceedsPathMax) {
    // A directory path just under 4096 bytes and a name that takes the full
    // path past it: the entry is still looked at and listed.
    std::string deep = kDir;
    // Each step adds 201 bytes to the 9-byte base, so the loop stops after 20 steps at 4029 bytes.
    // The added "/" and 250-byte name take the full path to 4280, past the 4096-byte PATH_MAX.
    while (deep.size() < 3900) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    std::string name(250, 'n');
    // The file is created by a relative name from inside the folder, because its full path is too
    // long to pass to a single call.
    ASSERT_EQ(chdir(deep.c_str()), 0);
    testfiles::Write(name, "");
    ASSERT_EQ(chdir("/"), 0);
    SzList list;
    EXPECT_EQ(VLIBCFileEnumDir(deep.c_str(), nullptr, list.address(), VLIBC_ENUM_REG), 1);
    EXPECT_EQ(Entries(list), (std::vector<std::string>{name}));
}

struct MatchCase {
    const char* name;
    const char* text;
    const char* pattern;
    int flags;
    int result;
};

void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << c.name;
}

class LineMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(LineMatch, AppliesThePositionRule) {
    EXPECT_EQ(VLIBCFileLineMatch(GetParam().text, GetParam().pattern, GetParam().flags),
              GetParam().result);
}

// A suffix is matched at the end of the text or just before its last newline, and prefix with
// suffix needs the whole text. Text starting with '#' or ';' never matches, not even an empty
// pattern, but a later '#' is an ordinary character.
INSTANTIATE_TEST_SUITE_P(
    Texts, LineMatch,
    testing::Values(
        MatchCase{.name = "SuffixAtTheEnd",
                  .text = "abc",
                  .pattern = "bc",
                  .flags = VLIBC_MATCH_SUFFIX,
                  .result = 1},
        MatchCase{.name = "SuffixBeforeAFinalNewline",
                  .text = "bc\n",
                  .pattern = "bc",
                  .flags = VLIBC_MATCH_SUFFIX,
                  .result = 1},
        // before the last newline
        MatchCase{.name = "SuffixBeforeTheLastNewline",
                  .text = "bc\nxy",
                  .pattern = "bc",
                  .flags = VLIBC_MATCH_SUFFIX,
                  .result = 1},
        MatchCase{.name = "SuffixLongerThanTheText",
                  .text = "c",
                  .pattern = "bc",
                  .flags = VLIBC_MATCH_SUFFIX,
                  .result = 0},
        MatchCase{.name = "NotAPrefix",
                  .text = "abc",
                  .pattern = "bc",
                  .flags = VLIBC_MATCH_PREFIX,
                  .result = 0},
        MatchCase{.name = "Prefix",
                  .text = "abc",
                  .pattern = "ab",
                  .flags = VLIBC_MATCH_PREFIX,
                  .result = 1},
        MatchCase{.name = "PrefixAndSuffixMeanTheWholeText",
                  .text = "abc",
                  .pattern = "bc",
                  .flags = VLIBC_MATCH_PREFIX | VLIBC_MATCH_SUFFIX,
                  .result = 0},
        MatchCase{.name = "Anywhere", .text = "xabcx", .pattern = "abc", .flags = 0, .result = 1},
        MatchCase{.name = "Nowhere", .text = "abc", .pattern = "abd", .flags = 0, .result = 0},
        MatchCase{
            .name = "HashCommentedLine", .text = "#abc", .pattern = "abc", .flags = 0, .result = 0},
        MatchCase{.name = "SemicolonCommentedLine",
                  .text = ";abc",
                  .pattern = "",
                  .flags = 0,
                  .result = 0},
        MatchCase{.name = "HashInsideTheLine",
                  .text = "a#bc",
                  .pattern = "#bc",
                  .flags = VLIBC_MATCH_SUFFIX,
                  .result = 1},
        MatchCase{.name = "EmptySuffix",
                  .text = "abc",
                  .pattern = "",
                  .flags = VLIBC_MATCH_SUFFIX,
                  .result = 1}),
    CaseName());

TEST(FileEnumErrors, BadParametersAndMissingPathsRecordTheirCodes) {
    SzList list;
    // The address of a null list, so that the list pointer itself is valid but what it points to
    // is not.
    VLIBCSzList* none = nullptr;
    VLIBCSzList** plist = list.address();
    testfiles::Write(kFile, "x\n");
    struct ErrorCase {
        const char* name;
        std::function<int()> call;
        int result;
        int code;
    };
    const ErrorCase cases[] = {
        {"section null path", [&] { return VLIBCFileEnumSection(nullptr, plist); }, -1, 0x0D00},
        {"section null list", [&] { return VLIBCFileEnumSection(kFile, &none); }, -1, 0x0D00},
        {"section missing", [&] { return VLIBCFileEnumSection("/tmp/no-such", plist); }, -1,
         0x0900},
        {"lines null plist", [&] { return VLIBCFileReadLines(kFile, nullptr); }, -1, 0x0D00},
        {"lines null list", [&] { return VLIBCFileReadLines(kFile, &none); }, -1, 0x0D00},
        {"lines missing", [&] { return VLIBCFileReadLines("/tmp/no-such", plist); }, -1, 0x0900},
        {"dir null dir", [&] { return VLIBCFileEnumDir(nullptr, nullptr, plist, 0); }, -1, 0x0D00},
        {"dir null list", [&] { return VLIBCFileEnumDir("/tmp", nullptr, &none, 0); }, -1, 0x0D00},
        {"dir flags", [&] { return VLIBCFileEnumDir("/tmp", nullptr, plist, -1); }, -1, 0x0D00},
        {"dir missing", [&] { return VLIBCFileEnumDir("/tmp/no-such", nullptr, plist, 0); }, -1,
         0x0900},
        {"dir is a file", [&] { return VLIBCFileEnumDir(kFile, nullptr, plist, 0); }, -1, 0x0900},
        {"match null text", [&] { return VLIBCFileLineMatch(nullptr, "a", 0); }, 0, 0x0D00},
        {"match null pattern", [&] { return VLIBCFileLineMatch("a", nullptr, 0); }, 0, 0x0D00},
        {"match flags", [&] { return VLIBCFileLineMatch("a", "a", -1); }, 0, 0x0D00},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each call, since the record keeps an earlier failure and would otherwise
        // let a call that records nothing pass.
        VLIBCErrSet(0, nullptr, 0);
        // A match call returns 0 both for bad input and for no match, so only the recorded code
        // tells the two apart.
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(VLIBCErrGet(), c.code);
    }
    // None of the failing calls added anything to the list.
    EXPECT_EQ(list.size(), 0);
}

}  // namespace
