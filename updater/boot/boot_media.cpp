#include "updater/boot/boot_media.h"

#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <string>

#include "lib/boot/boot_lock.h"
#include "lib/files/durable.h"
#include "lib/files/path_exists.h"
#include "lib/log.h"
#include "lib/proc/proc.h"
#include "lib/proc/shell_run.h"
#include "lib/text_field.h"
#include "updater/base/paths.h"
#include "updater/base/settings.h"
#include "updater/base/shell.h"
#include "updater/base/status.h"
#include "updater/boot/boot_patch.h"
#include "updater/boot/factory_update.h"
#include "updater/boot/file_install.h"
#include "updater/boot/pending_rollback.h"

namespace {

constexpr char kLogTag[] = "updater";

constexpr const char* kObsoleteToolArchives[] = {"i211Tools.tgz", "i211-tools.txz",
                                                 "realtek-r8168-pg-tools.txz"};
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

// Puts the archive's ramdisk and kernel, then its GRUB configuration, onto the
// factory partition (group updates that carry the marker): each folder's files
// change as one set, staged beside their names and synced first.
bool SpecialFactoryTry() {
    MountedPartition factory(kFactoryPartitionDevice);
    if (!factory.ok()) {
        VLOG_ERR("Failed to mount factory partition");
        return false;
    }
    struct Folder {
        const char* path;
        std::initializer_list<const char*> files;
    };
    const std::string top = kBootMountPoint;
    for (const Folder& folder :
         {Folder{"", {"rd.gz", "zImage"}}, Folder{"/boot/grub", {"grub.conf"}}}) {
        FileSetChange change(top + folder.path);
        for (const char* file : folder.files) {
            const int status = change.StageCopy(file, file, "-af");
            if (status != 0) {
                VLOG_ERR("Failed to update %s on velkboot1", file);
                if (status < 0) VLOG_ERR("failed to sync the new %s [%m]", file);
                return false;
            }
        }
        if (!change.Commit()) {
            VLOG_ERR("failed to put the new files in place in %s [%m]", change.folder().c_str());
            return false;
        }
    }
    if (!factory.Unmount()) {
        VLOG_ERR("the factory partition could not be released");
        return false;
    }
    return true;
}

StageResult FailAndEnd(RunStatus& status, int code, char letter) {
    status.Fail(code, letter);
    return StageResult::kFailureEnd;
}

StageResult FailAndRollBack(RunStatus& status, int code, char letter) {
    status.Fail(code, letter);
    return StageResult::kRollBack;
}

bool StopAsked() {
    return UPDTStopAsked("the boot media update");
}

// Installs and verifies the boot files on the mounted boot partition, with
// retries. The owner releases the partition on the ways out that end the run;
// it is unmounted here before the pause, before a rollback and at the end.
StageResult InstallAndVerify(RunStatus& run, BootMediaRun& media, const UPDATER_SETTINGS& settings,
                             MountedPartition& boot) {
    BOOT_PATCH_FILE* files = media.files;
    for (int attempt = 0;;) {
        if (VELKBootInstallPatch(files, kBootPatchFileCount, settings.small_update) != 0) {
            VLOG_ERR("failed to install images");
            if (!settings.group_update) {
                if (VELKBootRestorePatch(files, kBootPatchFileCount) != 0) {
                    VLOG_ERR("%s keeps the old boot files", UPDTBackupFolder().c_str());
                } else {
                    media.installed = false;  // the old set is back
                }
            }
            return FailAndEnd(run, UPDT_ERR_INSTALL, 'P');
        }
        media.installed = true;
        UPDTProgressSet('P', 60);
        if (StopAsked()) {
            // Installed, not verified: the old set goes back.
            static_cast<void>(boot.Unmount());
            return FailAndRollBack(run, UPDT_ERR_STOPPED, 'P');
        }
        if (settings.small_update) break;

        // The boot partition is read back from a fresh mount, so the check sees
        // what reached the device; other programs may take the lock meanwhile.
        // A partition that stays busy cannot be read afresh: no verification.
        if (!boot.Unmount()) {
            VLOG_ERR("the boot partition could not be released for its verification");
            return FailAndRollBack(run, UPDT_ERR_BOOT_MEDIA, 'P');
        }
        sleep(kVerifyPauseSeconds);  // a signal ends the pause early
        if (StopAsked()) return FailAndRollBack(run, UPDT_ERR_STOPPED, 'P');
        if (!boot.Mount()) {
            // Installed, never verified: the rollback tries a mount of its own.
            VLOG_ERR("fail to unlock boot partition");
            return FailAndRollBack(run, UPDT_ERR_BOOT_MEDIA, 'P');
        }
        if (VELKBootVerifyPatch(kBootMountPoint) == 0) break;

        VLOG_ERR("failed to verify images, retry %d", attempt);
        if (settings.group_update) return FailAndEnd(run, UPDT_ERR_BOOT_MEDIA, 'P');
        if (++attempt == kVerifyTries) {
            // The rollback mounts the partition itself; one that stayed busy
            // fails that mount, which ends the run.
            static_cast<void>(boot.Unmount());
            return FailAndRollBack(run, UPDT_ERR_BOOT_MEDIA, 'P');
        }
    }
    UPDTProgressSet('P', 70);
    // Verified, and synced before a busy partition is detached: either way done.
    static_cast<void>(boot.Unmount());
    UPDTProgressSet('P', 80);
    return StageResult::kDone;
}

// The boot partition's part of the stage, from the mount to its release (P 10
// to P 80). Every way out leaves the partition and the lock released.
StageResult UpdateBootPartition(RunStatus& run, BootMediaRun& media,
                                const UPDATER_SETTINGS& settings) {
    BOOT_PATCH_FILE* files = media.files;
    MountedPartition boot(kBootPartitionDevice);
    if (!boot.ok()) {
        VLOG_ERR("fail to unlock boot partition");
        return FailAndEnd(run, UPDT_ERR_BOOT_MEDIA, 'P');
    }
    UPDTProgressSet('P', 10);
    if (VELKBootInitPatch(files, kBootPatchFileCount) != 0) {
        VLOG_ERR("fail to initialize patch info");
        return FailAndEnd(run, UPDT_ERR_BOOT_PREPARE, 'P');
    }
    UPDTProgressSet('P', 30);
    if (!settings.group_update && VELKBootBackupPatch(files, kBootPatchFileCount) != 0) {
        VLOG_ERR("failed to backup images");
        return FailAndEnd(run, UPDT_ERR_BACKUP, 'P');
    }
    UPDTProgressSet('P', 40);
    // Backed up, nothing installed yet: the run ends as a failed install would
    // have left it, with the old set in place.
    if (StopAsked()) return FailAndEnd(run, UPDT_ERR_STOPPED, 'P');
    return InstallAndVerify(run, media, settings, boot);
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

StageResult UPDTBootMediaUpdate(RunStatus& status, BootMediaRun& media,
                                const std::function<StageResult()>& enter_archive) {
    const UPDATER_SETTINGS& settings = UpdaterSettings();
    media.ran = true;
    VLOG_ERR("==== Start flash update ====");
    VLOG_ERR("This is X86 platform");

    for (const char* archive : kObsoleteToolArchives) {
        if (VELKBootRemoveFile(archive) < 0) return FailAndEnd(status, UPDT_ERR_BOOT_MEDIA, 'A');
    }

    BootPatchTableInit(media.files);
    VLOG_ERR("The VelkBoot partitions exist.");
    if (StageResult r = enter_archive(); r != StageResult::kDone) return r;
    UPDTProgressSet('A', 10);
    UPDTProgressSet('P', 0);

    if (!RunBootLoaderScript(settings.group_update)) {
        return FailAndEnd(status, UPDT_ERR_BOOT_PREPARE, 'P');
    }
    if (StopAsked()) return FailAndEnd(status, UPDT_ERR_STOPPED, 'P');
    if (StageResult r = UpdateBootPartition(status, media, settings); r != StageResult::kDone) {
        return r;
    }

    if (StopAsked()) return FailAndRollBack(status, UPDT_ERR_STOPPED, 'P');
    int group_verify_failed = 0;
    if (UPDTFactoryUpdate(&group_verify_failed) != 0) {
        if (group_verify_failed) return FailAndEnd(status, UPDT_ERR_BOOT_MEDIA, 'P');
        VLOG_ERR("fail to upgrade factory partition");
        return FailAndRollBack(status, UPDT_ERR_BOOT_MEDIA, 'P');
    }

    if (settings.group_update && PathExists(kSpecialFactoryMarker) && !SpecialFactoryUpdate()) {
        VLOG_ERR("fail to specially upgrade factory partition");
        return FailAndRollBack(status, UPDT_ERR_BOOT_MEDIA, 'P');
    }

    VLOG_ERR("Skip BIOS upgrade with this platform.");
    UPDTProgressSet('P', 100);
    VLOG_ERR("==== Finish flash update ====");
    media.touched = true;
    return StageResult::kDone;
}

BootRollback UPDTBootMediaRollback(BootMediaRun& media) {
    if (!media.ran || UpdaterSettings().group_update) return media.rollback = BootRollback::kNone;
    MountedPartition boot(kBootPartitionDevice);
    if (!boot.ok()) {
        VLOG_ERR("fail to rollback flash (mount)");
        if (media.installed)
            static_cast<void>(UPDTNotePendingRollback(media.files, kBootPatchFileCount));
        return media.rollback = BootRollback::kNotMounted;
    }
    const BootRestore restore = UPDTBootRestore(media.files, kBootPatchFileCount);
    if (restore.result != 0) VLOG_ERR("fail to rollback flash (restore)");
    static_cast<void>(boot.Unmount());  // the restore synced its folder; a busy one is detached
    if (!restore.old_set_back) return media.rollback = BootRollback::kFailed;
    VLOG_ERR("rolled back: the old boot files are on the boot partition again");
    return media.rollback = BootRollback::kRolledBack;
}

void UPDTBackupFolderRemove(const BootMediaRun& media) {
    const std::string backup = UPDTBackupFolder();
    if (media.rollback == BootRollback::kFailed) {
        VLOG_ERR("%s is kept: the boot partition could not be restored from it", backup.c_str());
        return;
    }
    int removed = VLIBCExec("/bin/rm", "-rf", backup.c_str());
    if (removed != 0) VLOG_ERR("fail to remove %s [%d]", backup.c_str(), removed);
    if (!SyncFolderOf(backup.c_str())) {
        VLOG_ERR("failed to sync the folder of %s [%m]", backup.c_str());
    }
}
