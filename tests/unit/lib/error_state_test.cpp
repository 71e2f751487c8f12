/*
 * Checks the thread-local error record that library calls fill with a code, a source name and a
 * line. A new thread starts with zeros and a null file shown as "(null)", a later success leaves
 * the last failure in place, and a set in one thread leaves another thread's record untouched.
 */
#include "lib/error_state.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/files/kv_file.h"
#include "tests/unit/test_files.h"

namespace {

TEST(ErrorState, StartsEmptyInEveryThread) {
    std::thread([] {
        EXPECT_EQ(VLIBCErrGet(), 0);
        EXPECT_EQ(VLIBCErrGetFile(), nullptr);
        EXPECT_EQ(VLIBCErrGetLine(), 0);
        EXPECT_STREQ(VLIBCErrGetFileText(), "(null)");
    }).join();
}

TEST(ErrorState, KeepsTheLastFailureAcrossLaterSuccess) {
    char buf[16];
    ASSERT_EQ(VLIBCFileGetKeyValue("/tmp/missing.conf", "a", buf, sizeof(buf), 0), -1);
    // Saved here so the later successful call can be shown to leave it unchanged.
    int line = VLIBCErrGetLine();
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
    EXPECT_STREQ(VLIBCErrGetFile(), "file_get_key_value");
    EXPECT_GT(line, 0);

    testfiles::Write("/tmp/present.conf", "a=1\n");
    ASSERT_EQ(VLIBCFileGetKeyValue("/tmp/present.conf", "a", buf, sizeof(buf), 0), 2);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
    EXPECT_EQ(VLIBCErrGetLine(), line);
}

TEST(ErrorState, IsPerThread) {
    VLIBCErrSet(0x0200, "here", 7);
    std::thread([] { VLIBCErrSet(0x0D00, "there", 9); }).join();
    EXPECT_EQ(VLIBCErrGet(), 0x0200);
    EXPECT_STREQ(VLIBCErrGetFile(), "here");
}

}  // namespace
