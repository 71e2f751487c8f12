#include "updater/boot_media.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "lib/boot/boot_lock.h"
#include "lib/log.h"
#include "lib/path_exists.h"
#include "lib/proc.h"
#include "lib/shell_run.h"
#include "lib/text_field.h"
#include "updater/boot_patch.h"
#include "updater/factory_update.h"
#include "updater/settings.h"
#include "updater/shell.h"
#include "updater/staging.h"
#include "updater/status.h"

namespace {

constexpr char kLogTag[] = "updater";

constexpr const char* kObsoleteToolArchives[] = {"i211Tools.tgz", "i211-tools.txz",
                                                 "realtek-r8168-pg-tools.txz"};
constexpr char kBootLoaderScript[] = "uboot_do_upd.sh";
constexpr char kSpecialFactoryMarker[] = ".update_velkboot1";
constexpr int kVerifyTries = 5;
constexpr int kSpecialFactoryTries = 5;
constexpr unsigned kVerifyPauseSeconds = 5;

// The archive's boot-loader script; only a shell that cannot run at all fails.
bool RunBootLoaderScript(bool group_update) {
    static constexpr char kStep[] = "VELKRedBootUpdCheckAndApply";
    if (!PathExists(kBootLoaderScript)) {
        VLOG_ERR("%s(%d): Skip bootloader update, no %s exists", kStep, __LINE__,
                 kBootLoaderScript);
        return true;
    }
    std::string command =
        UPDTCommandLine(group_update ? "/bin/sh %s -g" : "/bin/sh %s", {kBootLoaderScript});
    if (VLIBCShellRun(command.c_str()) < 0) {
        VLOG_ERR("%s(%d):Execute %s Error", kStep, __LINE__, kBootLoaderScript);
        VLOG_ERR("fail to check if the uboot update is needed");
        return false;
    }
    return true;
}

// Copies the archive's ramdisk, kernel and GRUB configuration straight onto the
// factory partition (group updates that carry the marker).
bool SpecialFactoryTry() {
    MountedPartition factory(kFactoryPartitionDevice);
    if (!factory.ok()) {
        VLOG_ERR("Failed to mount factory partition");
        return false;
    }
    struct Copy {
        const char* file;
        const char* target_folder;
    };
    for (const Copy& copy :
         {Copy{"rd.gz", ""}, Copy{"zImage", ""}, Copy{"grub.conf", "boot/grub/"}}) {
        char target[128];
        FormatCut(target, "%s/%s%s", kBootMountPoint, copy.target_folder, copy.file);
        if (VLIBCProcExecl("/bin/cp", VLIBC_COPY_FLAGS, "-af", copy.file, target, nullptr) != 0) {
            VLOG_ERR("Failed to update %s on velkboot1", copy.file);
            return false;
        }
    }
    return true;
}

StageResult FailAndEnd(UpdateRun& run, int code, char letter) {
    run.Fail(code, letter);
    return StageResult::kFailureEnd;
}

StageResult FailAndRollBack(UpdateRun& run, int code, char letter) {
    run.Fail(code, letter);
    return UPDTBootMediaRollback(run) ? StageResult::kEnd : StageResult::kFailureEnd;
}

// Installs and verifies the boot files on the mounted boot partition, with
// retries. The owner releases the partition on the ways out that end the run;
// it is unmounted here before the pause, before a rollback and at the end.
StageResult InstallAndVerify(UpdateRun& run, const UPDATER_SETTINGS& settings,
                             MountedPartition& boot) {
    for (int attempt = 0;;) {
        if (VELKBootInstallPatch(run.boot_files, kBootPatchFileCount, settings.small_update) != 0) {
            VLOG_ERR("failed to install images");
            if (!settings.group_update) VELKBootRestorePatch(run.boot_files, kBootPatchFileCount);
            return FailAndEnd(run, UPDT_ERR_INSTALL, 'P');
        }
        UPDTProgressSet('P', 60);
        if (settings.small_update) break;

        // The boot partition is read back from a fresh mount, so the check sees
        // what reached the device; other programs may take the lock meanwhile.
        boot.Unmount();
        sleep(kVerifyPauseSeconds);
        if (!boot.Mount()) {
            VLOG_ERR("fail to unlock boot partition");
            return FailAndEnd(run, UPDT_ERR_BOOT_MEDIA, 'P');
        }
        if (VELKBootVerifyPatch(kBootMountPoint) == 0) break;

        VLOG_ERR("failed to verify images, retry %d", attempt);
        if (settings.group_update) return FailAndEnd(run, UPDT_ERR_BOOT_MEDIA, 'P');
        if (++attempt == kVerifyTries) {
            boot.Unmount();  // the rollback mounts the partition itself
            return FailAndRollBack(run, UPDT_ERR_BOOT_MEDIA, 'P');
        }
    }
    UPDTProgressSet('P', 70);
    boot.Unmount();
    UPDTProgressSet('P', 80);
    return StageResult::kDone;
}

// The boot partition's part of the stage, from the mount to its release (P 10
// to P 80). Every way out leaves the partition and the lock released.
StageResult UpdateBootPartition(UpdateRun& run, const UPDATER_SETTINGS& settings) {
    MountedPartition boot(kBootPartitionDevice);
    if (!boot.ok()) {
        VLOG_ERR("fail to unlock boot partition");
        return FailAndEnd(run, UPDT_ERR_BOOT_MEDIA, 'P');
    }
    UPDTProgressSet('P', 10);
    if (VELKBootInitPatch(run.boot_files, kBootPatchFileCount) != 0) {
        VLOG_ERR("fail to initialize patch info");
        return FailAndEnd(run, UPDT_ERR_BOOT_PREPARE, 'P');
    }
    UPDTProgressSet('P', 30);
    if (!settings.group_update && VELKBootBackupPatch(run.boot_files, kBootPatchFileCount) != 0) {
        VLOG_ERR("failed to backup images");
        return FailAndEnd(run, UPDT_ERR_BACKUP, 'P');
    }
    UPDTProgressSet('P', 40);
    return InstallAndVerify(run, settings, boot);
}

// Group updates that carry the marker: the special factory update, up to five tries.
bool SpecialFactoryUpdate() {
    for (int attempt = 0; attempt < kSpecialFactoryTries; ++attempt) {
        if (SpecialFactoryTry()) return true;
        VLOG_INFO("failed to specially update factory partition, retry %d", attempt);
    }
    return false;
}

}  // namespace

StageResult UPDTBootMediaUpdate(UpdateRun& run) {
    const UPDATER_SETTINGS& settings = UpdaterSettings();
    run.boot_media_ran = true;
    VLOG_ERR("==== Start flash update ====");
    VLOG_ERR("This is X86 platform");

    for (const char* archive : kObsoleteToolArchives) {
        if (VELKBootRemoveFile(archive) < 0) return FailAndEnd(run, UPDT_ERR_BOOT_MEDIA, 'A');
    }

    BootPatchTableInit(run.boot_files);
    VLOG_ERR("The VelkBoot partitions exist.");
    if (StageResult r = SaveCurrentDirectory(run); r != StageResult::kDone) return r;
    if (StageResult r = EnterArchiveFolder(run); r != StageResult::kDone) return r;
    UPDTProgressSet('A', 10);
    UPDTProgressSet('P', 0);

    if (!RunBootLoaderScript(settings.group_update)) {
        return FailAndEnd(run, UPDT_ERR_BOOT_PREPARE, 'P');
    }
    if (StageResult r = UpdateBootPartition(run, settings); r != StageResult::kDone) return r;

    int group_verify_failed = 0;
    if (UPDTFactoryUpdate(&group_verify_failed) != 0) {
        if (group_verify_failed) return FailAndEnd(run, UPDT_ERR_BOOT_MEDIA, 'P');
        VLOG_ERR("fail to upgrade factory partition");
        return FailAndRollBack(run, UPDT_ERR_BOOT_MEDIA, 'P');
    }

    if (settings.group_update && PathExists(kSpecialFactoryMarker) && !SpecialFactoryUpdate()) {
        VLOG_ERR("fail to specially upgrade factory partition");
        return FailAndRollBack(run, UPDT_ERR_BOOT_MEDIA, 'P');
    }

    VLOG_ERR("Skip BIOS upgrade with this platform.");
    UPDTProgressSet('P', 100);
    VLOG_ERR("==== Finish flash update ====");
    run.boot_media_touched = true;
    return StageResult::kDone;
}

bool UPDTBootMediaRollback(UpdateRun& run) {
    if (!run.boot_media_ran || UpdaterSettings().group_update) return true;
    MountedPartition boot(kBootPartitionDevice);
    if (!boot.ok()) {
        VLOG_ERR("fail to rollback flash (mount)");
        return false;
    }
    const BootRestore restore = UPDTBootRestore(run.boot_files, kBootPatchFileCount);
    if (restore.result != 0) VLOG_ERR("fail to rollback flash (restore)");
    run.boot_restore_failed = !restore.old_set_back;
    boot.Unmount();
    UPDTStagedFilesRemove();
    return true;
}
