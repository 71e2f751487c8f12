// Update runs that fail: the exit code and stage letter, the rollback, and the
// boot partition left with exactly its old files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/sandbox/boot_check.h"
#include "tests/sandbox/interruption.h"
#include "tests/sandbox/update_scenario.h"
#include "updater/base/exit_codes.h"

namespace {

using sandbox::UpdateScenario;

// Whether nobody holds the host device (a mount, an exclusive open) within
// the time.
bool ReleasedWithin(const std::string& device, std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    for (;;) {
        const int fd = open(device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (fd >= 0) return close(fd) == 0;
        if (errno != EBUSY || std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

class UpdateFault : public testing::Test {
  protected:
    explicit UpdateFault(sandbox::BootMedia media = sandbox::BootMedia::kSmall) : scenario(media) {}

    void ExpectFailed(int code, char letter) {
        std::string record = std::string(1, letter) + ":" + std::to_string(-code) + ":";
        EXPECT_EQ(scenario.box().Progress().substr(0, record.size()), record);
        std::string failure =
            "Failed to accomplish the update! (errno = " + std::to_string(code) + ")";
        EXPECT_TRUE(Logged("updater: " + failure)) << scenario.box().Syslog().Dump();
        EXPECT_EQ(scenario.box().UpdateLog().back(), failure);
    }
    void ExpectOldBootFiles() {
        EXPECT_TRUE(scenario.BootFile("zImage") == scenario.OldKernel());
        EXPECT_TRUE(scenario.BootFile("rd.gz") == scenario.OldRamdisk());
        EXPECT_EQ(scenario.BootFile("grub_cksum.velk"), "old grub checksums\n");
        EXPECT_EQ(
            scenario.BootFiles(),
            (std::vector<std::string>{"checksum.velk", "grub_cksum.velk", "rd.gz", "zImage"}));
    }
    void ExpectNothingStaged() {
        for (const char* item : {"VelkUpgrade.tar", "VelkUpgrade.tar.gz", "VelkUpgradePackages",
                                 "VelkUpgradeIndexdb.txz", "VelkUpgradeVelkhdpackImg.txz"}) {
            EXPECT_FALSE(scenario.box().Exists(std::string("/volume1/") + item)) << item;
        }
    }
    bool Logged(const std::string& line) { return scenario.box().Syslog().Has(line); }

    UpdateScenario scenario;
};

TEST_F(UpdateFault, MissingRequiredBootFileIsCode19) {
    scenario.RemoveArchiveFile("grub_cksum.velk");
    EXPECT_EQ(scenario.Run().exit_status, UPDT_ERR_BOOT_PREPARE);
    ExpectFailed(UPDT_ERR_BOOT_PREPARE, 'P');
    EXPECT_TRUE(Logged("updater: Lake of grub_cksum.velk for upgrade"));
    EXPECT_TRUE(Logged("updater: fail to initialize patch info"));
    ExpectOldBootFiles();
}

TEST_F(UpdateFault, MissingManifestLineRestoresTheBackupWithCode16) {
    std::string manifest = scenario.box().ReadFile(scenario.ArchivePath("checksum.velk"));
    size_t line = manifest.find(" rd.gz ");
    size_t begin = manifest.rfind('\n', line) + 1;
    manifest.erase(begin, manifest.find('\n', line) + 1 - begin);
    scenario.box().WriteFile(scenario.ArchivePath("checksum.velk"), manifest);
    EXPECT_EQ(scenario.Run().exit_status, UPDT_ERR_INSTALL);
    ExpectFailed(UPDT_ERR_INSTALL, 'P');
    EXPECT_TRUE(
        Logged("updater: Fail to get checksum. [/bin/grep -i rd.gz checksum.velk >> "
               "/tmp/checksum.velk.tmp]"));
    EXPECT_TRUE(Logged("updater: Restoring [zImage]"));
    ExpectOldBootFiles();
    // The run ends directly: the backup folder stays for inspection.
    EXPECT_TRUE(scenario.box().Exists("/volume1/velkb@ckup/zImage"));
}

// A helper started by the boot-loader script spoils the kernel on the boot
// partition during the first pause before the verification, once.
TEST_F(UpdateFault, VerificationFailingOnceIsRetried) {
    scenario.WriteArchiveFile("uboot_do_upd.sh", R"SH(
flag=/proc/sys/kernel/velk_install_flag
(
  while [ "$(head -c1 $flag)" != 1 ]; do sleep 0.05; done
  while [ "$(head -c1 $flag)" != 0 ]; do sleep 0.05; done
  mkdir -p /tmp/spoil && mount -t ext2 /dev/velkboot2 /tmp/spoil &&
  echo spoiled > /tmp/spoil/zImage && umount /tmp/spoil
) </dev/null >/dev/null 2>&1 &
)SH");
    scenario.box().RecordProgress();
    ASSERT_EQ(scenario.Run().exit_status, 0) << scenario.box().Syslog().Dump();
    std::vector<std::string> records = scenario.box().ProgressRecords();
    EXPECT_EQ(std::count(records.begin(), records.end(), "P:60"), 2);
    EXPECT_TRUE(Logged("updater: failed to verify images, retry 0"));
    EXPECT_EQ(scenario.BootFile("zImage"), scenario.NewKernel());
}

// Failures whose end is booted: the appliance carries a real kernel, ramdisk and loader.
class BootingUpdateFault : public UpdateFault {
  protected:
    BootingUpdateFault() : UpdateFault(sandbox::BootMedia::kBootable) {}
};

TEST_F(BootingUpdateFault, VerificationFailingFiveTimesRollsBack) {
    std::string manifest = scenario.box().ReadFile(scenario.ArchivePath("checksum.velk"));
    size_t line_end = manifest.find('\n', manifest.find(" zImage "));
    manifest.insert(line_end, "7");  // a wrong probe sum
    scenario.box().WriteFile(scenario.ArchivePath("checksum.velk"), manifest);
    EXPECT_EQ(scenario.Run().exit_status, UPDT_ERR_BOOT_MEDIA);
    ExpectFailed(UPDT_ERR_BOOT_MEDIA, 'P');
    EXPECT_TRUE(Logged("updater: failed to verify images, retry 4"));
    EXPECT_FALSE(Logged("updater: failed to verify images, retry 5"));
    ExpectOldBootFiles();
    EXPECT_FALSE(scenario.box().Exists("/volume1/velkb@ckup"));
    // The appliance starts the old set again.
    if (sandbox::BootChecksEnabled()) {
        const sandbox::BootOutcome boot = sandbox::BootAppliance(scenario.box());
        EXPECT_EQ(boot.booted, sandbox::Booted::kOld) << boot;
    }
}

// Another root program mounts the boot partition during the pause before the
// verification and keeps it: the new boot set is on the partition, and it can
// be neither verified nor rolled back. The run says so (code 22, the message
// file, the log) and notes it beside the backup; the next run puts the old set
// back before anything else, then updates.
TEST_F(BootingUpdateFault, BootPartitionLostAfterTheInstallIsPutRightByTheNextRun) {
    scenario.WriteArchiveFile("uboot_do_upd.sh", R"SH(
[ -e /tmp/held-once ] && exit 0
: > /tmp/held-once
flag=/proc/sys/kernel/velk_install_flag
(
  while [ "$(head -c1 $flag)" != 1 ]; do sleep 0.05; done
  while [ "$(head -c1 $flag)" != 0 ]; do sleep 0.05; done
  mkdir -p /tmp/held && mount -t ext2 /dev/velkboot2 /tmp/held && exec sleep 600
) </dev/null >/dev/null 2>&1 &
)SH");
    sandbox::Appliance& box = scenario.box();
    EXPECT_EQ(scenario.Run().exit_status, UPDT_ERR_BOOT_UNVERIFIED) << box.Syslog().Dump();
    // The holder's mount ends with the sandbox, a moment after the run.
    ASSERT_TRUE(ReleasedWithin(box.LoopPathOf("/dev/velkboot2"), std::chrono::seconds(10)));
    ExpectFailed(UPDT_ERR_BOOT_UNVERIFIED, 'P');
    const std::string said =
        "The boot partition holds the new boot set without the new system: run the update again "
        "before restarting; it puts the old set back first.";
    EXPECT_TRUE(Logged("updater: " + said)) << box.Syslog().Dump();
    EXPECT_NE(box.ReadFile("/tmp/update.message").find(said), std::string::npos);
    EXPECT_TRUE(scenario.BootFile("zImage") == scenario.NewKernel());
    EXPECT_TRUE(box.Exists("/volume1/velkb@ckup/.rollback-pending"));
    EXPECT_TRUE(scenario.BootPartitionVerifies());
    ExpectNothingStaged();
    if (sandbox::BootChecksEnabled()) {
        const sandbox::BootOutcome boot = sandbox::BootAppliance(box);
        EXPECT_EQ(boot.booted, sandbox::Booted::kNew) << boot;
    }

    EXPECT_EQ(scenario.Run().exit_status, 0) << box.Syslog().Dump();
    EXPECT_TRUE(
        Logged("updater: an earlier run left the new boot set unverified: putting the "
               "old set back first"));
    EXPECT_TRUE(Logged("updater: rolled back: the old boot files are on the boot partition again"));
    EXPECT_FALSE(box.Exists("/volume1/velkb@ckup"));
    EXPECT_TRUE(scenario.BootFile("zImage") == scenario.NewKernel());
    EXPECT_EQ(box.Progress().substr(0, 4), "R:0:");
}

TEST_F(UpdateFault, FailedDecompressionRollsBackWithCode26) {
    scenario.WriteArchiveFile("hda1.tgz", "this is not xz data");
    EXPECT_EQ(scenario.Run({"-x"}).exit_status, UPDT_ERR_STAGING);
    ExpectFailed(UPDT_ERR_STAGING, 'C');
    EXPECT_TRUE(Logged("updater: Fail to move/extract hda1 and packages!!"));
    ExpectOldBootFiles();
    ExpectNothingStaged();
    EXPECT_FALSE(scenario.box().Exists("/volume1/velkb@ckup"));
}

// A rollback that cannot stage a copy of an old boot file changes nothing on
// the partition, which keeps its whole new set; the backup folder, the only
// copy of the old files, stays, and the log says so.
TEST_F(UpdateFault, RollbackThatCannotRestoreKeepsTheBackup) {
    scenario.WriteArchiveFile("hda1.tgz", "this is not xz data");
    sandbox::KeepRealTool(scenario.box(), "cp");
    scenario.box().InstallTool(
        "/usr/bin/cp",
        "[ \"$2\" = /volume1/velkb@ckup/rd.gz ] && exit 1\nexec /usr/libexec/real-cp \"$@\"");
    EXPECT_EQ(scenario.Run({"-x"}).exit_status, UPDT_ERR_STAGING);
    ExpectFailed(UPDT_ERR_STAGING, 'C');
    EXPECT_TRUE(Logged("updater: fail to rollback flash (restore)"));
    EXPECT_TRUE(
        Logged("updater: /volume1/velkb@ckup is kept: the boot partition could not be "
               "restored from it"));
    EXPECT_TRUE(scenario.box().Exists("/volume1/velkb@ckup/rd.gz"));
    EXPECT_TRUE(scenario.BootFile("zImage") == scenario.NewKernel());
    EXPECT_TRUE(scenario.BootPartitionVerifies());
    ExpectNothingStaged();
}

TEST_F(UpdateFault, DecompressionChildKilledIsAFailure) {
    // xz's parent is the decompression child of the updater (the shell line
    // execs its command).
    scenario.box().InstallTool("/usr/bin/xz", "kill -9 $PPID\nsleep 3");
    EXPECT_EQ(scenario.Run({"-x"}).exit_status, UPDT_ERR_STAGING);
    ExpectFailed(UPDT_ERR_STAGING, 'C');
    ExpectOldBootFiles();
    ExpectNothingStaged();
}

TEST_F(UpdateFault, NoFlashUpdateThenStagingFailureHasNoRollback) {
    scenario.WriteArchiveFile("noflashupdate", "");
    scenario.WriteArchiveFile("hda1.tgz", "this is not xz data");
    EXPECT_EQ(scenario.Run({"-x"}).exit_status, UPDT_ERR_STAGING);
    ExpectFailed(UPDT_ERR_STAGING, 'C');
    EXPECT_FALSE(Logged("updater: Restoring [zImage]"));
    ExpectOldBootFiles();
}

TEST(UpdateFaultSmallVolume, VolumeFillingUpDuringDecompression) {
    UpdateScenario scenario(40, 20 * 1024);  // a 20 MB image on a 40 MB volume holding it
    EXPECT_EQ(scenario.Run({"-x"}).exit_status, UPDT_ERR_STAGING) << scenario.box().Syslog().Dump();
    EXPECT_EQ(scenario.box().Progress().substr(0, 6), "C:-26:");
    EXPECT_TRUE(scenario.BootFile("zImage") == scenario.OldKernel());
    EXPECT_FALSE(scenario.box().Exists("/volume1/VelkUpgrade.tar"));
    EXPECT_FALSE(scenario.box().Exists("/volume1/VelkUpgrade.tar.part"));
}

TEST_F(UpdateFault, ResetReasonCheckComesBeforeTheFailureLine) {
    scenario.SetSystemVersion({.build = 7135});
    EXPECT_EQ(scenario.Run().exit_status, UPDT_ERR_TOO_OLD);
    auto& log = scenario.box().Syslog();
    int reset = log.IndexOf("updater: Start reset reason for v.7135 ");
    int failure = log.IndexOf("updater: Failed to accomplish the update! (errno = 20)");
    EXPECT_GE(reset, 0) << log.Dump();
    EXPECT_LT(reset, failure);

    scenario.SetSystemVersion({.build = 7136});
    scenario.Run();
    EXPECT_TRUE(log.Has("updater: No need to reset reason for v.7136 "));
}

// The directory the run started in cannot be entered again at the end: code 2
// with the letter of the stage that ended (here R, after "R:0").
TEST_F(UpdateFault, SavedDirectoryLostIsCode2WithLetterR) {
    scenario.SetSystemVersion({.major = 5, .minor = 2, .build = 5000});  // dumps PostgreSQL
    scenario.WriteArchiveFile("noflashupdate", "");
    scenario.box().MakeDir("/volume1/start");
    scenario.box().InstallTool("/usr/velk/etc.defaults/rc.sysv/S20pgsql.sh",
                               "chmod 000 /volume1/start");
    scenario.box().InstallTool("/usr/bin/pg_dumpall", "exit 0");
    sandbox::RunOptions options;
    options.cwd = "/volume1/start";
    options.drop_capabilities = {"CAP_DAC_OVERRIDE", "CAP_DAC_READ_SEARCH"};
    EXPECT_EQ(scenario.Run({"-r", "/volume1"}, options).exit_status, UPDT_ERR_RESTORE_DIR)
        << scenario.box().Syslog().Dump();
    EXPECT_EQ(scenario.box().Progress(), "R:-2:       ");
    EXPECT_TRUE(Logged("updater: Failed to accomplish the update! (errno = 2)"));
}

class RecoverCopy : public UpdateFault {
  protected:
    // 26 more files make 33 system patch files: more than the listing holds.
    void TooManyPatchFiles() {
        for (int i = 0; i < 26; ++i) {
            scenario.box().WriteFile(scenario.ArchivePath("extra" + std::to_string(i) + ".bin"),
                                     "x");
        }
        scenario.RewriteArchiveManifest();
    }
};

TEST_F(RecoverCopy, FailureIsOnlyLoggedOnOrdinaryModels) {
    TooManyPatchFiles();
    EXPECT_EQ(scenario.Run().exit_status, 0) << scenario.box().Syslog().Dump();
    EXPECT_TRUE(Logged("lib/system/system_patch_file_get: not enough space for rgszPathInfo[][]"));
    EXPECT_TRUE(Logged("updater: fail to get system patch file names"));
    EXPECT_EQ(scenario.BootFile("zImage"), scenario.NewKernel());
}

TEST_F(RecoverCopy, FailureOnADualHeadModelRollsBackWithCode61) {
    scenario.SetModel({.dual_head = true});
    TooManyPatchFiles();
    EXPECT_EQ(scenario.Run().exit_status, UPDT_ERR_RECOVER_BACKUP);
    ExpectFailed(UPDT_ERR_RECOVER_BACKUP, 'C');
    EXPECT_TRUE(Logged("updater: Failed to backup image"));
    ExpectOldBootFiles();
    EXPECT_FALSE(scenario.box().Exists("/volume1/velkb@ckup"));
}

}  // namespace
