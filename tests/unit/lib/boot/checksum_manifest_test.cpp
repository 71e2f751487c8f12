#include "lib/boot/checksum_manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "lib/error_state.h"
#include "tests/case_name.h"
#include "tests/sandbox/in_sandbox_main.h"
#include "tests/sandbox/manifest.h"
#include "tests/unit/test_files.h"

namespace {

constexpr char kDir[] = "/tmp/m";

class Manifest : public testing::Test {
  protected:
    void SetUp() override {
        system("rm -rf /tmp/m && mkdir -p /tmp/m");
        testfiles::Write(Path("zImage"), std::string(5000, 'k') + "tail");
        testfiles::Write(Path("rd.gz"), "AB");
        testfiles::Write(Path("empty"), "");
    }
    static std::string Path(const std::string& name) { return std::string(kDir) + "/" + name; }
    static std::string Line(const std::string& name) { return sandbox::ManifestLine(kDir, name); }
    static void SetManifest(const std::string& text) {
        testfiles::Write(Path("checksum.velk"), text);
    }
    static int Verify() { return VLIBCChecksumVerify(kDir); }
};

TEST_F(Manifest, ToolMadeManifestVerifies) {
    sandbox::WriteManifest(kDir, {"zImage", "rd.gz", "empty"});
    EXPECT_EQ(Verify(), 0);
    // The tool's answer for the last entry stays behind.
    EXPECT_EQ(testfiles::Read("/tmp/cksum.tmp").substr(0, 7), "0 0 /tm");
}

TEST_F(Manifest, LastLineWithoutLineFeedVerifies) {
    SetManifest(Line("zImage") + "\n" + Line("rd.gz"));
    EXPECT_EQ(Verify(), 0);
}

TEST_F(Manifest, NameOfTheLongestLengthVerifies) {
    std::string name(255, 'n');
    testfiles::Write(Path(name), "long name");
    SetManifest(Line(name) + "\n");
    EXPECT_EQ(Verify(), 0);
}

TEST_F(Manifest, TrailerTotals) {
    sandbox::WriteManifest(kDir, {"zImage", "rd.gz"}, true);
    std::string text = testfiles::Read(Path("checksum.velk"));
    EXPECT_EQ(Verify(), 0);
    // Blanks between "#" and the word are allowed; lines after the trailer are not read.
    std::string lines = text.substr(0, text.find('#'));
    std::string totals = text.substr(text.find("Velkcksum") + 9);
    SetManifest(lines + "# \t Velkcksum" + totals + "garbage\n");
    EXPECT_EQ(Verify(), 0);

    long long size = 0, key = 0, sum = 0;
    std::istringstream(totals) >> size >> key >> sum;
    ASSERT_EQ(size, 5004 + 2);
    for (int field = 0; field < 3; ++field) {
        long long t[3] = {size, key, sum};
        t[field] += 1;
        SetManifest(lines + "# Velkcksum " + std::to_string(t[0]) + " " + std::to_string(t[1]) +
                    " " + std::to_string(t[2]) + "\n");
        EXPECT_EQ(Verify(), VLIBC_ERR_CKSUM_MISMATCH) << "total " << field;
    }
    SetManifest(lines + "# Velkcksumm" + totals);
    EXPECT_EQ(Verify(), VLIBC_ERR_CKSUM_MISMATCH);
}

struct BadCase {
    const char* name;
    std::string manifest;
    int result;
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class BadManifest : public Manifest, public testing::WithParamInterface<BadCase> {};

TEST_P(BadManifest, FailsWithItsCode) {
    std::string text = GetParam().manifest;
    // "@LINE(name)" stands for the tool-made line of name.
    for (size_t at; (at = text.find("@LINE(")) != std::string::npos;) {
        size_t end = text.find(')', at);
        text.replace(at, end - at + 1, Line(text.substr(at + 6, end - at - 6)));
    }
    SetManifest(text);
    EXPECT_EQ(Verify(), GetParam().result) << GetParam().name << "\n" << text;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadManifest,
    testing::Values(
        BadCase{.name = "empty manifest", .manifest = "", .result = VLIBC_ERR_CKSUM_MISMATCH},
        BadCase{.name = "only a trailer",
                .manifest = "# Velkcksum 0 0 0\n",
                .result = VLIBC_ERR_CKSUM_MISMATCH},
        BadCase{.name = "empty line",
                .manifest = "@LINE(rd.gz)\n\n@LINE(zImage)\n",
                .result = VLIBC_ERR_CKSUM_MISMATCH},
        BadCase{.name = "comment line",
                .manifest = "# a comment\n@LINE(rd.gz)\n",
                .result = VLIBC_ERR_CKSUM_MISMATCH},
        BadCase{.name = "missing field",
                .manifest = "1 2 rd.gz 2\n",
                .result = VLIBC_ERR_CKSUM_MISMATCH},
        // the 16th digit begins the next field and shifts every later one
        BadCase{.name = "16-digit checksum",
                .manifest = "1234567890123456 2 rd.gz 2 131\n",
                .result = VLIBC_ERR_STAT},
        BadCase{.name = "leading zero",
                .manifest = "0@LINE(rd.gz)\n",
                .result = VLIBC_ERR_CKSUM_MISMATCH},
        BadCase{.name = "wrong probe sum",
                .manifest = "@LINE(zImage)\n@LINE(rd.gz)0\n",
                .result = VLIBC_ERR_CKSUM_MISMATCH},
        BadCase{.name = "missing file",
                .manifest = "@LINE(rd.gz)\n1 1 gone 1 1\n",
                .result = VLIBC_ERR_STAT},
        BadCase{.name = "probe key below the size",
                .manifest = "1 2 rd.gz 1 131\n",
                .result = VLIBC_ERR_CKSUM_PROBE_KEY},
        BadCase{.name = "a folder is listed", .manifest = "1 1 . 1 1\n", .result = VLIBC_ERR_PIPE}),
    CaseName());

TEST_F(Manifest, EmptyFileVerifiesOnlyWithItsFixedSum) {
    std::string line = Line("empty");
    ASSERT_EQ(line.substr(line.size() - 5), " 2767");
    SetManifest(line.substr(0, line.rfind(' ', line.size() - 6)) + " 12345 2767\n");
    EXPECT_EQ(Verify(), 0);  // any probe key
    SetManifest(line.substr(0, line.size() - 5) + " 2766\n");
    EXPECT_EQ(Verify(), VLIBC_ERR_CKSUM_MISMATCH);
}

TEST_F(Manifest, SpecialFilesHaveFixedAnswers) {
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(mknod(Path("chr").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
    ASSERT_EQ(mknod(Path("blk").c_str(), S_IFBLK | 0644, makedev(7, 0)), 0);
    ASSERT_EQ(symlink("rd.gz", Path("link").c_str()), 0);  // a link of 5 bytes, not followed
    SetManifest("0 0 fifo 1 1824\n0 0 chr 1 1814\n0 0 blk 1 2552\n0 5 link 7 2\n");
    EXPECT_EQ(Verify(), 0);
    SetManifest("0 0 fifo 1 1825\n");
    EXPECT_EQ(Verify(), VLIBC_ERR_CKSUM_MISMATCH);
}

// The totals add numbers taken from the manifest: one that would leave the
// 64-bit range fails the verification instead of wrapping around.
TEST_F(Manifest, TotalsThatWouldOverflowFail) {
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("rd.gz", Path("link").c_str()), 0);
    const std::string big = "999999999999999";
    std::string keys;  // the probe keys alone: a FIFO ignores its key
    for (int i = 0; i < 9300; ++i) keys += "0 0 fifo " + big + " 1824\n";
    SetManifest(keys);
    EXPECT_EQ(Verify(), VLIBC_ERR_CKSUM_MISMATCH);

    // The probe sums: a link's sum is its key less its size; FIFO lines with
    // negative keys keep the key total small meanwhile.
    std::string sums;
    for (int i = 0; i < 9300; ++i) {
        sums += "0 5 link " + big + " " + std::to_string(999999999999999LL - 5) + "\n";
        sums += "0 0 fifo -99999999999999 1824\n0 0 fifo -99999999999999 1824\n";
    }
    SetManifest(sums);
    EXPECT_EQ(Verify(), VLIBC_ERR_CKSUM_MISMATCH);

    // The same lines verify while the totals stay in range.
    SetManifest(sums.substr(0, sums.find("\n", sums.find("link", 1000)) + 1));
    EXPECT_EQ(Verify(), 0);
}

TEST_F(Manifest, MissingDirectoryOrManifest) {
    EXPECT_EQ(VLIBCChecksumVerify(nullptr), VLIBC_ERR_CKSUM_NO_DIR);
    EXPECT_EQ(VLIBCChecksumVerify(""), VLIBC_ERR_CKSUM_NO_DIR);
    EXPECT_EQ(Verify(), VLIBC_ERR_OPEN);
}

// The tool's answer goes to a new file of its own: a link planted at its path
// is replaced, never written through.
TEST_F(Manifest, ToolOutputIsNeverWrittenThroughALink) {
    unlink("/tmp/cksum.tmp");
    testfiles::Write("/tmp/precious", "keep");
    ASSERT_EQ(symlink("/tmp/precious", "/tmp/cksum.tmp"), 0);
    SetManifest(Line("rd.gz") + "\n");
    EXPECT_EQ(Verify(), 0);
    EXPECT_EQ(testfiles::Read("/tmp/precious"), "keep");
    struct stat st;
    ASSERT_EQ(lstat("/tmp/cksum.tmp", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(ChecksumSample, WindowsAndKeys) {
    testfiles::Write("/tmp/two", "AB");
    testfiles::Write("/tmp/ten", "0123456789");
    int64_t position = 2, sum = 0, size = 0;
    ASSERT_EQ(VLIBCChecksumSample("/tmp/two", &position, &sum, &size), 0);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(sum, 'A' + 'B');
    EXPECT_EQ(size, 2);

    position = 1;  // a key of size - 1
    EXPECT_EQ(VLIBCChecksumSample("/tmp/two", &position, &sum, &size), VLIBC_ERR_CKSUM_PROBE_KEY);

    position = 10 + 8;  // too close to the end: moved back by four
    ASSERT_EQ(VLIBCChecksumSample("/tmp/ten", &position, &sum, &size), 0);
    EXPECT_EQ(position, 4);
    EXPECT_EQ(sum, '4' + '5' + '6' + '7');

    // A new probe lands on a window that its key reads again unchanged.
    for (int i = 0; i < 50; ++i) {
        int64_t fresh = -1, fresh_sum = 0;
        ASSERT_EQ(VLIBCChecksumSample("/tmp/ten", &fresh, &fresh_sum, &size), 0);
        int64_t again = size + fresh, again_sum = 0;
        ASSERT_EQ(VLIBCChecksumSample("/tmp/ten", &again, &again_sum, &size), 0);
        EXPECT_EQ(again, fresh);
        EXPECT_EQ(again_sum, fresh_sum);
    }
}

}  // namespace
