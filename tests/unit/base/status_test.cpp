#include "updater/base/status.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <regex>
#include <string>

#include "lib/error_log_set.h"
#include "lib/error_state.h"
#include "tests/sandbox/in_sandbox_main.h"
#include "tests/unit/hostile_plants.h"
#include "tests/unit/test_files.h"

namespace {

constexpr char kProgress[] = "/tmp/update.progress";
constexpr char kLog[] = "/var/log/velkupdate.log";

class Status : public testing::Test {
  protected:
    void SetUp() override {
        unlink(kProgress);
        unlink(kLog);
        unlink("/tmp/update.message");
    }
};

TEST_F(Status, ProgressRecordIsCappedAndNegativeValuesStay) {
    UPDTProgressSet('P', 150);
    EXPECT_EQ(testfiles::Read(kProgress), "P:100:      ");
    UPDTProgressSet('A', -21);
    EXPECT_EQ(testfiles::Read(kProgress), "A:-21:      ");
}

// The record is written over the old one from the first byte; the tail of a
// longer earlier record stays behind the six blanks.
TEST_F(Status, ShorterRecordLeavesTheTailOfALongerOne) {
    UPDTProgressSet('C', 100);
    struct stat first, second;
    ASSERT_EQ(stat(kProgress, &first), 0);
    UPDTProgressSet('R', 0);
    EXPECT_EQ(testfiles::Read(kProgress), "R:0:        ");
    // The record is written in place: readers keep the file they locked.
    ASSERT_EQ(stat(kProgress, &second), 0);
    EXPECT_EQ(first.st_ino, second.st_ino);
    EXPECT_EQ(second.st_mode & 07777, 0644u);
}

// A reader that keeps the lock keeps the file it locked, but never a record
// from the progress: the record goes into a new file that replaces it, and
// the log says so once.
TEST_F(Status, LockedProgressFileIsReplacedWholeWithTheRecord) {
    testfiles::Write(kProgress, "C:70:      ");
    int reader = open(kProgress, O_RDONLY);
    ASSERT_EQ(flock(reader, LOCK_EX), 0);
    EXPECT_EQ(UPDTStatusFileWrite(kProgress, "x", UPDT_LOCK_ONCE), -2);
    EXPECT_EQ(testfiles::Read(kProgress), "C:70:      ");
    UPDTProgressSet('R', 0);
    EXPECT_EQ(testfiles::Read(kProgress), "R:0:      ");
    UPDTProgressSet('R', -26);
    EXPECT_EQ(testfiles::Read(kProgress), "R:-26:      ");
    // The reader still holds the old file, locked: the next record goes in place.
    int held = open(kProgress, O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    UPDTProgressSet('C', 5);
    EXPECT_EQ(testfiles::Read(kProgress), "C:5:      ");
    close(held);
    close(reader);
    int told = 0;
    for (const auto& line : sandbox::TestSyslog().Lines()) {
        told += line.normal ==
                "updater: /tmp/update.progress is locked by another process: its "
                "records replace it whole";
    }
    EXPECT_EQ(told, 1);
}

// Only a trusted file of root is written in place. Whatever else another user
// can leave at the name (their file, a link, a hard link, a FIFO whose pipe
// they fill, a folder) is replaced by a new file of root holding the record,
// and nothing is written through it. Each write is bounded: a write that
// blocked would end the child.
TEST_F(Status, StatusFilesAreNeverWrittenThroughWhatAnotherUserLeft) {
    struct File {
        const char* path;
        int (*write)();
        int result;
        const char* content;
    };
    const File files[] = {
        {kProgress,
         [] {
             UPDTProgressSet('A', 10);
             return 0;
         },
         0, "A:10:      "},
        {"/tmp/update.message", [] { return UPDTMessageSet("extramsg", "mine"); }, 1,
         "extramsg=\"mine\"\n"},
    };
    for (const File& file : files) {
        for (const hostile::Case& c : hostile::AllPlants()) {
            hostile::PlantAt(c.plant, file.path, "P:100:      can_continue=yes\n");
            // A FIFO with a full pipe: the user holds both ends open.
            int fifo = -1;
            if (c.plant == hostile::Plant::kFifo) {
                fifo = open(file.path, O_RDWR | O_NONBLOCK);
                while (write(fifo, "x", 1) == 1) {
                }
            }
            EXPECT_EQ(testfiles::InChild([&] {
                          alarm(10);
                          return file.write();
                      }),
                      file.result)
                << file.path << ": " << c.what;
            if (fifo >= 0) close(fifo);
            EXPECT_TRUE(hostile::IsNewFileOfRoot(file.path)) << file.path << ": " << c.what;
            EXPECT_EQ(hostile::ReadIfFile(file.path), file.content) << file.path << ": " << c.what;
            EXPECT_TRUE(hostile::NothingReachedThroughThePlant(file.path))
                << file.path << ": " << c.what;
            hostile::Clear(file.path);
        }
    }
}

TEST_F(Status, StatusFileThatCannotBeCreated) {
    EXPECT_EQ(UPDTStatusFileWrite("/tmp/no-such-dir/progress", "x", UPDT_LOCK_RETRY), -1);
}

TEST_F(Status, UpdateLogLinesHaveTimeTabMessage) {
    UPDTLog("Start of the update...");
    UPDTLog(nullptr);
    std::string long_message(10000, 'x');
    UPDTLog(long_message.c_str());
    std::string text = testfiles::Read(kLog);
    std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\tStart of the update\.\.\.\n)"
                    R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\tx{10000}\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text.substr(0, 80);
}

TEST_F(Status, UpdateLogLineWithoutAConvertibleTimeStartsWithTheTab) {
    EXPECT_EQ(FormatUpdateLogLine(LLONG_MAX, "message"), "\tmessage");
}

TEST_F(Status, MessageFileHoldsQuotedValues) {
    EXPECT_EQ(UPDTMessageSet("extramsg", "Please upgrade to KOS 2.1 first."), 1);
    EXPECT_EQ(UPDTMessageSet("extramsg", "Please upgrade to KOS 4.3 first."), 1);
    EXPECT_EQ(testfiles::Read("/tmp/update.message"),
              "extramsg=\"Please upgrade to KOS 4.3 first.\"\n");
}

TEST_F(Status, ErrorLogSetReportsItsFailures) {
    EXPECT_EQ(VLIBCErrorLogSet(nullptr, "x"), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(VLIBCErrorLogSet("/tmp", "x"), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_OPEN);
    EXPECT_STREQ(VLIBCErrGetFile(), "error_log_set");
    EXPECT_EQ(VLIBCErrorLogSet("/tmp/appended", "one"), 0);
    EXPECT_EQ(VLIBCErrorLogSet("/tmp/appended", "two"), 0);
    EXPECT_EQ(testfiles::Read("/tmp/appended"), "one\ntwo\n");
}

}  // namespace
