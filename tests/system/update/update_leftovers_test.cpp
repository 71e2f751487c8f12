// What earlier runs leave behind (a backup folder, a partial image, a link at a
// mount point) and what fails half-way (a full volume, a second updater): the
// update checks before it uses, never loses the only copy of anything, and a
// failure is never reported as success.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/sandbox/host_files.h"
#include "tests/sandbox/interruption.h"
#include "tests/sandbox/update_scenario.h"
#include "updater/base/exit_codes.h"

namespace {

using sandbox::UpdateScenario;

class Leftovers : public testing::Test {
  protected:
    bool Logged(const std::string& line) { return scenario.box().Syslog().Has(line); }
    void ExpectOldBootFiles() {
        EXPECT_EQ(scenario.BootFile("zImage").substr(0, 11), "old kernel\n");
        EXPECT_EQ(scenario.BootFile("rd.gz").substr(0, 12), "old ramdisk\n");
        EXPECT_EQ(scenario.BootFile("grub_cksum.velk"), "old grub checksums\n");
        EXPECT_TRUE(scenario.BootPartitionVerifies());
    }
    // Fills the volume to the last block (as root may: reserved blocks too),
    // then frees leave_bytes again.
    void FillVolume(off_t leave_bytes) {
        const std::string filler = scenario.box().HostPath("/volume1/filler");
        int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        off_t size = 0;
        for (off_t chunk : {off_t{1} << 20, off_t{64} << 10, off_t{1} << 10}) {
            while (posix_fallocate(fd, size, chunk) == 0) size += chunk;
        }
        ASSERT_EQ(ftruncate(fd, size - leave_bytes), 0);
        close(fd);
    }

    UpdateScenario scenario;
};

// A backup folder of an older failed run holds files the partition no longer
// has: the rollback of this run must not bring them onto the partition.
TEST_F(Leftovers, StaleBackupFolderIsNotRestored) {
    scenario.box().WriteFile("/volume1/velkb@ckup/zImage", "kernel of an older failed run");
    scenario.box().WriteFile("/volume1/velkb@ckup/VERSION", "majorversion=\"6\"\n");
    scenario.WriteArchiveFile("hda1.tgz", "this is not xz data");  // staging fails: rollback
    EXPECT_EQ(scenario.Run({"-x"}).exit_status, UPDT_ERR_STAGING) << scenario.box().Syslog().Dump();
    EXPECT_TRUE(Logged("updater: Restoring [VERSION]"));
    ExpectOldBootFiles();
    EXPECT_EQ(scenario.BootFiles(),
              (std::vector<std::string>{"checksum.velk", "grub_cksum.velk", "rd.gz", "zImage"}));
}

// An install cut off in the burst of its renames (by a power cut, or an older
// updater that renamed file by file) leaves a mixed partition beside the
// complete backup of the old set. The rerun keeps that backup; when it fails
// too, its rollback brings back the old set, not the mixed one.
TEST_F(Leftovers, InterruptedInstallKeepsTheLastGoodBackup) {
    scenario.WriteArchiveFile("hda1.tgz", "this is not xz data");  // the run fails at staging
    const std::string backup = scenario.box().HostPath("/volume1/velkb@ckup");
    sandbox::MakeHostDirs(backup);
    scenario.box().WithDeviceFiles("/dev/velkboot2", [&](const std::string& root) {
        for (const char* name : {"zImage", "rd.gz", "grub_cksum.velk", "checksum.velk"}) {
            sandbox::WriteHostFile(backup + "/" + name, sandbox::ReadHostFile(root + "/" + name));
        }
        sandbox::WriteHostFile(root + "/zImage", scenario.NewKernel());  // old manifest
    });
    ASSERT_FALSE(scenario.BootPartitionVerifies());
    EXPECT_EQ(scenario.Run({"-x"}).exit_status, UPDT_ERR_STAGING) << scenario.box().Syslog().Dump();
    EXPECT_TRUE(
        Logged("updater: boot partition does not verify (an interrupted update): "
               "/volume1/velkb@ckup keeps the last good set"));
    ExpectOldBootFiles();
}

// Without a leftover backup folder there is nothing to weigh against the
// partition: the boot files are checksummed once, by the verification after
// the install.
TEST_F(Leftovers, BackupWithoutALeftoverFolderRunsNoChecksum) {
    sandbox::KeepRealTool(scenario.box(), "cksum");
    scenario.box().InstallTool("/usr/bin/cksum", "exec /usr/libexec/real-cksum \"$@\"");
    ASSERT_EQ(scenario.Run().exit_status, 0) << scenario.box().Syslog().Dump();
    int kernel_sums = 0;
    for (const std::string& call : scenario.box().ToolCalls("/usr/bin/cksum")) {
        if (call.ends_with(" /tmp/bootmnt/zImage")) ++kernel_sums;
    }
    EXPECT_EQ(kernel_sums, 1);
}

// On a nearly full volume the copy of a file the partition has stops short:
// the backup fails before anything is installed, whether the row is required
// or not, and no restore trusts the partial copy.
TEST_F(Leftovers, BackupThatDoesNotFitIsCode15) {
    scenario.box().WithDeviceFiles("/dev/velkboot2", [](const std::string& root) {
        sandbox::WriteHostFile(root + "/vendor", sandbox::NoiseBytes(1536 * 1024, 9));
    });
    scenario.WriteArchiveFile("vender", "new vendor data\n");
    FillVolume(512 * 1024);
    EXPECT_EQ(scenario.Run().exit_status, UPDT_ERR_BACKUP) << scenario.box().Syslog().Dump();
    EXPECT_EQ(scenario.box().Progress().substr(0, 6), "P:-15:");
    EXPECT_TRUE(
        scenario.box().Syslog().Contains("fail to backup images. cp -f /tmp/bootmnt/vendor "));
    EXPECT_FALSE(Logged("updater: file [zImage] is being copied to [/tmp/bootmnt]"));
    EXPECT_TRUE(scenario.BootFile("vendor") == sandbox::NoiseBytes(1536 * 1024, 9));
    EXPECT_EQ(scenario.BootFile("zImage").substr(0, 11), "old kernel\n");
}

// A partial image of a killed decompression takes room on the volume: it goes
// before the choice, so the image is decompressed again and only one name is staged.
TEST_F(Leftovers, OnlyOneImageNameIsStaged) {
    scenario.box().WriteFile("/volume1/VelkUpgrade.tar", sandbox::NoiseBytes(50 * 1024 * 1024, 10));
    ASSERT_EQ(scenario.Run().exit_status, 0) << scenario.box().Syslog().Dump();
    EXPECT_EQ(scenario.box().ReadFile("/volume1/VelkUpgrade.tar").size(), 1024u * 1024u);
    EXPECT_FALSE(scenario.box().Exists("/volume1/VelkUpgrade.tar.gz"));
    EXPECT_TRUE(scenario.box().Exists("/volume1/upd@te/hda1.tgz"));
}

// The volume fills up right before the manifest of the image to be moved is
// written: that is a staging failure, and the image stays in the archive, so
// that the same update can be run again once there is room.
TEST_F(Leftovers, ManifestThatCannotBeWrittenFailsAndKeepsTheImage) {
    scenario.SetArchiveVersion({.package_kb = 60000});  // the move is chosen
    const std::string image = scenario.box().ReadFile(scenario.ArchivePath("hda1.tgz"));
    sandbox::KeepRealTool(scenario.box(), "cksum");
    scenario.box().InstallTool("/usr/bin/cksum", R"SH(/usr/libexec/real-cksum "$@" || exit $?
case "$3" in hda1.tgz)
    dd if=/dev/zero of=/volume1/filler bs=64k 2>/dev/null
    dd if=/dev/zero of=/volume1/filler bs=1k oflag=append conv=notrunc 2>/dev/null ;;
esac
exit 0)SH");
    EXPECT_EQ(scenario.Run().exit_status, UPDT_ERR_STAGING) << scenario.box().Syslog().Dump();
    EXPECT_TRUE(Logged("updater: writing unequal bytes to file"));
    EXPECT_FALSE(
        scenario.box().Syslog().Contains("checksum of /volume1/VelkUpgrade.tar.gz is written"));
    EXPECT_TRUE(scenario.box().ReadFile(scenario.ArchivePath("hda1.tgz")) == image);
    EXPECT_FALSE(scenario.box().Exists("/volume1/VelkUpgrade.tar.gz"));
    scenario.box().Remove("/volume1/filler");
    ExpectOldBootFiles();

    scenario.box().InstallTool("/usr/bin/cksum", "exec /usr/libexec/real-cksum \"$@\"");
    ASSERT_EQ(scenario.Run().exit_status, 0) << scenario.box().Syslog().Dump();
    EXPECT_TRUE(scenario.box().ReadFile("/volume1/VelkUpgrade.tar.gz") == image);
    EXPECT_NE(scenario.box().ReadFile("/volume1/checksum.velk").find(" VelkUpgrade.tar.gz "),
              std::string::npos);
}

// The mount points the program creates must be its own folders: a link
// would take the partition elsewhere. A link of root's there (a hard link to a
// file of root's looks the same) is moved aside like anything else that is not
// a folder, and the update goes on on a new folder; nothing goes through it.
TEST_F(Leftovers, BootMountPointLinkOfRootIsMovedAside) {
    scenario.box().MakeDir("/volume1/elsewhere");
    scenario.box().Symlink("/volume1/elsewhere", "/tmp/bootmnt");
    EXPECT_EQ(scenario.Run().exit_status, 0) << scenario.box().Syslog().Dump();
    EXPECT_TRUE(
        Logged("boot/boot_lock(): /tmp/bootmnt is not a folder (mode 120777, 1 links): "
               "moving it aside"))
        << scenario.box().Syslog().Dump();
    EXPECT_EQ(scenario.box().ListDir("/volume1/elsewhere"), std::vector<std::string>{});
    EXPECT_TRUE(scenario.BootFile("zImage") == scenario.NewKernel());
}

// A link at /tmpRoot pointing at the volume: the system partition is not
// mounted over the volume, and the volume is not unmounted through the link.
TEST_F(Leftovers, RootMountPointLinkIsNeitherMountedNorUnmounted) {
    sandbox::RunOptions options;
    options.program = "/bin/sh";
    auto r =
        scenario.Run({"-c", "ln -s /volume1 /tmpRoot && exec /volume1/upd@te/updater"}, options);
    EXPECT_EQ(r.exit_status, 0) << scenario.box().Syslog().Dump();
    EXPECT_TRUE(Logged("updater: mount root partition failed. devPath=/dev/md0, path=/tmpRoot"));
    EXPECT_TRUE(Logged("updater: fail to mount root partition at /tmpRoot"));
    EXPECT_FALSE(scenario.box().Exists("/volume1/.velk"));
    EXPECT_TRUE(scenario.box().Exists("/volume1/VelkUpgrade.tar"));  // staged on the real volume
}

// Two updaters started at once: one waits for the other, both boot stages run
// one after the other, and both complete.
TEST_F(Leftovers, TwoUpdatersAtOnceRunOneAfterTheOther) {
    sandbox::RunOptions options;
    options.program = "/bin/sh";
    auto r = scenario.Run({"-c", R"SH(
/volume1/upd@te/updater & a=$!
/volume1/upd@te/updater & b=$!
wait $a; echo $? > /.sandbox/a
wait $b; echo $? > /.sandbox/b)SH"},
                          options);
    ASSERT_EQ(r.exit_status, 0);
    EXPECT_EQ(scenario.box().ReadFile("/.sandbox/a"), "0\n") << scenario.box().Syslog().Dump();
    EXPECT_EQ(scenario.box().ReadFile("/.sandbox/b"), "0\n");
    EXPECT_TRUE(Logged("updater: another update is running: waiting for it to end"));
    std::vector<std::string> stages;
    for (const auto& line : scenario.box().Syslog().Lines()) {
        if (line.normal.find("flash update ====") != std::string::npos) {
            stages.push_back(line.normal);
        }
    }
    EXPECT_EQ(
        stages,
        (std::vector<std::string>{
            "updater: ==== Start flash update ====", "updater: ==== Finish flash update ====",
            "updater: ==== Start flash update ====", "updater: ==== Finish flash update ===="}));
    EXPECT_EQ(scenario.BootFile("zImage"), scenario.NewKernel());
    EXPECT_TRUE(scenario.BootPartitionVerifies());
    EXPECT_EQ(scenario.box().ReadFile("/volume1/VelkUpgrade.tar").size(), 1024u * 1024u);
}

}  // namespace
