/*
 * Tests ParseArchiveListing and HashDescriptor against listings written by find, sort, stat and
 * b2sum. A listing pairs a "# size N" line with each b2sum line, with paths in byte order. The
 * first test builds a listing for a folder, checks that b2sum still verifies it, then rehashes
 * every listed file and compares hash and size with the parsed ones. A table of malformed listings
 * pins the exact refusal reason with its line number, and checks that the output vector is
 * emptied. The last test reads the longest allowed path and the largest 64-bit size.
 */
#include "lib/signature/archive_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "lib/raii.h"
#include "tests/case_name.h"
#include "tests/unit/lib/signature/minisign_tool.h"

namespace {

// Writes the listing of the folder with the system's tools: every regular
// file but the listing, in byte order, its size line, then b2sum's line.
constexpr char kMakeListing[] =
    "cd \"$1\" && find . -type f ! -path ./checksum.b2 ! -path ./checksum.b2.minisig "
    "| sed 's|^\\./||' | LC_ALL=C sort | while IFS= read -r f; do "
    "echo \"# size $(stat -c %s \"$f\")\"; b2sum \"$f\"; done >checksum.b2";

// Creates any missing parent folders, so nested paths under packages/ can be written directly.
void MakeFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    minisigntool::WriteFile(path, content);
}

TEST(ArchiveListing, ReadsWhatB2sumWritesAndHashesLikeIt) {
    minisigntool::TempFolder folder;
    const std::string dir = folder.path();
    // Larger than the read buffer, and not a multiple of it.
    std::string large(3 * (1 << 20) + 5, '\0');
    // Adds the 4096-byte block number to each byte so that neighbouring blocks differ. A hash that
    // mixed up block order or dropped the 5-byte tail would then not match.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 4096);
    MakeFile(dir + "/packages/Example.spk", large);
    // The files cover a space in a name, an empty file, a non-ASCII name and a capital Z, which
    // sorts before lowercase under LC_ALL=C.
    MakeFile(dir + "/packages/a b.spk", "with a space");
    MakeFile(dir + "/empty", "");
    MakeFile(dir + "/caf\xc3\xa9.txt", "non-ASCII name");
    MakeFile(dir + "/Z", "capitals sort first");
    // The signature file exists but must stay out of the listing, since kMakeListing excludes it.
    MakeFile(dir + "/checksum.b2.minisig", "not listed");
    ASSERT_EQ(minisigntool::Run({"sh", "-c", kMakeListing, "sh", dir}), 0);
    // The listing must also pass b2sum's own strict check, so its format stays one the standard
    // tool accepts.
    ASSERT_EQ(minisigntool::Run(
                  {"sh", "-c", "cd \"$1\" && b2sum -c --strict --quiet checksum.b2", "sh", dir}),
              0)
        << "b2sum reads past the size lines";

    std::vector<ListedFile> files;
    // reason starts non-empty, so the test sees a successful parse clear it.
    std::string reason = "earlier";
    const std::string text = minisigntool::ReadFile(dir + "/checksum.b2");
    ASSERT_TRUE(ParseArchiveListing(text, &files, &reason)) << reason << "\n" << text;
    EXPECT_EQ(reason, "");
    std::vector<std::string> paths;
    for (const ListedFile& file : files) {
        paths.push_back(file.path);
        // Each listed path is reopened and rehashed, tying every parsed hash and size to the real
        // file.
        UniqueFd fd(::open((dir + "/" + file.path).c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd) << file.path;
        Blake2b512Hash hash{};
        unsigned long long size = 0;
        ASSERT_TRUE(HashDescriptor(fd.get(), &hash, &size)) << file.path;
        EXPECT_EQ(hash, file.hash) << file.path;
        EXPECT_EQ(size, file.size) << file.path;
    }
    // Byte order puts Z first, and the non-ASCII name, which starts with c, before empty. The two
    // checksum files are absent.
    EXPECT_EQ(paths, (std::vector<std::string>{"Z", "caf\xc3\xa9.txt", "empty",
                                               "packages/Example.spk", "packages/a b.spk"}));
}

// Reading a folder's descriptor fails, so HashDescriptor returns false and leaves size at its
// earlier 17.
TEST(ArchiveListing, HashingAFolderFailsOnItsRead) {
    minisigntool::TempFolder folder;
    UniqueFd fd(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    Blake2b512Hash hash{};
    unsigned long long size = 17;
    EXPECT_FALSE(HashDescriptor(fd.get(), &hash, &size));
    EXPECT_EQ(size, 17u);
}

// 128 hex digits, the text form of a 512-bit hash. All are e, so the parse gives 64 bytes of 0xee.
const std::string kHash(128, 'e');

// A listing of two files, the second one's lines given.
std::string Listing(const std::string& size_line, const std::string& file_line) {
    return "# size 3\n" + kHash + "  a/b\n" + size_line + "\n" + file_line + "\n";
}

std::string Entry(const std::string& path) {
    return kHash + "  " + path;
}

struct ListingCase {
    const char* name;
    std::string text;
    std::string reason;
};

void PrintTo(const ListingCase& c, std::ostream* os) {
    *os << c.name;
}

class BadListing : public testing::TestWithParam<ListingCase> {};

// files starts with one element, to show that a refusal empties it rather than leaving it alone.
TEST_P(BadListing, IsRefusedWithItsReason) {
    std::vector<ListedFile> files(1);
    std::string reason;
    EXPECT_FALSE(ParseArchiveListing(GetParam().text, &files, &reason));
    EXPECT_EQ(reason, GetParam().reason);
    EXPECT_TRUE(files.empty());
}

const std::string kSize = "# size 12";
// The literal is split so the hex escape stops after 01. Written as one literal, the escape would
// swallow the b.
const std::string kControl = std::string("a\x01") + "b";

// Lines count from 1. B is out of byte order because capitals sort before a/b, and a/b again is a
// duplicate. An extra empty line at the end is read as a size line and fails.
INSTANTIATE_TEST_SUITE_P(
    Table, BadListing,
    testing::Values(
        ListingCase{"empty", "", "the listing is empty"},
        ListingCase{"size line missing", "# size 3\n" + kHash + "  a/b\n" + Entry("c") + "\n",
                    "line 3: not a size line (\"# size N\")"},
        ListingCase{"file line missing", "# size 3\n",
                    "line 2: the file's line is missing after its size"},
        ListingCase{"size with a leading zero", Listing("# size 012", Entry("c")),
                    "line 3: the size has a leading zero"},
        ListingCase{"size with a sign", Listing("# size +12", Entry("c")),
                    "line 3: the size is not plain decimal digits"},
        ListingCase{"size empty", Listing("# size ", Entry("c")), "line 3: the size is missing"},
        ListingCase{"size beyond 64 bits", Listing("# size 18446744073709551616", Entry("c")),
                    "line 3: the size is too large"},
        ListingCase{"two spaces in the size line", Listing("# size  12", Entry("c")),
                    "line 3: the size is not plain decimal digits"},
        ListingCase{"hash in capitals", Listing(kSize, std::string(128, 'E') + "  c"),
                    "line 4: the hash is not 128 lowercase hexadecimal digits"},
        ListingCase{"hash one digit short", Listing(kSize, std::string(127, 'e') + "  c"),
                    "line 4: the hash is not 128 lowercase hexadecimal digits"},
        ListingCase{"one space", Listing(kSize, kHash + " c"),
                    "line 4: one space between hash and path instead of two"},
        ListingCase{"binary marker", Listing(kSize, kHash + " *c"),
                    "line 4: a binary-mode marker \"*\" before the path"},
        ListingCase{"escaped name", Listing(kSize, "\\" + kHash + "  c\\nd"),
                    "line 4: an escaped name (b2sum's backslash form)"},
        ListingCase{"no path", Listing(kSize, kHash), "line 4: the path is missing"},
        ListingCase{"absolute path", Listing(kSize, Entry("/c")), "line 4: the path is absolute"},
        ListingCase{"leading ./", Listing(kSize, Entry("./c")),
                    "line 4: the path has a \".\" or \"..\" part"},
        ListingCase{"parent folder", Listing(kSize, Entry("c/../d")),
                    "line 4: the path has a \".\" or \"..\" part"},
        ListingCase{"empty part", Listing(kSize, Entry("c//d")),
                    "line 4: the path has an empty part"},
        ListingCase{"trailing slash", Listing(kSize, Entry("c/")),
                    "line 4: the path has an empty part"},
        ListingCase{"backslash", Listing(kSize, Entry("c\\d")),
                    "line 4: the path holds a backslash"},
        ListingCase{"control character", Listing(kSize, Entry("c" + kControl)),
                    "line 4: the path holds a control character"},
        ListingCase{"path too long", Listing(kSize, Entry(std::string(4096, 'c'))),
                    "line 4: the path is longer than 4095 bytes"},
        ListingCase{"the listing itself", Listing(kSize, Entry("checksum.b2")),
                    "line 4: the path names the listing or its signature"},
        ListingCase{"out of order", Listing(kSize, Entry("B")),
                    "line 4: the path is out of byte order"},
        ListingCase{"listed twice", Listing(kSize, Entry("a/b")),
                    "line 4: the path is listed twice"},
        ListingCase{"CRLF", "# size 3\r\n" + kHash + "  a/b\r\n",
                    "line 1: a carriage return before the line feed"},
        ListingCase{"CR ending a path", Listing(kSize, Entry("c\r")),
                    "line 4: a carriage return before the line feed"},
        ListingCase{"last line without its line feed",
                    Listing(kSize, Entry("c")).substr(0, Listing(kSize, Entry("c")).size() - 1),
                    "line 4: the last line has no line feed"},
        ListingCase{"empty line at the end", Listing(kSize, Entry("c")) + "\n",
                    "line 5: not a size line (\"# size N\")"}),
    CaseName());

// kListedPathMaxBytes is the longest accepted path, and 18446744073709551615 is 2^64 - 1, one
// below the too-large case in the table.
TEST(ArchiveListing, LongestPathAndLargestSizeAreRead) {
    const std::string longest(kListedPathMaxBytes, 'p');
    const std::string text = Listing("# size 18446744073709551615", Entry(longest));
    std::vector<ListedFile> files;
    std::string reason;
    ASSERT_TRUE(ParseArchiveListing(text, &files, &reason)) << reason;
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].path, longest);
    EXPECT_EQ(files[1].size, 18446744073709551615ull);
    // Each pair of hex digits ee becomes one byte 0xee, so the all-e text must parse to an array
    // filled with 0xee.
    Blake2b512Hash digits_e{};
    digits_e.fill(0xee);
    EXPECT_EQ(files[1].hash, digits_e);
}

}  // namespace
