// Mounting the system partition at /tmpRoot.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "lib/storage/fs_info.h"
#include "tests/case_name.h"
#include "tests/sandbox/in_sandbox_main.h"
#include "tests/unit/test_files.h"
#include "updater/base/shell.h"
#include "updater/checks/checks.h"

namespace {

using sandbox::TestSyslog;

// How many mounts /proc/mounts lists at /tmpRoot.
int MountsAtRoot() {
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
        // MNT_DETACH is repeated until it fails, so every stacked mount goes before the folder is
        // removed.
        while (umount2(kRootMountPoint, MNT_DETACH) == 0) {
        }
        std::filesystem::remove_all(kRootMountPoint);
    }
};

// The second call with the same device finds it mounted, logs it and mounts nothing more, so the
// count stays 1.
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

// A different device is stacked over the first, giving two entries in /proc/mounts.
TEST_F(RootMount, AnotherDeviceIsMountedOnTop) {
    ASSERT_EQ(UPDTRootMount("/dev/sdv4"), 0);
    ASSERT_EQ(UPDTRootMount("/dev/sdv5"), 0);
    EXPECT_EQ(MountsAtRoot(), 2);
    EXPECT_FALSE(TestSyslog().Contains("already mounted")) << TestSyslog().Dump();
    // What is seen at the folder now is the second device's file system.
    testfiles::Write("/tmpRoot/marker", "on sdv5");
    // Unmounting the top mount shows the first device again, where the marker was never written.
    umount2(kRootMountPoint, 0);
    EXPECT_FALSE(testfiles::Exists("/tmpRoot/marker"));
}

// A failing mount returns the command's positive exit status, logs the device and folder, and
// leaves no mount behind.
TEST_F(RootMount, FailedMountGivesTheCommandsStatus) {
    int status = UPDTRootMount("/dev/no-such-device");
    EXPECT_NE(status, 0);
    EXPECT_GT(status, 0);
    EXPECT_TRUE(TestSyslog().Has(
        "updater: mount root partition failed. devPath=/dev/no-such-device, path=/tmpRoot"))
        << TestSyslog().Dump();
    EXPECT_EQ(MountsAtRoot(), 0);
}

// A plain file at /tmpRoot makes mkdir fail, so its status 1 comes back before any mount is tried.
TEST_F(RootMount, FolderThatCannotBeMadeIsLogged) {
    testfiles::Write(kRootMountPoint, "a file in the way");
    EXPECT_EQ(UPDTRootMount("/dev/sdv4"), 1);  // mkdir's exit status
    EXPECT_TRUE(TestSyslog().Has("updater: fail to make directory :/tmpRoot"))
        << TestSyslog().Dump();
    EXPECT_EQ(MountsAtRoot(), 0);
    unlink(kRootMountPoint);
}

// The owner of /tmpRoot: what is mounted there when it goes, by how it was made
// and whether it mounted the system partition (/dev/sda1 on a model without
// RAID support) or found the test's own file system there.
struct OwnerCase {
    const char* name;
    // How the owner unmounts when it goes out of scope.
    MountedSystemPartition::Release release;
    bool mount;  // Mount() is called; else a tmpfs of the test stands there
    int mounts_after;
};

void PrintTo(const OwnerCase& c, std::ostream* os) {
    *os << c.name;
}

class SystemPartitionOwner : public RootMount, public testing::WithParamInterface<OwnerCase> {};

TEST_P(SystemPartitionOwner, UnmountsAsItWasMadeTo) {
    const OwnerCase& c = GetParam();
    if (!c.mount) {
        mkdir(kRootMountPoint, 0755);
        ASSERT_EQ(mount("tmpfs", kRootMountPoint, "tmpfs", 0, "size=1m"), 0);
    }
    {
        // The owner's destructor at the end of this block applies its release mode.
        MountedSystemPartition root(c.release);
        if (c.mount) {
            ASSERT_TRUE(root.Mount()) << TestSyslog().Dump();
            FS_INFO info{};
            ASSERT_EQ(FSInfoGet(kRootMountPoint, &info), 1);
            EXPECT_STREQ(info.device, "/dev/sda1");
        }
        EXPECT_EQ(MountsAtRoot(), 1);
    }
    EXPECT_EQ(MountsAtRoot(), c.mounts_after);
}

using Release = MountedSystemPartition::Release;

// kAfterMount unmounts only what its own Mount() mounted, leaving the test's tmpfs; kOnEveryExit
// unmounts whatever stands at /tmpRoot.
INSTANTIATE_TEST_SUITE_P(Cases, SystemPartitionOwner,
                         testing::Values(OwnerCase{.name = "MountedThenUnmounted",
                                                   .release = Release::kAfterMount,
                                                   .mount = true,
                                                   .mounts_after = 0},
                                         OwnerCase{.name = "NeverMountedLeavesItAlone",
                                                   .release = Release::kAfterMount,
                                                   .mount = false,
                                                   .mounts_after = 1},
                                         OwnerCase{.name = "OnEveryExitUnmountsWhatIsThere",
                                                   .release = Release::kOnEveryExit,
                                                   .mount = false,
                                                   .mounts_after = 0}),
                         CaseName());

}  // namespace
