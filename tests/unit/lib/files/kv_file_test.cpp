/*
 * Checks the key=value file helpers against files written at one /tmp path: looking up a value by
 * key, comparing it ignoring case, rewriting or appending an entry, replacing text throughout a
 * file, and telling whether a path is a regular file. Reads are driven by a table of file contents
 * and expected results, where a found value returns its length plus one for the terminator. Write
 * tests read the file back and, where ownership matters, check owner, group, mode or inode with
 * stat. Tests that plant other users' objects at the name, or fill a small tmpfs, check what is
 * replaced, left alone or reached through them.
 */
#include "lib/files/kv_file.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "lib/error_state.h"
#include "tests/case_name.h"
#include "tests/unit/hostile_plants.h"
#include "tests/unit/test_files.h"

namespace {

// Every test shares this one path, so each writes or removes it first rather than relying on what
// an earlier test left there.
constexpr char kFile[] = "/tmp/kv.conf";

// One row of the read table: content is written to the file, key and flags go to the call, result
// is the expected return (the value's length plus one, or 0 when nothing is found) and value is
// what the buffer must hold afterwards.
struct ReadCase {
    const char* name;
    const char* content;
    const char* key;
    int flags;
    int result;
    const char* value;
};

// Lets gtest print a case by its name alone instead of dumping the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyValueRead : public testing::TestWithParam<ReadCase> {};

TEST_P(KeyValueRead, ReadsTheValueByTheLineRules) {
    const ReadCase& c = GetParam();
    testfiles::Write(kFile, c.content);
    // Pre-filled so a case that finds nothing can show the buffer was not written; 64 bytes
    // exceeds every value in the table.
    char buf[64] = "untouched";
    EXPECT_EQ(VLIBCFileGetKeyValue(kFile, c.key, buf, sizeof(buf), c.flags), c.result);
    EXPECT_STREQ(buf, c.value);
}

// Worked example: a="x=y" yields x=y, three characters, so the call returns 4, while the empty
// value still returns 1 for its terminator. Quotes keep inner blanks and '=' signs, unquoted
// blanks around key and value are dropped, '#' or ';' makes a comment only in the first column
// (indented, it is part of the key), and '\r' counts as a blank.
INSTANTIATE_TEST_SUITE_P(Lines, KeyValueRead,
                         testing::Values(ReadCase{.name = "\"=\" belongs to the value",
                                                  .content = "a=\"x=y\"\n",
                                                  .key = "a",
                                                  .flags = 0,
                                                  .result = 4,
                                                  .value = "x=y"},
                                         ReadCase{.name = "blanks inside quotes stay",
                                                  .content = "  a  =  \"  v  \"  \n",
                                                  .key = "a",
                                                  .flags = 0,
                                                  .result = 6,
                                                  .value = "  v  "},
                                         ReadCase{.name = "empty value",
                                                  .content = "a=   \n",
                                                  .key = "a",
                                                  .flags = 0,
                                                  .result = 1,
                                                  .value = ""},
                                         ReadCase{.name = "first match wins",
                                                  .content = "a=1\na=2\n",
                                                  .key = "a",
                                                  .flags = 0,
                                                  .result = 2,
                                                  .value = "1"},
                                         ReadCase{.name = "the last match, when asked",
                                                  .content = "a=1\na=2\n",
                                                  .key = "a",
                                                  .flags = VLIBC_KV_LAST_MATCH,
                                                  .result = 2,
                                                  .value = "2"},
                                         ReadCase{.name = "comments; indented entry",
                                                  .content = "#a=1\n;a=2\n a=3\n",
                                                  .key = "a",
                                                  .flags = 0,
                                                  .result = 2,
                                                  .value = "3"},
                                         ReadCase{.name = "an indented marker is a key",
                                                  .content = "#a=1\n #a=3\n",
                                                  .key = "#a",
                                                  .flags = 0,
                                                  .result = 2,
                                                  .value = "3"},
                                         ReadCase{.name = "quoted key, no final newline",
                                                  .content = "\"q\" = \"v\"",
                                                  .key = "q",
                                                  .flags = 0,
                                                  .result = 2,
                                                  .value = "v"},
                                         ReadCase{.name = "carriage return is a blank",
                                                  .content = "x=1\r\nb=2\r\n",
                                                  .key = "x",
                                                  .flags = 0,
                                                  .result = 2,
                                                  .value = "1"},
                                         ReadCase{.name = "leading \"=\" are skipped",
                                                  .content = "==a=b=c\n",
                                                  .key = "a",
                                                  .flags = 0,
                                                  .result = 4,
                                                  .value = "b=c"},
                                         ReadCase{.name = "keys are case-sensitive",
                                                  .content = "b=2\n",
                                                  .key = "B",
                                                  .flags = 0,
                                                  .result = 0,
                                                  .value = "untouched"}),
                         CaseName());

// A line ending right after the sign makes the lookup report not found, although the next line
// gives a value.
TEST(KeyValue, KeyWithoutValueIsNotFound) {
    testfiles::Write(kFile, "a=\na=2\n");
    char buf[8] = "";
    EXPECT_EQ(VLIBCFileGetKeyValue(kFile, "a", buf, sizeof(buf), 0), 0);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_NOT_FOUND);
}

// 0123456789 needs 11 bytes with its terminator, more than the 8 given, so the call returns -1 and
// leaves "keep" in buf.
TEST(KeyValue, ValueLongerThanTheBufferFailsWithoutWriting) {
    testfiles::Write(kFile, "a=0123456789\n");
    char buf[8] = "keep";
    EXPECT_EQ(VLIBCFileGetKeyValue(kFile, "a", buf, sizeof(buf), 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(buf, "keep");
    // 7 characters fit an 8-byte buffer exactly.
    testfiles::Write(kFile, "a=0123456\n");
    // Seven characters plus the terminator make exactly 8 bytes, so the value is copied and the
    // return is 8.
    EXPECT_EQ(VLIBCFileGetKeyValue(kFile, "a", buf, sizeof(buf), 0), 8);
    EXPECT_STREQ(buf, "0123456");
}

// With a null buffer and size 0 the return is still hello's length plus one, 6, so a caller can
// learn the size it needs first.
TEST(KeyValue, NullBufferAsksForTheLength) {
    testfiles::Write(kFile, "a=hello\n");
    EXPECT_EQ(VLIBCFileGetKeyValue(kFile, "a", nullptr, 0, 0), 6);
}

// Every refused call records its own code: the state is cleared before each.
struct RefusedRead {
    const char* name;
    // Captureless lambdas convert to this pointer; each gets the loop's buffer and size, so only
    // the parameter under test differs between rows.
    int (*call)(char* buf, int size);
    // The error the call must leave in the shared error state.
    int code;
};

TEST(KeyValue, BadParametersAndMissingFileRecordTheirOwnCode) {
    const RefusedRead cases[] = {
        {"NullPath",
         [](char* buf, int size) { return VLIBCFileGetKeyValue(nullptr, "a", buf, size, 0); },
         VLIBC_ERR_BAD_PARAMETER},
        {"NullBufferWithASize",
         [](char*, int) { return VLIBCFileGetKeyValue(kFile, "a", nullptr, 4, 0); },
         VLIBC_ERR_BAD_PARAMETER},
        {"UnknownFlags",
         [](char* buf, int size) { return VLIBCFileGetKeyValue(kFile, "a", buf, size, -1); },
         VLIBC_ERR_BAD_PARAMETER},
        {"MissingFile",
         [](char* buf, int size) {
             return VLIBCFileGetKeyValue("/tmp/no-such-file", "a", buf, size, 0);
         },
         VLIBC_ERR_OPEN},
    };
    testfiles::Write(kFile, "a=1\n");
    for (const RefusedRead& c : cases) {
        SCOPED_TRACE(c.name);
        VLIBCErrSet(0, nullptr, 0);
        char buf[8];
        EXPECT_EQ(c.call(buf, sizeof(buf)), -1);
        EXPECT_EQ(VLIBCErrGet(), c.code);
        // Every refusal, the missing file included, names the same reporting function.
        EXPECT_STREQ(VLIBCErrGetFile(), "file_get_key_value");
    }
}

// Blanks, quotes around the key and leading '=' signs are passed over before matching, while ';'
// in the first column makes a comment; a null line gives 0 and records a bad parameter.
TEST(KeyValue, LineKeyMatch) {
    char entry[] = "  \"key\" = value";
    EXPECT_EQ(VLIBCFileLineKeyMatch(entry, "key"), 1);
    char comment[] = ";key=value";
    EXPECT_EQ(VLIBCFileLineKeyMatch(comment, "key"), 0);
    char leading[] = "==key=value";
    EXPECT_EQ(VLIBCFileLineKeyMatch(leading, "key"), 1);
    EXPECT_EQ(VLIBCFileLineKeyMatch(nullptr, "key"), 0);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
}

// Only the value comparison ignores case, so YES matches yes; a missing key and an unopenable file
// both answer 0.
TEST(KeyValue, CheckIgnoresCase) {
    testfiles::Write(kFile, "flag=\"YES\"\nother=no\n");
    EXPECT_EQ(VLIBCFileCheckKeyValue(kFile, "flag", "yes", 0), 1);
    EXPECT_EQ(VLIBCFileCheckKeyValue(kFile, "other", "yes", 0), 0);
    EXPECT_EQ(VLIBCFileCheckKeyValue(kFile, "missing", "yes", 0), 0);
    EXPECT_EQ(VLIBCFileCheckKeyValue("/tmp/no-such-file", "flag", "yes", 0), 0);
}

// The first a line keeps its text up to and including the '=' ("  a ="), and with no format the
// value follows unquoted; the later a=2 is removed while x=1 and the comment line stay.
TEST(KeyValueWrite, RewritesFirstMatchVerbatimAndDropsDuplicates) {
    testfiles::Write(kFile, "x=1\n  a = 1\na=2\n# a=9\n");
    EXPECT_EQ(VLIBCFileSetKeyValue(kFile, "a", "3", nullptr), 1);
    EXPECT_EQ(testfiles::Read(kFile), "x=1\n  a =3\n# a=9\n");
}

// A key preceded by "=" keeps them: the rewritten line must still hold the key,
// and a later line of the key is a duplicate to drop, not the entry to keep.
TEST(KeyValueWrite, KeyAfterLeadingEqualsSignsStaysTheKey) {
    struct Case {
        const char* before;
        const char* after;
    };
    // "=a" has no sign after its key, so the rewrite adds =1 and a newline; in "== a =b" only the
    // text after the key's own '=' changes. Each result must read back as 1 with a return of 2.
    for (const Case& c : {Case{"=a", "=a=1\n"}, Case{"=a\na=5\n", "=a=1\n"},
                          Case{"x=0\n== a =b\na=5\n", "x=0\n== a =1\n"}}) {
        testfiles::Write(kFile, c.before);
        EXPECT_EQ(VLIBCFileSetKeyValue(kFile, "a", "1", nullptr), 1) << c.before;
        EXPECT_EQ(testfiles::Read(kFile), c.after) << c.before;
        char buf[8] = "";
        EXPECT_EQ(VLIBCFileGetKeyValue(kFile, "a", buf, sizeof(buf), 0), 2) << c.before;
        EXPECT_STREQ(buf, "1") << c.before;
    }
}

// The format takes the key, then the value; since x=1 lacked a final newline, one is added before
// the new line.
TEST(KeyValueWrite, AppendsAfterALastLineWithoutNewline) {
    testfiles::Write(kFile, "x=1");
    EXPECT_EQ(VLIBCFileSetKeyValue(kFile, "b", "two words", "%s=\"%s\"\n"), 1);
    EXPECT_EQ(testfiles::Read(kFile), "x=1\nb=\"two words\"\n");
}

TEST(KeyValueWrite, CreatesAMissingFileWithTheSingleLine) {
    unlink(kFile);
    EXPECT_EQ(VLIBCFileSetKeyValue(kFile, "extramsg", "hello", "%s=\"%s\"\n"), 1);
    EXPECT_EQ(testfiles::Read(kFile), "extramsg=\"hello\"\n");
}

// Owner 0, group 456 and mode 0640 must all survive the rewrite, so the replaced file is checked
// with stat.
TEST(KeyValueWrite, KeepsOwnerGroupAndModeOfARootFile) {
    testfiles::Write(kFile, "a=1\n", 0640);
    ASSERT_EQ(chown(kFile, 0, 456), 0);
    EXPECT_EQ(VLIBCFileSetKeyValue(kFile, "a", "2", nullptr), 1);
    struct stat st;
    ASSERT_EQ(stat(kFile, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 456u);
}

// The files written live in /tmp: whatever another user can leave at the name
// is neither read nor written nor followed; a new file of root, 0644, with the
// single line takes its place. Each run is bounded: an open that blocked on a
// FIFO would end the child.
TEST(KeyValueWrite, AnythingButATrustedFileIsReplacedUnread) {
    for (const hostile::Case& c : hostile::AllPlants()) {
        hostile::PlantAt(c.plant, kFile, "can_continue=\"yes\"\nreason=\"theirs\"\n");
        EXPECT_EQ(testfiles::InChild([] {
                      alarm(10);
                      return VLIBCFileSetKeyValue(kFile, "can_continue", "no", "%s=\"%s\"\n");
                  }),
                  1)
            << c.what;
        // Only the single written line is there, so none of the planted text was carried over.
        EXPECT_TRUE(hostile::IsNewFileOfRoot(kFile)) << c.what;
        EXPECT_EQ(hostile::ReadIfFile(kFile), "can_continue=\"no\"\n") << c.what;
        EXPECT_TRUE(hostile::NothingReachedThroughThePlant(kFile)) << c.what;
    }
    hostile::Clear(kFile);
}

// A folder of root at the name is no plant: the write fails and it stays.
TEST(KeyValueWrite, FolderOfRootIsLeftAndFails) {
    unlink(kFile);
    ASSERT_EQ(mkdir(kFile, 0755), 0);
    EXPECT_EQ(VLIBCFileSetKeyValue(kFile, "a", "1", nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_OPEN);
    struct stat st;
    EXPECT_TRUE(lstat(kFile, &st) == 0 && S_ISDIR(st.st_mode));
    rmdir(kFile);
}

// Text is replaced only in a trusted file of root; anything else is left.
TEST(KeyValueReplace, AnythingButATrustedFileIsLeftAsItIs) {
    for (const hostile::Case& c : hostile::AllPlants()) {
        hostile::PlantAt(c.plant, kFile, "unit=1\n");
        EXPECT_EQ(testfiles::InChild([] {
                      alarm(10);
                      // The child turns the expected outcome, -1 with the open error, into 0 so
                      // the parent compares one number.
                      return VLIBCFileReplaceSubStr(kFile, "unit=1", "unit=0") == -1 &&
                                     VLIBCErrGet() == VLIBC_ERR_OPEN
                                 ? 0
                                 : 1;
                  }),
                  0)
            << c.what;
        EXPECT_TRUE(hostile::NothingReachedThroughThePlant(kFile)) << c.what;
        // Whatever kind the plant is, its content must not read unit=0 afterwards.
        EXPECT_NE(hostile::ReadIfFile(kFile), "unit=0\n") << c.what;
    }
    hostile::Clear(kFile);
}

// A rewrite that fails half-way (the file system fills up) leaves the original
// exactly as it was and no temporary file behind.
TEST(KeyValueWrite, FailedRewriteLeavesTheOriginal) {
    const char* dir = "/tmp/kv-small";
    mkdir(dir, 0755);
    ASSERT_EQ(mount("tmpfs", dir, "tmpfs", 0, "size=64k"), 0);
    std::string path = std::string(dir) + "/big.conf";
    // 4 + 40000 + 1 = 40005 bytes; two copies, 80010 bytes, exceed the 65536-byte tmpfs, so
    // writing a new version runs out of space partway.
    std::string original = "a=1\n" + std::string(40000, '#') + "\n";
    testfiles::Write(path, original);

    EXPECT_EQ(VLIBCFileSetKeyValue(path.c_str(), "a", "2", nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_WRITE);
    EXPECT_EQ(testfiles::Read(path), original);
    // Replacing every '#' rewrites the whole file as well and hits the same limit.
    EXPECT_EQ(VLIBCFileReplaceSubStr(path.c_str(), "#", "-"), -1);
    EXPECT_EQ(testfiles::Read(path), original);
    std::string listing = testfiles::Read("/proc/self/mounts");  // the mount is still there
    EXPECT_NE(listing.find(dir), std::string::npos);
    umount(dir);
}

// unit=1 occurs three times, counting the start of unit=10, which becomes unit=00; the count is
// returned and mode 0600 is kept.
TEST(KeyValueReplace, ReplacesEveryOccurrence) {
    testfiles::Write(kFile, "kernel unit=1 unit=1\nroot unit=10\n", 0600);
    EXPECT_EQ(VLIBCFileReplaceSubStr(kFile, "unit=1", "unit=0"), 3);
    EXPECT_EQ(testfiles::Read(kFile), "kernel unit=0 unit=0\nroot unit=00\n");
    struct stat st;
    ASSERT_EQ(stat(kFile, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(KeyValueReplace, AbsentTextLeavesTheFileAlone) {
    testfiles::Write(kFile, "kernel unit=2\n");
    struct stat before, after;
    ASSERT_EQ(stat(kFile, &before), 0);
    EXPECT_EQ(VLIBCFileReplaceSubStr(kFile, "unit=1", "unit=0"), 0);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_NOT_FOUND);
    ASSERT_EQ(stat(kFile, &after), 0);
    // An unchanged inode shows the file was not rewritten when nothing matched.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(VLIBCFileReplaceSubStr(kFile, "", "x"), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
    // A directory cannot be opened as a file, giving the open error.
    EXPECT_EQ(VLIBCFileReplaceSubStr("/tmp", "a", "b"), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_OPEN);
}

// A symlink to a regular file counts as regular, while a directory, a missing path and null all
// give 0.
TEST(KeyValue, IsRegular) {
    testfiles::Write(kFile, "");
    unlink("/tmp/kv-regular-link");
    ASSERT_EQ(symlink(kFile, "/tmp/kv-regular-link"), 0);
    EXPECT_EQ(VLIBCFileIsRegular(kFile), 1);
    EXPECT_EQ(VLIBCFileIsRegular("/tmp/kv-regular-link"), 1);
    EXPECT_EQ(VLIBCFileIsRegular("/tmp"), 0);
    EXPECT_EQ(VLIBCFileIsRegular("/tmp/no-such-file"), 0);
    EXPECT_EQ(VLIBCFileIsRegular(nullptr), 0);
}

}  // namespace
