/*
 * Makes the recovery copy of the system files on the root partition. Backup lists the archive's
 * patch files, drops the signed listing and its signature, mounts the root partition and runs the
 * space estimate. It then hands the names to CopyToRecoverFolder, which wipes and recreates the
 * recover-patch folder. That function stages each file and its manifest lines in one
 * ManifestedCopy, committed once at the end.
 */
#include "updater/boot/recover_patch.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "lib/files/durable.h"
#include "lib/files/system_patch_file_get.h"
#include "lib/log.h"
#include "lib/platform/platform_flags.h"
#include "lib/signature/listing_names.h"
#include "updater/base/shell.h"
#include "updater/boot/boot_media.h"
#include "updater/boot/manifest_copy.h"
#include "updater/checks/checks.h"

namespace {

constexpr char kLogTag[] = "updater";

constexpr char kRecoverManifestSuffix[] = "recover";  // /tmp/checksum.velk.recover
// Byte size of Backup's name array; divided by kSystemPatchSlotSize, it gives the number of slots.
constexpr int kSlotCapacity = 2048;

// The backup itself, on the mounted root partition. false on a failure (logged).
bool CopyToRecoverFolder(const char (*files)[kSystemPatchSlotSize], int count,
                         const std::string& folder) {
    // A failed wipe is only logged; the mkdir that follows decides whether the folder can be used.
    int status = UPDTShellStatus(UPDTCommandLine("/bin/rm -rf %s", {folder}));
    if (status != 0) {
        VLOG_ERR("fail to clear velk boot folder (%s). WEXITSTATUS()=%d", folder.c_str(), status);
    }
    status = UPDTShellStatus(UPDTCommandLine("/bin/mkdir -p -m 0755 %s", {folder}));
    if (status != 0) {
        VLOG_ERR("fail to create velk boot folder (%s). WEXITSTATUS()=%d", folder.c_str(), status);
        VLOG_ERR("fail to make velk boot folder (%s).", folder.c_str());
        return false;
    }
    // The folder's own entry is on the disk before files go into it.
    if (!SyncFolderOf(folder.c_str())) {
        VLOG_ERR("fail to make velk boot folder (%s).", folder.c_str());
        return false;
    }
    ManifestedCopy backup(folder, kRecoverManifestSuffix);
    if (!backup.StartManifest()) {
        VLOG_ERR("fail to back up image to %s", folder.c_str());
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const char* file = files[i];
        bool copied = backup.CopyFile(file) == 0;
        if (!copied) {
            VLOG_ERR("fail to backup image files. file(%s), to path(%s)", file, folder.c_str());
        } else {
            // Non-zero also when grep finds no line for the file, so a file the archive manifest
            // does not name fails the backup.
            status = backup.AppendLines(file);
            if (status != 0) {
                VLOG_ERR("failed to get checksum, file(%s), Error[%d]", file, status);
                copied = false;
            }
        }
        // The first failing file returns at once; the staged copies are removed when backup goes,
        // and nothing is renamed into the folder.
        if (!copied) {
            VLOG_ERR("fail to back up image to %s", folder.c_str());
            return false;
        }
    }
    // Staged after every file, the manifest is renamed last in the commit.
    if (backup.StageManifest() != 0) {
        VLOG_ERR("failed to update recover patch checksum");
        VLOG_ERR("fail to back up image to %s", folder.c_str());
        return false;
    }
    if (!backup.Commit()) {
        VLOG_ERR("failed to put the recovery copy in place in %s [%m]", folder.c_str());
        VLOG_ERR("fail to back up image to %s", folder.c_str());
        return false;
    }
    VLOG_ERR("successfully backup image for System Migration in path (%s).", folder.c_str());
    return true;
}

// A signed archive's listing and its signature are made after the manifest,
// which does not name them, and are no files of the system: the recovery copy
// leaves them out. The count of the names kept.
int WithoutSignatureFiles(char (*files)[kSystemPatchSlotSize], int count) {
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        if (strcmp(files[i], kListingName) == 0 || strcmp(files[i], kListingSignatureName) == 0) {
            continue;
        }
        // Compacts in place: names A, listing, B become A, B with 2 returned; slots past the count
        // keep what they held.
        if (kept != i) memcpy(files[kept], files[i], kSystemPatchSlotSize);
        ++kept;
    }
    return kept;
}

bool Backup() {
    char files[kSlotCapacity / kSystemPatchSlotSize][kSystemPatchSlotSize] = {};
    int count = 0;
    if (VELKSystemPatchFileGet(".", files, kSlotCapacity, &count) != 0) {
        VLOG_ERR("fail to get system patch file names");
        return false;
    }
    count = WithoutSignatureFiles(files, count);
    MountedSystemPartition root(MountedSystemPartition::Release::kAfterMount);
    if (!root.Mount()) return false;
    return UPDTBackupSpaceEstimate(files, count) &&
           CopyToRecoverFolder(files, count, std::string(kRootMountPoint) + kRecoverPatchFolder);
}

}  // namespace

bool UPDTBackupSpaceEstimate(const char (*files)[kSystemPatchSlotSize], int count) {
    struct statvfs fs;
    if (statvfs(kRootMountPoint, &fs) != 0) {
        VLOG_ERR("failed to statfs %s", kRootMountPoint);
        VLOG_ERR("not enough space for backup velk image.");
        return false;
    }
    // Bytes free to unprivileged writers, in 64 bits so block size times count cannot overflow.
    // Each file then takes its allocated size, with st_blocks in 512-byte units: 4096 × 1000 =
    // 4096000, less a 16-block file (8192), leaves 4087808.
    int64_t remaining = static_cast<int64_t>(fs.f_bsize) * static_cast<int64_t>(fs.f_bavail);
    for (int i = 0; i < count; ++i) {
        struct stat st;
        if (stat(files[i], &st) != 0) {
            VLOG_ERR("can't stat file %s", files[i]);
            // An unreadable file ends the estimate with true, so the backup goes on.
            return true;
        }
        remaining -= static_cast<int64_t>(st.st_blocks) * 512;
    }
    // A shortage does not stop the backup: removing the previous copy frees room
    // the estimate does not count.
    if (remaining < 0) VLOG_ERR("not enough space.");
    return true;
}

StageResult UPDTRecoverPatchBackup(RunStatus& status) {
    // USB stations skip the backup; elsewhere a failure is ignored unless the platform supports
    // dual head, where it records the error with letter C and asks for a rollback.
    if (VLIBCIsUsbStation()) return StageResult::kDone;
    if (Backup() || !VLIBCConfSupportDualHead()) return StageResult::kDone;
    VLOG_ERR("Failed to backup image");
    status.Fail(UPDT_ERR_RECOVER_BACKUP, 'C');
    return StageResult::kRollBack;
}
