#include "lib/boot/boot_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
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

// Without the install flag the lock cannot be held: the mount still happens, and
// its unmount must not release a lock this process never took.
TEST_F(BootLock, MissingInstallFlagMountsWithoutTheLock) {
    unlink(kInstallFlagPath);
    EXPECT_EQ(VELKBootPartitionMount(nullptr), 0);
    EXPECT_EQ(SemValue(), 1);
    EXPECT_TRUE(
        TestSyslog().Has("boot/boot_lock(): failed to open /proc/sys/kernel/velk_install_flag"))
        << TestSyslog().Dump();
    EXPECT_EQ(VELKBootPartitionUmount(nullptr), 0);
    EXPECT_EQ(SemValue(), 1);
    EXPECT_FALSE(testfiles::Exists(kInstallFlagPath));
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
