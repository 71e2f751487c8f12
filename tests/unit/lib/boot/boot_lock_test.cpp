#include "lib/boot/boot_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/sandbox/in_sandbox_main.h"
#include "tests/unit/test_files.h"

namespace {

using sandbox::TestSyslog;

int SemValue() {
    int id = semget(kBootSemaphoreKey, 1, 0666);
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

int SemWaiters() {
    int id = semget(kBootSemaphoreKey, 1, 0666);
    return id < 0 ? -1 : semctl(id, 0, GETNCNT);
}

char InstallFlag() {
    return testfiles::Read(kInstallFlagPath)[0];
}

bool Mounted(const char* dir) {
    return testfiles::Read("/proc/self/mounts").find(std::string(" ") + dir + " ") !=
           std::string::npos;
}

class BootLock : public testing::Test {
  protected:
    void SetUp() override {
        testfiles::Write(kInstallFlagPath, "0\n");
        TestSyslog().Clear();
    }
};

TEST_F(BootLock, MountTakesAndUnmountReleasesTheLock) {
    ASSERT_EQ(VELKBootPartitionMount(nullptr), 0);
    EXPECT_EQ(SemValue(), 0);
    EXPECT_EQ(InstallFlag(), '1');
    EXPECT_TRUE(Mounted(kBootMountPoint));
    EXPECT_EQ(VELKBootPartitionUmount(nullptr), 0);
    EXPECT_EQ(SemValue(), 1);
    EXPECT_EQ(InstallFlag(), '0');
    EXPECT_FALSE(Mounted(kBootMountPoint));
    // A second unmount releases nothing.
    EXPECT_EQ(VELKBootPartitionUmount(nullptr), 0);
    EXPECT_EQ(SemValue(), 1);
}

TEST_F(BootLock, SecondProcessWaitsUntilTheFirstUnmounts) {
    ASSERT_EQ(VELKBootPartitionMount(kFactoryPartitionDevice), 0);
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    if (child == 0) {
        int ok = VELKBootSemWait();
        char byte = ok ? 'y' : 'n';
        (void)!write(done[1], &byte, 1);
        static_cast<void>(VELKBootSemSignal());
        _exit(0);
    }
    for (int i = 0; i < 500 && SemWaiters() < 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(SemWaiters(), 1);
    fcntl(done[0], F_SETFL, O_NONBLOCK);
    char byte = 0;
    EXPECT_EQ(read(done[0], &byte, 1), -1);  // still waiting
    EXPECT_EQ(VELKBootPartitionUmount(nullptr), 0);
    fcntl(done[0], F_SETFL, 0);
    ASSERT_EQ(read(done[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    waitpid(child, nullptr, 0);
    EXPECT_EQ(SemValue(), 1);
    close(done[0]);
    close(done[1]);
}

// A device held exclusively elsewhere cannot be mounted: EBUSY is not logged.
TEST_F(BootLock, BusyDeviceFailsQuietlyAndLeavesTheLockFree) {
    int holder = open(kBootPartitionDevice, O_RDONLY | O_EXCL);
    ASSERT_GE(holder, 0);
    EXPECT_EQ(VELKBootPartitionMount(nullptr), -1);
    close(holder);
    EXPECT_EQ(SemValue(), 1);
    EXPECT_EQ(InstallFlag(), '0');
    EXPECT_FALSE(TestSyslog().Contains("failed to mount boot device")) << TestSyslog().Dump();
}

TEST_F(BootLock, UnknownFileSystemFailsWithOneLine) {
    EXPECT_EQ(VELKBootPartitionMount("/dev/velkboot9"), -1);
    EXPECT_EQ(SemValue(), 1);
    std::string dump = TestSyslog().Dump();
    EXPECT_TRUE(TestSyslog().Contains("failed to mount boot device /dev/velkboot9 /tmp/bootmnt"))
        << dump;
    EXPECT_EQ(dump.find("failed to mount"), dump.rfind("failed to mount"));
}

// Without the install flag the lock cannot be held, and without the lock
// nothing is mounted: another program may be writing the partition. The
// unmount that follows touches nothing of the lock holder's mount.
TEST_F(BootLock, MissingInstallFlagIsNoMountAndItsUnmountTouchesNothing) {
    mkdir(kBootMountPoint, 0755);
    ASSERT_EQ(mount("holder", kBootMountPoint, "tmpfs", 0, nullptr), 0);  // the holder's mount
    unlink(kInstallFlagPath);
    EXPECT_EQ(VELKBootPartitionMount(nullptr), -1);
    EXPECT_EQ(SemValue(), 1);
    EXPECT_TRUE(
        TestSyslog().Has("boot/boot_lock(): failed to open /proc/sys/kernel/velk_install_flag"))
        << TestSyslog().Dump();
    EXPECT_TRUE(TestSyslog().Contains("not mounting /dev/velkboot2 without the boot lock"));
    EXPECT_EQ(VELKBootPartitionUmount(nullptr), 0);
    EXPECT_EQ(SemValue(), 1);
    EXPECT_TRUE(Mounted(kBootMountPoint));  // still the holder's
    EXPECT_EQ(umount(kBootMountPoint), 0);
    EXPECT_FALSE(testfiles::Exists(kInstallFlagPath));
}

// The set is root's alone. One that others may use (an earlier version made
// it 0666) is closed to them, and what another user added to its value is
// taken back, so that one take holds the lock again.
TEST_F(BootLock, SetIsRootsAloneAndTakenOverWhenOpen) {
    int id = -1;
    ASSERT_EQ(VELKBootSemGet(&id), 1);
    struct semid_ds info {};
    ASSERT_EQ(semctl(id, 0, IPC_STAT, &info), 0);
    EXPECT_EQ(info.sem_perm.mode & 0777, 0600u);

    info.sem_perm.mode = 0666;
    ASSERT_EQ(semctl(id, 0, IPC_SET, &info), 0);
    ASSERT_EQ(semctl(id, 0, SETVAL, 3), 0);
    int again = -1;
    ASSERT_EQ(VELKBootSemGet(&again), 1);
    EXPECT_EQ(again, id);
    ASSERT_EQ(semctl(id, 0, IPC_STAT, &info), 0);
    EXPECT_EQ(info.sem_perm.mode & 0777, 0600u);
    EXPECT_EQ(SemValue(), 1);
    EXPECT_TRUE(
        TestSyslog().Contains("the boot lock 0x09335808 was open to other users (mode "
                              "666): now 600"))
        << TestSyslog().Dump();
    EXPECT_TRUE(TestSyslog().Contains("the boot lock 0x09335808 stood at 3: taking it back to 1"));
}

// A name at the mount point that is not a folder, even a hard link to a file
// of root's, is moved aside in one step; the file it named stays whole.
TEST_F(BootLock, HardLinkAtTheMountPointIsMovedAside) {
    rmdir(kBootMountPoint);
    testfiles::Write("/tmp/update.progress", "R:0:      ");
    ASSERT_EQ(link("/tmp/update.progress", kBootMountPoint), 0);
    ASSERT_EQ(VELKBootPartitionMount(nullptr), 0);
    EXPECT_TRUE(Mounted(kBootMountPoint));
    EXPECT_EQ(VELKBootPartitionUmount(nullptr), 0);
    EXPECT_EQ(testfiles::Read("/tmp/update.progress"), "R:0:      ");
    EXPECT_TRUE(
        TestSyslog().Contains("/tmp/bootmnt is not a folder (mode 100644, 2 links): "
                              "moving it aside"))
        << TestSyslog().Dump();
}

TEST_F(BootLock, SemGetCreatesOnceAndReopens) {
    int first = -1, second = -2;
    EXPECT_EQ(VELKBootSemGet(&first), 1);
    EXPECT_EQ(VELKBootSemGet(&second), 1);
    EXPECT_EQ(first, second);
    EXPECT_EQ(VELKBootSemGet(nullptr), 0);
}

TEST_F(BootLock, GuardUnmountsWhenItGoes) {
    {
        MountedPartition boot(kBootPartitionDevice);
        ASSERT_TRUE(boot.ok());
        EXPECT_EQ(SemValue(), 0);
    }
    EXPECT_EQ(SemValue(), 1);
    EXPECT_FALSE(Mounted(kBootMountPoint));
}

// The verification cycle: release for a pause, take again, and still one
// release in all when the owner goes.
TEST_F(BootLock, GuardReleasesAndTakesAgain) {
    {
        MountedPartition boot(kBootPartitionDevice);
        ASSERT_TRUE(boot.ok());
        EXPECT_TRUE(boot.Unmount());
        EXPECT_FALSE(boot.ok());
        EXPECT_EQ(SemValue(), 1);
        EXPECT_EQ(InstallFlag(), '0');
        EXPECT_FALSE(Mounted(kBootMountPoint));
        EXPECT_TRUE(boot.Unmount());  // releases nothing more
        EXPECT_EQ(SemValue(), 1);

        ASSERT_TRUE(boot.Mount());
        EXPECT_EQ(SemValue(), 0);
        EXPECT_EQ(InstallFlag(), '1');
        EXPECT_TRUE(Mounted(kBootMountPoint));
    }
    EXPECT_EQ(SemValue(), 1);
    EXPECT_FALSE(Mounted(kBootMountPoint));
}

TEST_F(BootLock, GuardOfAFailedMountReleasesNothing) {
    {
        MountedPartition unknown("/dev/velkboot9");
        EXPECT_FALSE(unknown.ok());
        EXPECT_EQ(SemValue(), 1);
    }
    EXPECT_EQ(SemValue(), 1);
}

}  // namespace
