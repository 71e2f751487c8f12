#include "updater/base/shell.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "lib/platform/disk_path.h"
#include "tests/case_name.h"
#include "tests/sandbox/in_sandbox_main.h"
#include "tests/unit/settings_for_tests.h"
#include "tests/unit/test_files.h"

namespace {

using sandbox::TestSyslog;

// One shell line and the exit code UPDTExecute is expected to report in its log line.
struct ExecuteCase {
    const char* name;
    const char* line;
    int ret;  // the exit code logged; 0 for success, which logs nothing
};

void PrintTo(const ExecuteCase& c, std::ostream* os) {
    *os << c.name;
}

class Execute : public testing::TestWithParam<ExecuteCase> {};

TEST_P(Execute, FailuresAreLoggedWithTheShellsExitCode) {
    const ExecuteCase& c = GetParam();
    TestSyslog().Clear();
    // The return value only says success or failure; the exit code shows up only in the log line.
    EXPECT_EQ(UPDTExecute(c.line), c.ret == 0 ? 0 : -1);
    if (c.ret == 0) {
        EXPECT_FALSE(TestSyslog().Contains("failed to execute")) << TestSyslog().Dump();
    } else {
        // The exact line, with the command quoted in brackets, at LOG_ERR severity.
        std::string expected = std::string("updater: UPDTExecute(): failed to execute cmd=[") +
                               c.line + "], ret = " + std::to_string(c.ret);
        EXPECT_EQ(TestSyslog().SeverityOf(expected), LOG_ERR) << TestSyslog().Dump();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Execute,
    testing::Values(
        ExecuteCase{.name = "Success", .line = "true", .ret = 0},
        ExecuteCase{.name = "ExitStatus", .line = "/bin/sh -c 'exit 3'", .ret = 3},
        ExecuteCase{.name = "CommandNotFound", .line = "/no/such/command 2>/dev/null", .ret = 127},
        // The shell itself ended by a signal is a failure, not a status below 256.
        ExecuteCase{.name = "ShellKilled", .line = "kill -KILL $$", .ret = 128 + SIGKILL},
        ExecuteCase{.name = "ShellTerminated", .line = "kill -TERM $$", .ret = 128 + SIGTERM}),
    CaseName());

TEST(ExecuteLine, NullOrEmptyFailsWithoutALogLine) {
    TestSyslog().Clear();
    // Null and empty lines are refused before any shell runs, so they log nothing.
    EXPECT_EQ(UPDTExecute(nullptr), -1);
    EXPECT_EQ(UPDTExecute(""), -1);
    EXPECT_TRUE(TestSyslog().Lines().empty()) << TestSyslog().Dump();
}

bool IsMountPoint(const std::string& path) {
    struct stat here {
    }, parent{};
    // A mount point sits on a different device than its parent folder; a new tmpfs always gets its
    // own device number.
    return stat(path.c_str(), &here) == 0 && stat((path + "/..").c_str(), &parent) == 0 &&
           here.st_dev != parent.st_dev;
}

void MountTmpfs(const std::string& path) {
    // Its result is ignored, so a folder left by an earlier test is reused.
    mkdir(path.c_str(), 0755);
    ASSERT_EQ(mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m"), 0) << path;
    ASSERT_TRUE(IsMountPoint(path));
}

// umount runs through a stand-in over /bin/umount that records its arguments
// and hands them on to the real program.
constexpr char kUmountCalls[] = "/tmp/umount-calls";

class UmountStandIn {
  public:
    UmountStandIn() {
        testfiles::Write("/tmp/real-umount", "");
        EXPECT_EQ(mount("/usr/bin/umount", "/tmp/real-umount", nullptr, MS_BIND, nullptr), 0);
        testfiles::Write(
            "/tmp/umount-standin",
            "#!/bin/sh\necho \"$*\" >> /tmp/umount-calls\nexec /tmp/real-umount \"$@\"\n", 0755);
        EXPECT_EQ(mount("/tmp/umount-standin", "/usr/bin/umount", nullptr, MS_BIND, nullptr), 0);
    }
    // Copying is deleted so the bind mounts are undone only once.
    UmountStandIn(const UmountStandIn&) = delete;
    UmountStandIn& operator=(const UmountStandIn&) = delete;
    ~UmountStandIn() {
        // Detached in reverse order of mounting, even if the path is still busy.
        umount2("/usr/bin/umount", MNT_DETACH);
        umount2("/tmp/real-umount", MNT_DETACH);
    }
};

// Both forms: -f in the network-install environment, -R otherwise, chosen at
// start-up from the environment.
class Umount : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        const bool network_install = GetParam();
        test_settings::Set([network_install](UPDATER_SETTINGS& settings) {
            settings.network_install = network_install;
        });
        // Each test then sees only the umount calls it caused.
        unlink(kUmountCalls);
    }

    // The arguments of the one umount call the stand-in saw.
    static std::string Call(const std::string& path) {
        // E.g. "-R /tmp/mount point\n" for the installed system; the path's space stays inside the
        // one recorded line.
        return std::string(GetParam() ? "-f " : "-R ") + path + "\n";
    }

    // Constructed with the fixture, before SetUp, and torn down after the test.
    UmountStandIn stand_in;
};

TEST_P(Umount, UnmountsAMountPointWhateverItsName) {
    // The space makes the test fail unless the path is quoted for the shell.
    const std::string path = "/tmp/mount point";  // quoted for the shell
    MountTmpfs(path);
    EXPECT_EQ(UPDTUmount(path.c_str()), 0);
    EXPECT_FALSE(IsMountPoint(path));
    EXPECT_EQ(testfiles::Read(kUmountCalls), Call(path));
}

TEST_P(Umount, PathNotMountedGivesTheCommandsStatus) {
    mkdir("/tmp/not-mounted", 0755);
    TestSyslog().Clear();
    int status = UPDTUmount("/tmp/not-mounted");
    // A status below 128 is umount's own exit status, not the shell's signal form, and it writes
    // no log line.
    EXPECT_NE(status, 0);
    EXPECT_LT(status, 128);  // umount's own exit status
    EXPECT_TRUE(TestSyslog().Lines().empty()) << TestSyslog().Dump();
    EXPECT_EQ(testfiles::Read(kUmountCalls), Call("/tmp/not-mounted"));
}

INSTANTIATE_TEST_SUITE_P(Forms, Umount, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "NetworkInstall" : "InstalledSystem");
                         });

TEST(UmountRecursive, TakesMountsBelowAlong) {
    test_settings::Set();
    MountTmpfs("/tmp/outer");
    // The nested tmpfs must go with the outer one for the outer path to stop being a mount point.
    MountTmpfs("/tmp/outer/inner");
    EXPECT_EQ(UPDTUmount("/tmp/outer"), 0);
    EXPECT_FALSE(IsMountPoint("/tmp/outer"));
}

TEST(UmountRefused, LineThatWouldBeCutIsNotRun) {
    test_settings::Set();
    // A real folder, so that only the length of the line refuses it.
    std::string path = "/tmp/long";
    mkdir(path.c_str(), 0755);
    // 9 + 5 × 201 = 1014 bytes of path; with the 15 bytes of "/bin/umount -R " the line is 1029,
    // reported as 1030 with its terminator, above the 1024 limit.
    for (int level = 0; level < 5; ++level) {
        path += "/" + std::string(200, 'a');
        mkdir(path.c_str(), 0755);
    }
    const std::string line = "/bin/umount -R " + path;
    TestSyslog().Clear();
    // 255 marks a line refused before any shell ran.
    EXPECT_EQ(UPDTUmount(path.c_str()), 255);
    EXPECT_EQ(TestSyslog().SeverityOf("shell_command_line: command line of " +
                                      std::to_string(line.size() + 1) +
                                      " bytes refused, the limit is 1024: [/bin/umount -R %s]"),
              LOG_ERR)
        << TestSyslog().Dump();
    EXPECT_EQ(UPDTUmount(nullptr), 255);
}

// The RAID flag is read once per process, so each case runs in a child that
// writes what it got to a report file.
struct DevicePathCase {
    const char* name;
    const char* conf;
    // The buffer length given to DiskSysDevicePathGet; it also sets where the result is cut.
    int size;
    const char* expected;
};

void PrintTo(const DevicePathCase& c, std::ostream* os) {
    *os << c.name;
}

class DevicePath : public testing::TestWithParam<DevicePathCase> {};

TEST_P(DevicePath, FollowsTheRaidFlagWithinTheBuffer) {
    const DevicePathCase& c = GetParam();
    testfiles::Write("/etc.defaults/velkinfo.conf", c.conf);
    unlink("/tmp/device-path");
    int size = c.size;
    EXPECT_EQ(testfiles::InChild([size] {
                  char buf[32];
                  // Bytes the call does not write stay '#', and strnlen bounded by the buffer size
                  // reads the result even if it has no terminator.
                  memset(buf, '#', sizeof(buf));
                  int result = DiskSysDevicePathGet(buf, size);
                  testfiles::Write("/tmp/device-path", std::string(buf, strnlen(buf, sizeof(buf))));
                  return result;
              }),
              0);
    EXPECT_EQ(testfiles::Read("/tmp/device-path"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Models, DevicePath,
    testing::Values(
        DevicePathCase{
            .name = "Raid", .conf = "supportraid=\"yes\"\n", .size = 32, .expected = "/dev/md0"},
        DevicePathCase{.name = "RaidUpperCase",
                       .conf = "supportraid=\"YES\"\n",
                       .size = 32,
                       .expected = "/dev/md0"},
        DevicePathCase{
            .name = "NoRaid", .conf = "supportraid=\"no\"\n", .size = 32, .expected = "/dev/sda1"},
        DevicePathCase{.name = "KeyMissing", .conf = "", .size = 32, .expected = "/dev/sda1"},
        DevicePathCase{
            .name = "RaidCut", .conf = "supportraid=\"yes\"\n", .size = 5, .expected = "/dev"},
        DevicePathCase{
            .name = "NoRaidCut", .conf = "supportraid=\"no\"\n", .size = 9, .expected = "/dev/sda"},
        DevicePathCase{.name = "OneByte", .conf = "", .size = 1, .expected = ""}),
    CaseName());

TEST(DevicePathArguments, NullBufferOrNoRoomIsRefusedWithALogLine) {
    char buf[32] = "untouched";
    // Zero and negative sizes are both refused, the buffer left as it was.
    for (int size : {0, -1}) {
        TestSyslog().Clear();
        EXPECT_EQ(DiskSysDevicePathGet(buf, size), -1);
        EXPECT_STREQ(buf, "untouched");
        EXPECT_TRUE(
            TestSyslog().Has("disk/disk_sys_device_path_get: out put szDevPath can not be "
                             "NULL and path length can't be zero"))
            << TestSyslog().Dump();
    }
    // A null buffer is refused even with room given.
    EXPECT_EQ(DiskSysDevicePathGet(nullptr, 32), -1);
}

}  // namespace
