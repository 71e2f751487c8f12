#include "updater/boot/boot_patch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "lib/boot/boot_lock.h"
#include "lib/boot/checksum_manifest.h"
#include "lib/files/durable.h"
#include "lib/files/path_exists.h"
#include "lib/log.h"
#include "lib/proc/proc.h"
#include "updater/base/settings.h"
#include "updater/base/shell.h"
#include "updater/boot/file_install.h"
#include "updater/boot/manifest_copy.h"
#include "updater/checks/checks.h"

namespace {

constexpr char kLogTag[] = "updater";
constexpr char kAssembledManifestSuffix[] = "tmp";  // /tmp/checksum.velk.tmp

constexpr BOOT_PATCH_FILE kBootPatchFiles[kBootPatchFileCount] = {
    {"zImage", "zImage", 0, 1},
    {"rd.gz", "rd.gz", 0, 1},
    {"vendor", "vender", 0, 0},  // the one row whose two names differ
    {"grub_cksum.velk", "grub_cksum.velk", 0, 1},
    {"hda1.tgz", "hda1.tgz", 0, 0},
    {"updater", "updater", 0, 0},
    {"VERSION", "VERSION", 0, 0},
    {kManifestName, kManifestName, 0, 0},
};

std::string OnPartition(const char* name) {
    return std::string(kBootMountPoint) + "/" + name;
}

bool ExistsOnPartition(const char* name) {
    struct stat st;
    return lstat(OnPartition(name).c_str(), &st) == 0;
}

// Copies that an interrupted install or restore left beside the real names.
void RemovePartialCopies(const BOOT_PATCH_FILE* table, int count) {
    for (int i = 0; i < count; ++i) {
        for (const char* name : {table[i].file, table[i].name}) {
            if (name == table[i].name && strcmp(name, table[i].file) == 0) continue;  // done
            RemoveLeftover(UPDTPartialName(OnPartition(name)));
            RemoveLeftover(UPDTPreviousName(OnPartition(name)));
        }
    }
}

// Files that leave the boot partition instead of being copied to it: the
// updater and the archive's VERSION always, the system image unless the
// appliance boots from eMMC.
bool RemovedFromPartition(const char* file) {
    return strcmp(file, "updater") == 0 || strcmp(file, "VERSION") == 0 ||
           (strcmp(file, "hda1.tgz") == 0 && !UpdaterSettings().emmc_boot);
}

}  // namespace

std::string UPDTBackupFolder() {
    return std::string(UpdaterSettings().volume) + "/" + kBackupFolderName;
}

int VELKBootVerifyPatch(const char* directory) {
    static constexpr char kStep[] = "VELKBootVerifyPatch";
    if (VLIBCChecksumVerify(directory) != 0) {
        VLOG_STEP_ERR(kStep, "fail to copy checksum file.");
        return -1;
    }
    return 0;
}

void BootPatchTableInit(BOOT_PATCH_FILE (&table)[kBootPatchFileCount]) {
    for (int i = 0; i < kBootPatchFileCount; ++i) table[i] = kBootPatchFiles[i];
}

int VELKBootRemoveFile(const char* name) {
    MountedPartition boot(kBootPartitionDevice);
    if (!boot.ok()) {
        VLOG_ERR("Failed to mount boot partition");
        return -1;
    }
    std::string path = OnPartition(name);
    if (!PathExists(path)) return 0;
    int status = UPDTShellStatus(UPDTCommandLine("/bin/rm -f %s", {path}));
    if (status != 0) {
        VLOG_ERR("Failed to remove file:%s, Err[%d]", path.c_str(), status);
        return status < 0 ? 255 : status;
    }
    return 0;
}

int VELKBootInitPatch(BOOT_PATCH_FILE* table, int count) {
    static constexpr char kStep[] = "VELKBootInitPatch";
    for (int i = 0; i < count; ++i) {
        BOOT_PATCH_FILE& row = table[i];
        struct stat st;
        if (!PathExists(row.file)) {
            row.present = 0;
            if (row.required) {
                VLOG_ERR("Lake of %s for upgrade", row.file);
                return -1;
            }
            std::string installed = OnPartition(row.file);
            if (stat(installed.c_str(), &st) != 0 && errno != ENOENT) {
                VLOG_ERR("Failed to stat file %s", installed.c_str());
                return -1;
            }
            continue;
        }
        if (stat(row.file, &st) != 0) {
            VLOG_STEP_ERR(kStep, "failed to stat file %s", row.file);
            return -1;
        }
        row.present = 1;
    }
    return 0;
}

int VELKBootBackupPatch(BOOT_PATCH_FILE* table, int count) {
    const std::string volume = UpdaterSettings().volume;
    const std::string folder = UPDTBackupFolder();
    // Only a folder left by an earlier run calls for the look at the partition.
    const bool leftover = PathExists(folder);
    if (leftover && VLIBCChecksumVerify(kBootMountPoint) != 0 &&
        VLIBCChecksumVerify(folder.c_str()) == 0) {
        VLOG_ERR(
            "boot partition does not verify (an interrupted update): %s keeps the last good set",
            folder.c_str());
        return 0;
    }
    // Anything older in the folder no longer matches the partition: the backup
    // holds exactly what this run finds, and restore brings back only that.
    int cleared = leftover ? VLIBCExec("/bin/rm", "-rf", folder.c_str()) : 0;
    if (cleared != 0 ||
        UPDTShellStatus(UPDTCommandLine("/bin/mkdir -p %s/%s", {volume, kBackupFolderName})) != 0) {
        VLOG_ERR("fail to create %s.", kBackupFolderName);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        const BOOT_PATCH_FILE& row = table[i];
        if (row.present != 1) continue;
        // A file the partition does not have is not kept: restore removes it.
        if (!row.required && !ExistsOnPartition(row.name)) continue;
        std::string command = UPDTCommandLine(
            "cp -f %s/%s %s/%s", {kBootMountPoint, row.name, volume, kBackupFolderName});
        // Only a complete copy on the disk counts: the rollback trusts it.
        if (UPDTShellStatus(command) != 0 || !SyncFile((folder + "/" + row.name).c_str())) {
            VLOG_ERR("fail to backup images. %s", command.c_str());
            return -1;
        }
    }
    if (!SyncFolder(folder.c_str()) || !SyncFolderOf(folder.c_str())) {
        VLOG_ERR("failed to sync the backup folder %s [%m]", folder.c_str());
        return -1;
    }
    return 0;
}

int VELKBootInstallPatch(BOOT_PATCH_FILE* table, int count, int small_update) {
    SYS_VERSION_INFO system{};
    PATCH_VERSION_INFO patch{};
    int code = -1;
    if (UPDTGetSysVersionInfo("/", &system, &code) != 0) {
        VLOG_ERR("Failed to get sys (/) info");
        return -1;
    }
    const char* work_dir = UpdaterSettings().work_dir;
    if (UPDTGetPatchVersionInfo(work_dir, &patch, &code) != 0) {
        VLOG_ERR("Failed to get patch (%s) info", work_dir);
        return -1;
    }
    // The copies are staged beside their names and renamed in one burst at the
    // end, the manifest last: the partition holds the old set or the new one.
    ManifestedCopy install(kBootMountPoint, kAssembledManifestSuffix);
    // Whatever the removal leaves, the manifest is started as a new file below.
    static_cast<void>(UPDTShellStatus(UPDTCommandLine("/bin/rm -f %s", {install.temp_manifest()})));
    RemovePartialCopies(table, count);
    if (!small_update && !install.StartManifest()) {
        VLOG_ERR("Fail to get checksum. [%s]", install.temp_manifest().c_str());
        return -1;
    }

    for (int i = 0; i < count; ++i) {
        const BOOT_PATCH_FILE& row = table[i];
        if (row.present != 1 || strcmp(row.name, kManifestName) == 0) continue;
        int status;
        if (RemovedFromPartition(row.file)) {
            VLOG_ERR("file [%s/%s] is being removed", kBootMountPoint, row.file);
            status =
                UPDTShellStatus(UPDTCommandLine("/bin/rm -f %s/%s", {kBootMountPoint, row.file}));
        } else {
            if (!small_update) {
                std::string lookup;
                if (install.AppendLines(row.name, &lookup) != 0) {
                    VLOG_ERR("Fail to get checksum. [%s]", lookup.c_str());
                    return -1;
                }
                VLOG_ERR("checksum generated by [%s]", lookup.c_str());
            }
            VLOG_ERR("file [%s] is being copied to [%s]", row.file, kBootMountPoint);
            status = install.CopyFile(row.file);
        }
        if (status != 0) {
            VLOG_ERR("fail to install patch.");
            return -1;
        }
        VLOG_ERR("file [%s/%s] process done.", kBootMountPoint, row.file);
    }

    if (!small_update) {
        // The new boot manifest holds exactly the archive's lines of the copied
        // files, and goes in with them.
        std::string command = UPDTCommandLine(
            "/bin/cp -f %s %s", {install.temp_manifest(), UPDTPartialName(install.manifest())});
        if (install.InstallManifest() != 0) {
            VLOG_ERR("failed to put the boot files and %s in place [%m]",
                     install.manifest().c_str());
            return -1;
        }
        VLOG_ERR("checksum file updated by [%s]", command.c_str());
    } else if (!install.Commit()) {
        VLOG_ERR("failed to put the boot files in place [%m]");
        return -1;
    }
    int ret = UPDTShellStatus("/bin/sync");
    if (ret != 0) {
        VLOG_ERR("Cmd [%s] fail, ret = %d", "/bin/sync", ret);
        return -1;
    }
    return 0;
}

BootRestore UPDTBootRestore(BOOT_PATCH_FILE* table, int count) {
    // The old files are staged beside the partition's, then put in place in one
    // burst with the manifest (the last row) last.
    FileSetChange restore(kBootMountPoint);
    BootRestore outcome;
    bool staged = true;
    for (int i = 0; i < count; ++i) {
        const BOOT_PATCH_FILE& row = table[i];
        if (row.present != 1) {
            VLOG_ERR("Skip restoring [%s]", row.name);
            continue;
        }
        VLOG_ERR("Restoring [%s]", row.name);
        std::string source = UPDTBackupFolder() + "/" + row.name;
        std::string target = OnPartition(row.name);
        int status;
        if (PathExists(source)) {
            status = restore.StageCopy(source, row.name);
            staged = staged && status == 0;
            VLOG_ERR("Copying file [%s] as [%s], result[%d]", source.c_str(), target.c_str(),
                     status);
        } else {
            // No backup: the file did not exist before the update.
            status = ExistsOnPartition(row.name) ? 0 : -1;
            if (status == 0) restore.StageRemoval(row.name);
            VLOG_ERR("Removing file [%s], result[%d]", target.c_str(), status);
        }
        if (status != 0) {
            VLOG_ERR("Restore [%s] fail, remove it from velkboot", row.name);
            outcome.result = -1;
        }
    }
    if (!staged || !restore.Commit()) {
        VLOG_ERR("the old boot files could not be put back: the boot partition keeps its files");
        outcome.result = -1;
        outcome.old_set_back = false;
    }
    return outcome;
}

int VELKBootRestorePatch(BOOT_PATCH_FILE* table, int count) {
    return UPDTBootRestore(table, count).result;
}
