// The checks before an update changes anything: version records, upgrade path,
// platform, system partition and data volume, and the -d mode.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/case_name.h"
#include "tests/sandbox/update_scenario.h"
#include "updater/base/exit_codes.h"

namespace {

using sandbox::UpdateScenario;

// Formats a progress record as letter, value and six trailing spaces: Record('A', -13) gives
// "A:-13:      ", the record that a run refused with code 13 leaves.
std::string Record(char letter, int value) {
    return std::string(1, letter) + ":" + std::to_string(value) + ":      ";
}

class UpdateChecks : public testing::Test {
  protected:
    // A refused run: exit status, progress record, failure lines; nothing changed.
    void ExpectRefused(int code) {
        // Runs the update once and checks every trace of a refusal with code: the exit status,
        // progress record A with -code, the failure line both in syslog and as the last update-log
        // line, the boot partition still holding the old kernel, and no backup folder.
        auto r = scenario.Run();
        EXPECT_EQ(r.exit_status, code) << scenario.box().Syslog().Dump();
        EXPECT_EQ(scenario.box().Progress(), Record('A', -code));
        std::string failure =
            "Failed to accomplish the update! (errno = " + std::to_string(code) + ")";
        EXPECT_TRUE(scenario.box().Syslog().Has("updater: " + failure));
        std::vector<std::string> log = scenario.box().UpdateLog();
        // Asserted so that back() below is never called on an empty log.
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), failure);
        EXPECT_EQ(scenario.BootFile("zImage").substr(0, 10), "old kernel");
        EXPECT_FALSE(scenario.box().Exists("/volume1/velkb@ckup"));
    }
    bool Logged(const std::string& line) { return scenario.box().Syslog().Has(line); }

    UpdateScenario scenario;
};

TEST_F(UpdateChecks, ArchiveVersionFileUnusableIsCode7) {
    const std::string version = scenario.ArchivePath("VERSION");
    std::string text = scenario.box().ReadFile(version);
    // Each spoiler leaves VERSION unusable in its own way: as an empty file, as the original text
    // with mode 0044 (octal: no permissions for the owner, read for group and others), or as a
    // directory in its place.
    for (const std::function<void()>& spoil :
         std::vector<std::function<void()>>{[&] { scenario.box().WriteFile(version, ""); },
                                            [&] { scenario.box().WriteFile(version, text, 0044); },
                                            [&] {
                                                scenario.box().Remove(version);
                                                scenario.box().MakeDir(version);
                                            }}) {
        spoil();
        ExpectRefused(UPDT_ERR_PATCH_VERSION);
        EXPECT_TRUE(Logged("updater_util: the file [/volume1/upd@te/VERSION]"));
        // Removing it after each pass means the next spoiler starts from no VERSION, which is why
        // the second one writes the saved text back itself.
        scenario.box().Remove(version);
    }
}

TEST_F(UpdateChecks, ArchiveWithoutUniqueIsCode9WithoutItsOwnLine) {
    std::string text = scenario.box().ReadFile(scenario.ArchivePath("VERSION"));
    // Cuts the text up to and including its first newline, so the first line is dropped; unlike
    // code 7, this refusal logs no updater_util: line at all.
    scenario.WriteArchiveFile("VERSION", text.substr(text.find('\n') + 1));
    ExpectRefused(UPDT_ERR_PATCH_UNIQUE);
    EXPECT_FALSE(scenario.box().Syslog().Contains("updater_util:"))
        << scenario.box().Syslog().Dump();
}

TEST_F(UpdateChecks, SystemWithoutUniqueIsCode8) {
    // A velkinfo.conf with only supportraid leaves no unique to read; the expected log line names
    // the company field and the path with its three slashes.
    scenario.box().WriteFile("/etc.defaults/velkinfo.conf", "supportraid=\"yes\"\n");
    ExpectRefused(UPDT_ERR_SYS_UNIQUE);
    EXPECT_TRUE(Logged("updater_util: fail to read company in ///etc.defaults/velkinfo.conf"));
}

TEST_F(UpdateChecks, MajorVersionOneIsCode13WithoutAMessage) {
    // Major version 1 is refused with code 13 but, unlike the too-old cases below, leaves no
    // message file.
    scenario.SetSystemVersion({.major = 1, .minor = 5, .build = 42218});
    ExpectRefused(UPDT_ERR_MAJOR_VERSION);
    EXPECT_FALSE(scenario.box().Exists("/tmp/update.message"));
}

// One too-old system version, with the message text that must name the version to install first.
struct TooOldCase {
    const char* name;
    int major, minor, build;
    const char* message;
};

void PrintTo(const TooOldCase& c, std::ostream* os) {
    *os << c.name;
}

class TooOld : public UpdateChecks, public testing::WithParamInterface<TooOldCase> {};

TEST_P(TooOld, IsCode20AndNamesTheVersionToInstallFirst) {
    scenario.SetSystemVersion(
        {.major = GetParam().major, .minor = GetParam().minor, .build = GetParam().build});
    ExpectRefused(UPDT_ERR_TOO_OLD);
    // The message file holds a single extramsg="..." line with the case's text.
    EXPECT_EQ(scenario.box().MessageFile(),
              std::string("extramsg=\"") + GetParam().message + "\"\n");
}

// Each version gets its next step on the upgrade path: 2.0 needs 2.1, 2.1 needs 4.3 and 4.3 needs
// 5.0, while 5.2-5564 and 6.0-7320 are one build short and must first move up to 5565 and 7321 of
// the same release.
INSTANTIATE_TEST_SUITE_P(
    Table, TooOld,
    testing::Values(TooOldCase{.name = "Kos2_0Build3000",
                               .major = 2,
                               .minor = 0,
                               .build = 3000,
                               .message = "Please upgrade to KOS 2.1 first."},
                    TooOldCase{.name = "Kos2_1Build3000",
                               .major = 2,
                               .minor = 1,
                               .build = 3000,
                               .message = "Please upgrade to KOS 4.3 first."},
                    TooOldCase{.name = "Kos4_3Build4000",
                               .major = 4,
                               .minor = 3,
                               .build = 4000,
                               .message = "Please upgrade to KOS 5.0 first."},
                    TooOldCase{.name = "Kos5_2Build5564",
                               .major = 5,
                               .minor = 2,
                               .build = 5564,
                               .message = "Please upgrade to KOS 5.2-5565 first."},
                    TooOldCase{.name = "Kos6_0Build7320",
                               .major = 6,
                               .minor = 0,
                               .build = 7320,
                               .message = "Please upgrade to KOS 6.0-7321 first."}),
    CaseName());

TEST_F(UpdateChecks, SameBuildIsCode10OnARunningSystem) {
    // 42962 is the archive's build, as the logged newBuildNumber shows; an equal build is not
    // newer, and this refusal writes no message file.
    scenario.SetSystemVersion({.build = 42962});
    ExpectRefused(UPDT_ERR_BUILD_NOT_NEWER);
    EXPECT_TRUE(Logged("updater: orgBuildNumber = 42962, newBuildNumber=42962"));
    EXPECT_FALSE(scenario.box().Exists("/tmp/update.message"));
}

// The network install may put the same build on the disk again.
TEST_F(UpdateChecks, SameBuildPassesInTheNetworkInstall) {
    scenario.box().SetNetworkInstall(true);
    scenario.SetSystemVersion({.build = 42962});
    EXPECT_EQ(scenario.Run().exit_status, 0) << scenario.box().Syslog().Dump();
    // The build comparison is logged even when it lets the same build through.
    EXPECT_TRUE(Logged("updater: orgBuildNumber = 42962, newBuildNumber=42962"));
}

TEST_F(UpdateChecks, AnotherPlatformIsCode12) {
    // The system's unique is kos_x86_64_ks400; an archive for ks900 is refused with code 12, and
    // both names are logged.
    scenario.SetArchiveVersion({.unique = "kos_x86_64_ks900"});
    ExpectRefused(UPDT_ERR_PLATFORM);
    EXPECT_TRUE(Logged("updater: Org Unique = [kos_x86_64_ks400], New Unique=[kos_x86_64_ks900]"));
}

TEST_F(UpdateChecks, PlatformIgnoresLetterCase) {
    // The same platform written with capitals passes, so the comparison ignores case.
    scenario.SetArchiveVersion({.unique = "KOS_x86_64_KS400"});
    EXPECT_EQ(scenario.Run().exit_status, 0) << scenario.box().Syslog().Dump();
}

// Non-RAID models ask the partition-table tool for partitions 1 and 3.
class SystemPartition : public UpdateChecks {
  protected:
    void SetUp() override {
        // A non-RAID model makes the program ask the partition-table tool; 300000 KB to extract
        // needs 310240 KB on the system partition, as the logs below show, which is 10240 KB more
        // than the extract size.
        scenario.SetModel({.raid = false});
        scenario.SetArchiveVersion({.extract_kb = 300000});
    }
    void SetPartitions(const std::string& first_size, const std::string& third_start) {
        // The fake sfdisk answers by its third argument (-N1 or -N3 in the calls checked below):
        // field four of the -N1 line is the size of partition 1 and field two of the -N3 line is
        // the start of partition 3, both in 512-byte sectors because of -uS, so 530082 sectors are
        // 265041 KB.
        scenario.box().InstallTool("/sbin/sfdisk",
                                   "case \"$3\" in\n"
                                   "-N1) echo '/dev/sda1          2048   532129 " +
                                       first_size +
                                       "  83 Linux' ;;\n"
                                       "-N3) echo '/dev/sda3 " +
                                       third_start +
                                       " 9999999 8000000 83 Linux' ;;\n"
                                       "esac");
    }
    // A refusal for lack of room also writes a message file asking for a backup and a factory
    // reset.
    void ExpectNoRoom() {
        ExpectRefused(UPDT_ERR_NO_SPACE);
        EXPECT_EQ(
            scenario.box().MessageFile(),
            "extramsg=\"System volume is insufficient to extract upgrade patch, please backup "
            "all files and restore to factory default.\"\n");
    }
};

TEST_F(SystemPartition, EnlargeableLegacyPartitionCountsAsEnlarged) {
    // The 530082-sector partition (265041 KB, short of 310240) counts as a legacy partition that
    // can grow because partition 3 starts at 1333332; the run gets past the check, reads partition
    // 1 and then 3, and leaves no A: refusal record.
    SetPartitions("530082", "1333332");
    scenario.Run();  // goes on past the check
    EXPECT_FALSE(scenario.box().Syslog().Contains("System Partition is not"))
        << scenario.box().Syslog().Dump();
    EXPECT_EQ(scenario.box().ToolCalls("/sbin/sfdisk"),
              (std::vector<std::string>{"/sbin/sfdisk -l -uS -N1 /dev/sda",
                                        "/sbin/sfdisk -l -uS -N3 /dev/sda"}));
    EXPECT_NE(scenario.box().Progress().substr(0, 2), "A:");
}

TEST_F(SystemPartition, DataPartitionStartingTooEarly) {
    // Partition 3 starting one sector earlier leaves no room to grow, so the 265041 KB size itself
    // is judged and found short.
    SetPartitions("530082", "1333331");
    ExpectNoRoom();
    EXPECT_TRUE(Logged("updater: System Partition is not resizeable. (1333331)"));
    EXPECT_TRUE(Logged("updater: System Partition is not sufficient. (265041 < 310240)"));
}

TEST_F(SystemPartition, OtherSizesAreNeverEnlarged) {
    // A size one sector off the legacy 530082 is judged as it stands, however late partition 3
    // starts.
    SetPartitions("530083", "1333332");
    ExpectNoRoom();
    EXPECT_TRUE(Logged("updater: System Partition is not sufficient. (265041 < 310240)"));
}

TEST_F(SystemPartition, UnreadableToolOutputFailsClosed) {
    // The same short line answers every call; output the program cannot read counts as no room
    // rather than as a partition large enough.
    scenario.box().InstallTool("/sbin/sfdisk", "echo '/dev/sda1 2048 532129 530082 83'");
    ExpectNoRoom();
    EXPECT_TRUE(Logged("updater: RCPartitionConfigs(/dev/sda1) failed"));
}

// On RAID models the size of /dev/md0 counts (64 MiB here).
// Sizes in the archive's VERSION come from outside: one at the end of the
// 64-bit range needs more than any partition has, never a wrapped-around size.
TEST_F(UpdateChecks, ExtractSizeAtTheEndOfTheNumberRangeDoesNotFit) {
    // Adding the 10240 KB margin to INT64_MAX would pass the top of the range; the logged need
    // stays at 9223372036854775807, so the sum is held there and still exceeds the 65536 KB of
    // /dev/md0.
    scenario.SetArchiveVersion({.extract_kb = INT64_MAX});
    ExpectRefused(UPDT_ERR_NO_SPACE);
    EXPECT_TRUE(
        Logged("updater: System Partition is not sufficient. (65536 < 9223372036854775807)"));
}

TEST_F(UpdateChecks, RaidSystemPartitionOfExactlyTheNeededSize) {
    // The need is the extract size plus 10240: 55297 KB gives 65537 and is refused against 65536,
    // while 55296 gives exactly 65536, which fits, so no "65536 < 65536" line may appear.
    scenario.SetArchiveVersion({.extract_kb = 65536 - 10240 + 1});
    ExpectRefused(UPDT_ERR_NO_SPACE);
    EXPECT_TRUE(Logged("updater: System Partition is not sufficient. (65536 < 65537)"));
    scenario.SetArchiveVersion({.extract_kb = 65536 - 10240});
    // The first run's message file is removed so that the second run starts without it.
    scenario.box().Remove("/tmp/update.message");
    scenario.Run();
    EXPECT_FALSE(
        scenario.box().Syslog().Contains("System Partition is not sufficient. (65536 < 65536)"));
}

// Old systems (build 7277 or less; only the network install lets them through
// the version rules) need twice the packages' size free on an internal volume.
class DataVolume : public UpdateChecks {
  protected:
    void SetUp() override {
        // Build 7000 is old enough for this check, and it would fail the version rules without the
        // network install.
        scenario.box().SetNetworkInstall(true);
        scenario.SetSystemVersion({.build = 7000});
    }
    long long FreeKb() {
        // Free space, in KB, of the host folder behind /volume1: f_bavail counts the blocks free
        // to unprivileged users, times f_bsize that is bytes, and >> 10 turns bytes into
        // kilobytes.
        struct statvfs fs;
        statvfs(scenario.box().HostPath("/volume1").c_str(), &fs);
        return static_cast<long long>(fs.f_bsize * fs.f_bavail) >> 10;
    }
    // Sets the packages' size to half the free space plus delta (the archive's
    // VERSION lives on the volume itself, so its rewrite is measured too).
    void SetPackageSize(long long delta) {
        // The second pass recomputes the size from the free space left after the first rewrite, so
        // the value written matches the volume as it then stands.
        for (int i = 0; i < 2; ++i)
            scenario.SetArchiveVersion({.package_kb = FreeKb() / 2 + delta});
    }
};

TEST_F(DataVolume, FreeSpaceOfExactlyTwiceThePackagesFails) {
    SetPackageSize(0);
    // With odd free space, half rounded down and doubled would fall one short, so the case would
    // no longer be an exact equality.
    ASSERT_EQ(FreeKb() % 2, 0) << "the volume's free space must be even for this case";
    // Twice the package size equals the whole free space, and the check must still refuse it.
    long long need = FreeKb();
    auto r = scenario.Run();
    EXPECT_EQ(r.exit_status, UPDT_ERR_NO_SPACE) << scenario.box().Syslog().Dump();
    char figure[32];
    // The message gives the need in MB as need >> 10 plus one, with two decimals: a need of
    // 2048000 KB shows as 2001.00.
    snprintf(figure, sizeof(figure), "%.2f", static_cast<double>((need >> 10) + 1));
    EXPECT_EQ(
        scenario.box().MessageFile(),
        std::string("extramsg=\"Insufficient capacity for update. Please make sure the volume "
                    "has at least ") +
            figure + " MB available.\"\n");
    EXPECT_TRUE(Logged("updater: CheckPackageSize, err=-1"));
    EXPECT_EQ(scenario.box().Progress(), Record('A', -UPDT_ERR_NO_SPACE));
}

TEST_F(DataVolume, PackageSizeAtTheEndOfTheNumberRangeDoesNotFit) {
    // Twice INT64_MAX KB is 2^64 - 2; shifted by 10 that is 2^54 - 1, and plus one it gives the
    // 18014398509481984.00 MB shown, so the doubling does not wrap.
    scenario.SetArchiveVersion({.package_kb = INT64_MAX});
    EXPECT_EQ(scenario.Run().exit_status, UPDT_ERR_NO_SPACE) << scenario.box().Syslog().Dump();
    EXPECT_EQ(scenario.box().MessageFile(),
              "extramsg=\"Insufficient capacity for update. Please make sure the volume has at "
              "least 18014398509481984.00 MB available.\"\n");
}

TEST_F(DataVolume, OneKilobyteLessPasses) {
    // Half the free space less 1 KB puts twice the packages at least 2 KB below the free space,
    // which passes.
    SetPackageSize(-1);
    scenario.Run();
    EXPECT_TRUE(Logged("updater: CheckPackageSize, err=0")) << scenario.box().Syslog().Dump();
}

// The on-disk check of the network-install environment.
class OnDiskCheck : public testing::Test {
  protected:
    void SetUp() override {
        scenario.box().SetNetworkInstall(true);
        // The installed build 42218 is older than the archive's 42962, the starting point that
        // each test changes.
        SetInstalledBuild(42218);
    }
    void SetInstalledBuild(int build) {
        // Writes the root partition that the -d mode mounts at /tmpRoot, with this appliance's
        // unique and version 7.1 of the given build.
        scenario.box().WithDeviceFiles("/dev/md0", [&](const std::string& root) {
            std::filesystem::create_directories(root + "/etc.defaults");
            std::ofstream(root + "/etc.defaults/velkinfo.conf") << "unique=\"kos_x86_64_ks400\"\n";
            std::ofstream(root + "/etc.defaults/VERSION")
                << "majorversion=\"7\"\nminorversion=\"1\"\nbuildphase=\"2\"\nbuildnumber=\""
                << build << "\"\n";
        });
    }
    int RunDiskCheck() {
        // The after command counts /tmpRoot lines in /proc/mounts, and grep -c prints 0 when none
        // match, so "0\n" shows that the mode unmounted it however it ended.
        sandbox::RunOptions options;
        options.after = "grep -c ' /tmpRoot ' /proc/mounts";
        auto r = scenario.Run({"-d", "/volume1/upd@te"}, options);
        EXPECT_EQ(r.out, "0\n") << "/tmpRoot left mounted";
        return r.exit_status;
    }
    UpdateScenario scenario;
};

TEST_F(OnDiskCheck, OlderOrSameBuildOnDiskIsAccepted) {
    // 42218 is older than the archive's build and 42962 equals it; both pass, as does 7000, and
    // the -d mode writes no progress record.
    EXPECT_EQ(RunDiskCheck(), 0);
    SetInstalledBuild(42962);
    EXPECT_EQ(RunDiskCheck(), 0);
    SetInstalledBuild(7000);  // no minimum build here
    EXPECT_EQ(RunDiskCheck(), 0);
    EXPECT_FALSE(scenario.box().Exists("/tmp/update.progress"));
}

TEST_F(OnDiskCheck, NewerBuildOnDiskIsCode10) {
    // A build one newer than the archive's is refused with code 10.
    SetInstalledBuild(42963);
    EXPECT_EQ(RunDiskCheck(), UPDT_ERR_BUILD_NOT_NEWER);
}

TEST_F(OnDiskCheck, EmptyRootPartitionIsAccepted) {
    // A root partition without etc.defaults has no version to compare, and the check passes.
    scenario.box().WithDeviceFiles("/dev/md0", [](const std::string& root) {
        std::filesystem::remove_all(root + "/etc.defaults");
    });
    EXPECT_EQ(RunDiskCheck(), 0);
}

TEST_F(OnDiskCheck, RootPartitionThatCannotBeMountedIsCode5) {
    scenario.SetModel({.raid = false});  // /dev/sda1: not a device of this appliance
    EXPECT_EQ(RunDiskCheck(), UPDT_ERR_ROOT_MOUNT);
    EXPECT_TRUE(scenario.box().Syslog().Has("updater: fail to mount root partition at /tmpRoot"));
}

}  // namespace
