/*
 * Tests the updater's status outputs: the progress record, the general status-file writer, the
 * timestamped update log, the key=value message file and the library's error-log appender. The
 * progress record is a letter, the value, and six blanks. The status writers refuse a locked file
 * and a symlink. The error-log appender sets an error state on each failure. SetUp removes the
 * progress, log and message files, so each test starts without them.
 */
#include "updater/status.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <climits>
#include <regex>
#include <string>

#include "lib/error_log_set.h"
#include "lib/error_state.h"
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
    EXPECT_EQ(UPDTProgressSet('P', 150), 0);
    // 150 is capped to 100, while -21 below is kept as written.
    EXPECT_EQ(testfiles::Read(kProgress), "P:100:      ");
    EXPECT_EQ(UPDTProgressSet('A', -21), 0);
    EXPECT_EQ(testfiles::Read(kProgress), "A:-21:      ");
}

// The record is written over the old one from the first byte; the tail of a
// longer earlier record stays behind the six blanks.
TEST_F(Status, ShorterRecordLeavesTheTailOfALongerOne) {
    UPDTProgressSet('C', 100);
    UPDTProgressSet('R', 0);
    // "C:100:" plus six blanks is 12 bytes, and "R:0:" plus six blanks is 10 bytes written from
    // the start. The old record's last two blanks remain, giving eight blanks in all.
    EXPECT_EQ(testfiles::Read(kProgress), "R:0:        ");
}

TEST_F(Status, LockedProgressFileIsLeftUnchanged) {
    testfiles::Write(kProgress, "C:70:      ");
    int reader = open(kProgress, O_RDONLY);
    // While another descriptor holds an exclusive flock, both writers return -2 without writing;
    // once it is closed, the same call succeeds.
    ASSERT_EQ(flock(reader, LOCK_EX), 0);
    EXPECT_EQ(UPDTProgressSet('R', 0), -2);
    EXPECT_EQ(UPDTStatusFileWrite(kProgress, "x", false), -2);
    EXPECT_EQ(testfiles::Read(kProgress), "C:70:      ");
    close(reader);
    EXPECT_EQ(UPDTProgressSet('R', 0), 0);
}

TEST_F(Status, ProgressFileIsNeverReachedThroughALink) {
    testfiles::Write("/tmp/victim", "precious");
    ASSERT_EQ(symlink("/tmp/victim", kProgress), 0);
    // A symlink at the progress path makes the write return -1, and the link's target keeps its
    // content.
    EXPECT_EQ(UPDTProgressSet('A', 10), -1);
    EXPECT_EQ(testfiles::Read("/tmp/victim"), "precious");
}

TEST_F(Status, StatusFileThatCannotBeCreated) {
    // -1 when the file cannot be opened because its folder does not exist.
    EXPECT_EQ(UPDTStatusFileWrite("/tmp/no-such-dir/progress", "x", true), -1);
}

TEST_F(Status, UpdateLogLinesHaveTimeTabMessage) {
    UPDTLog("Start of the update...");
    // A null message adds no line, and the 10000-character message is written whole: the regex
    // allows exactly two full lines.
    UPDTLog(nullptr);
    std::string long_message(10000, 'x');
    UPDTLog(long_message.c_str());
    std::string text = testfiles::Read(kLog);
    std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\tStart of the update\.\.\.\n)"
                    R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\tx{10000}\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text.substr(0, 80);
}

TEST_F(Status, UpdateLogLineWithoutAConvertibleTimeStartsWithTheTab) {
    // A time that cannot be converted to a date leaves the time part empty, so the line starts
    // with the tab.
    EXPECT_EQ(FormatUpdateLogLine(LLONG_MAX, "message"), "\tmessage");
}

TEST_F(Status, MessageFileHoldsQuotedValues) {
    // Returns 1 on success; a second value for the same key replaces the first, leaving one line.
    EXPECT_EQ(UPDTMessageSet("extramsg", "Please upgrade to KOS 2.1 first."), 1);
    EXPECT_EQ(UPDTMessageSet("extramsg", "Please upgrade to KOS 4.3 first."), 1);
    EXPECT_EQ(testfiles::Read("/tmp/update.message"),
              "extramsg=\"Please upgrade to KOS 4.3 first.\"\n");
}

TEST_F(Status, ErrorLogSetReportsItsFailures) {
    // Each failure sets the library error state: bad parameter for a null path, and an open error
    // naming error_log_set for a directory. Successful calls append one line each.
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
