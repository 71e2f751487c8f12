// Mounting the system partition at /tmpRoot.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "lib/storage/fs_info.h"
#include "tests/sandbox/in_sandbox_main.h"
#include "tests/unit/test_files.h"
#include "updater/shell.h"

namespace {

using sandbox::TestSyslog;

// How many mounts /proc/mounts lists at /tmpRoot.
int MountsAtRoot() {
    // Each mounts line is device, directory, then the rest, which getline discards so the next
    // read starts on the next line.
    std::istringstream table(testfiles::Read("/proc/mounts"));
    std::string device, dir, rest;
    int count = 0;
    while (table >> device >> dir && std::getline(table, rest)) count += dir == kRootMountPoint;
    return count;
}

class RootMount : public testing::Test {
  protected:
    void SetUp() override {
        Clear();
        TestSyslog().Clear();
    }
    void TearDown() override { Clear(); }

    static void Clear() {
        // Detaches one layer per call until umount2 fails, so stacked mounts are all gone before
        // the folder is removed.
        while (umount2(kRootMountPoint, MNT_DETACH) == 0) {
        }
        std::filesystem::remove_all(kRootMountPoint);
    }
};

// A second call with the same device must succeed without stacking a second mount, logging only
// that it is already mounted.
TEST_F(RootMount, MountsOnceAndThenFindsItMounted) {
    ASSERT_EQ(UPDTRootMount("/dev/sdv4"), 0);
    EXPECT_EQ(MountsAtRoot(), 1);
    FS_INFO info{};
    ASSERT_EQ(FSInfoGet(kRootMountPoint, &info), 1);
    EXPECT_STREQ(info.device, "/dev/sdv4");
    EXPECT_FALSE(TestSyslog().Contains("already mounted")) << TestSyslog().Dump();

    EXPECT_EQ(UPDTRootMount("/dev/sdv4"), 0);
    EXPECT_TRUE(TestSyslog().Has("updater: already mounted. dev=/dev/sdv4, path=/tmpRoot"))
        << TestSyslog().Dump();
    EXPECT_EQ(MountsAtRoot(), 1);
}

// A different device is not taken as already mounted: it is stacked over the first, giving two
// entries.
TEST_F(RootMount, AnotherDeviceIsMountedOnTop) {
    ASSERT_EQ(UPDTRootMount("/dev/sdv4"), 0);
    ASSERT_EQ(UPDTRootMount("/dev/sdv5"), 0);
    EXPECT_EQ(MountsAtRoot(), 2);
    EXPECT_FALSE(TestSyslog().Contains("already mounted")) << TestSyslog().Dump();
    // What is seen at the folder now is the second device's file system.
    testfiles::Write("/tmpRoot/marker", "on sdv5");
    // Removing the top layer shows the first device's file system again, where the marker was
    // never written.
    umount2(kRootMountPoint, 0);
    EXPECT_FALSE(testfiles::Exists("/tmpRoot/marker"));
}

TEST_F(RootMount, FailedMountGivesTheCommandsStatus) {
    int status = UPDTRootMount("/dev/no-such-device");
    EXPECT_NE(status, 0);
    // A failure returns the mount command's positive exit status, not a negative code.
    EXPECT_GT(status, 0);
    EXPECT_TRUE(TestSyslog().Has(
        "updater: mount root partition failed. devPath=/dev/no-such-device, path=/tmpRoot"))
        << TestSyslog().Dump();
    EXPECT_EQ(MountsAtRoot(), 0);
}

TEST_F(RootMount, FolderThatCannotBeMadeIsLogged) {
    // A regular file at the mount point makes creating the folder fail, so no mount is tried.
    testfiles::Write(kRootMountPoint, "a file in the way");
    EXPECT_EQ(UPDTRootMount("/dev/sdv4"), 1);  // mkdir's exit status
    EXPECT_TRUE(TestSyslog().Has("updater: fail to make directory :/tmpRoot"))
        << TestSyslog().Dump();
    EXPECT_EQ(MountsAtRoot(), 0);
    unlink(kRootMountPoint);
}

}  // namespace
