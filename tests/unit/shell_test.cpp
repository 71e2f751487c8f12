/*
 * Tests three of the updater's shell helpers. UPDTExecute returns 0 or -1 and logs a failed
 * command's shell exit code. UPDTUmount has two forms, and the network_install setting picks which
 * one runs. DiskSysDevicePathGet picks a RAID or plain disk path from a flag in the platform conf
 * file and cuts the path to the caller's buffer. Tests that check the shared sandbox syslog clear
 * it first. The device-path cases each run in a forked child, because the flag is cached per
 * process.
 */
#include "updater/shell.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "lib/disk_path.h"
#include "tests/sandbox/in_sandbox_main.h"
#include "tests/unit/test_files.h"
#include "updater/settings.h"

namespace {

using sandbox::TestSyslog;

// One command line for UPDTExecute; name becomes the generated test's name.
struct ExecuteCase {
    const char* name;
    const char* line;
    int ret;  // the exit code logged; 0 for success, which logs nothing
};

class Execute : public testing::TestWithParam<ExecuteCase> {};

TEST_P(Execute, FailuresAreLoggedWithTheShellsExitCode) {
    const ExecuteCase& c = GetParam();
    TestSyslog().Clear();
    // Every failure returns -1 whatever the exit code, so only the logged ret tells the cases
    // apart.
    EXPECT_EQ(UPDTExecute(c.line), c.ret == 0 ? 0 : -1);
    if (c.ret == 0) {
        EXPECT_FALSE(TestSyslog().Contains("failed to execute")) << TestSyslog().Dump();
    } else {
        std::string expected = std::string("updater: UPDTExecute(): failed to execute cmd=[") +
                               c.line + "], ret = " + std::to_string(c.ret);
        // The line must be logged at LOG_ERR, not only be present.
        EXPECT_EQ(TestSyslog().SeverityOf(expected), LOG_ERR) << TestSyslog().Dump();
    }
}

// A signal-ended shell is reported as 128 plus the signal number, the shell's own convention:
// SIGKILL (9) gives 137 and SIGTERM (15) gives 143.
INSTANTIATE_TEST_SUITE_P(
    Lines, Execute,
    testing::Values(ExecuteCase{"Success", "true", 0}, ExecuteCase{"ExitStatus", "/bin/sh -c 'exit 3'", 3},
                    ExecuteCase{"CommandNotFound", "/no/such/command 2>/dev/null", 127},
                    // The shell itself ended by a signal is a failure, not a status below 256.
                    ExecuteCase{"ShellKilled", "kill -KILL $$", 128 + SIGKILL},
                    ExecuteCase{"ShellTerminated", "kill -TERM $$", 128 + SIGTERM}),
    [](const testing::TestParamInfo<ExecuteCase>& info) { return std::string(info.param.name); });

// A null or empty line is refused before any shell runs, so nothing is logged.
TEST(ExecuteLine, NullOrEmptyFailsWithoutALogLine) {
    TestSyslog().Clear();
    EXPECT_EQ(UPDTExecute(nullptr), -1);
    EXPECT_EQ(UPDTExecute(""), -1);
    EXPECT_TRUE(TestSyslog().Lines().empty()) << TestSyslog().Dump();
}

// A directory counts as a mount point when its device ID differs from that of its parent folder.
bool IsMountPoint(const std::string& path) {
    struct stat here {
    }, parent{};
    return stat(path.c_str(), &here) == 0 && stat((path + "/..").c_str(), &parent) == 0 &&
           here.st_dev != parent.st_dev;
}

void MountTmpfs(const std::string& path) {
    mkdir(path.c_str(), 0755);
    ASSERT_EQ(mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m"), 0) << path;
    ASSERT_TRUE(IsMountPoint(path));
}

// Both forms: -f in the network-install environment, -R otherwise.
class Umount : public testing::TestWithParam<bool> {
  protected:
    // True selects the network-install form; TearDown puts false back so tests outside this suite
    // see the installed-system form.
    void SetUp() override { UpdaterSettings().network_install = GetParam(); }
    void TearDown() override { UpdaterSettings().network_install = false; }
};

TEST_P(Umount, UnmountsAMountPointWhateverItsName) {
    const std::string path = "/tmp/mount point";  // quoted for the shell
    MountTmpfs(path);
    // The blank in the path would split it into two arguments if the path reached the shell
    // unquoted.
    EXPECT_EQ(UPDTUmount(path.c_str()), 0);
    EXPECT_FALSE(IsMountPoint(path));
}

TEST_P(Umount, PathNotMountedGivesTheCommandsStatus) {
    mkdir("/tmp/not-mounted", 0755);
    TestSyslog().Clear();
    int status = UPDTUmount("/tmp/not-mounted");
    EXPECT_NE(status, 0);
    // Statuses of 128 and above would mean umount was ended by a signal, as in the Execute cases.
    EXPECT_LT(status, 128);  // umount's own exit status
    // Unlike UPDTExecute, a failing unmount here writes no log line.
    EXPECT_TRUE(TestSyslog().Lines().empty()) << TestSyslog().Dump();
}

INSTANTIATE_TEST_SUITE_P(Forms, Umount, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "NetworkInstall" : "InstalledSystem");
                         });

// Only the recursive form, used outside network install, is checked with a mount nested below the
// target.
TEST(UmountRecursive, TakesMountsBelowAlong) {
    UpdaterSettings().network_install = false;
    MountTmpfs("/tmp/outer");
    MountTmpfs("/tmp/outer/inner");
    EXPECT_EQ(UPDTUmount("/tmp/outer"), 0);
    EXPECT_FALSE(IsMountPoint("/tmp/outer"));
}

TEST(UmountRefused, LineThatWouldBeCutIsNotRun) {
    // A path of 1100 characters would not fit the command line, so it is refused with 255 before
    // anything runs; a null path gets the same status.
    std::string path = "/tmp/" + std::string(1100, 'a');
    EXPECT_EQ(UPDTUmount(path.c_str()), 255);
    EXPECT_EQ(UPDTUmount(nullptr), 255);
}

// The RAID flag is read once per process, so each case runs in a child that
// writes what it got to a report file.
struct DevicePathCase {
    const char* name;
    const char* conf;
    int size;
    const char* expected;
};

class DevicePath : public testing::TestWithParam<DevicePathCase> {};

// The buffer is filled with '#' first, so a missing terminator within size would show up as '#'
// characters in the report.
TEST_P(DevicePath, FollowsTheRaidFlagWithinTheBuffer) {
    const DevicePathCase& c = GetParam();
    testfiles::Write("/etc.defaults/velkinfo.conf", c.conf);
    unlink("/tmp/device-path");
    int size = c.size;
    // InChild gives the child's exit status, so 0 means DiskSysDevicePathGet returned 0; a -1
    // would arrive as 255 after the low-byte mask.
    EXPECT_EQ(testfiles::InChild([size] {
                  char buf[32];
                  memset(buf, '#', sizeof(buf));
                  int result = DiskSysDevicePathGet(buf, size);
                  testfiles::Write("/tmp/device-path", std::string(buf, strnlen(buf, sizeof(buf))));
                  return result;
              }),
              0);
    EXPECT_EQ(testfiles::Read("/tmp/device-path"), c.expected);
}

// "YES" counts as RAID and a missing key as no RAID. Cutting keeps size minus one characters plus
// the terminator: size 5 leaves "/dev", size 9 leaves "/dev/sda", and size 1 leaves only the
// terminator.
INSTANTIATE_TEST_SUITE_P(
    Models, DevicePath,
    testing::Values(DevicePathCase{"Raid", "supportraid=\"yes\"\n", 32, "/dev/md0"},
                    DevicePathCase{"RaidUpperCase", "supportraid=\"YES\"\n", 32, "/dev/md0"},
                    DevicePathCase{"NoRaid", "supportraid=\"no\"\n", 32, "/dev/sda1"},
                    DevicePathCase{"KeyMissing", "", 32, "/dev/sda1"},
                    DevicePathCase{"RaidCut", "supportraid=\"yes\"\n", 5, "/dev"},
                    DevicePathCase{"NoRaidCut", "supportraid=\"no\"\n", 9, "/dev/sda"},
                    DevicePathCase{"OneByte", "", 1, ""}),
    [](const testing::TestParamInfo<DevicePathCase>& info) {
        return std::string(info.param.name);
    });

// Zero and negative sizes are both refused, leave the buffer untouched and log the same line; a
// null buffer is also refused.
TEST(DevicePathArguments, NullBufferOrNoRoomIsRefusedWithALogLine) {
    char buf[32] = "untouched";
    for (int size : {0, -1}) {
        TestSyslog().Clear();
        EXPECT_EQ(DiskSysDevicePathGet(buf, size), -1);
        EXPECT_STREQ(buf, "untouched");
        EXPECT_TRUE(
            TestSyslog().Has("disk/disk_sys_device_path_get: out put szDevPath can not be "
                             "NULL and path length can't be zero"))
            << TestSyslog().Dump();
    }
    EXPECT_EQ(DiskSysDevicePathGet(nullptr, 32), -1);
}

}  // namespace
