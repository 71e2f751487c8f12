/*
 * Backs up the archive's system patch files to the recover-patch folder of the root partition.
 * Backup lists the patch files of the current folder, mounts the system partition, runs the space
 * estimate and then the copy, and unmounts the partition whatever their outcome.
 * CopyToRecoverFolder clears and recreates the folder, copies each file, and gathers its manifest
 * lines in a temporary manifest that goes into the folder last. UPDTRecoverPatchBackup decides
 * whether a failure stops the update.
 */
#include "updater/recover_patch.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "lib/fresh_file.h"
#include "lib/log.h"
#include "lib/platform_flags.h"
#include "lib/proc.h"
#include "lib/shell_quote.h"
#include "lib/system_patch_file_get.h"
#include "updater/boot_media.h"
#include "updater/shell.h"

namespace {

constexpr char kLogTag[] = "updater";

constexpr char kRecoverFolder[] = "/.velk/patch";
constexpr char kRecoverManifestTemp[] = "/tmp/checksum.velk.recover";
constexpr char kManifest[] = "checksum.velk";
constexpr int kSlotCapacity = 2048;

// The backup itself, on the mounted root partition. false on a failure (logged).
bool CopyToRecoverFolder(const char (*files)[kSystemPatchSlotSize], int count,
                         const std::string& folder) {
    // A failed removal is only logged; mkdir -p below decides whether the backup goes on.
    int status = UPDTShellStatus(ShellCommandLine(1024, "/bin/rm -rf %s", {folder}));
    if (status != 0) {
        VLOG_ERR("fail to clear velk boot folder (%s). WEXITSTATUS()=%d", folder.c_str(), status);
    }
    status = UPDTShellStatus(ShellCommandLine(1024, "/bin/mkdir -p -m 0755 %s", {folder}));
    if (status != 0) {
        VLOG_ERR("fail to create velk boot folder (%s). WEXITSTATUS()=%d", folder.c_str(), status);
        VLOG_ERR("fail to make velk boot folder (%s).", folder.c_str());
        return false;
    }
    // Started empty so that lines appended by an earlier run are not carried into this manifest.
    if (!CreateFreshFile(kRecoverManifestTemp)) {
        VLOG_ERR("fail to back up image to %s", folder.c_str());
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const char* file = files[i];
        bool copied = VLIBCProcExecl("/bin/cp", VLIBC_COPY_FLAGS, "-f", file, folder.c_str(),
                                     nullptr) == 0;
        if (!copied) {
            VLOG_ERR("fail to backup image files. file(%s), to path(%s)", file, folder.c_str());
        } else {
            // A file whose name matches no manifest line fails the whole backup, so the folder
            // never holds a file that its manifest does not list.
            status = UPDTShellStatus(ShellCommandLine(1024, "/bin/grep -i %s %s >> %s",
                                                      {file, kManifest, kRecoverManifestTemp}));
            if (status != 0) {
                VLOG_ERR("failed to get checksum, file(%s), Error[%d]", file, status);
                copied = false;
            }
        }
        if (!copied) {
            VLOG_ERR("fail to back up image to %s", folder.c_str());
            return false;
        }
    }
    std::string manifest = folder + "/" + kManifest;
    // Copied after every file, so the folder's manifest only names files that are complete there.
    if (VLIBCProcExecl("/bin/cp", VLIBC_COPY_FLAGS, "-af", kRecoverManifestTemp, manifest.c_str(),
                       nullptr) != 0) {
        VLOG_ERR("failed to update recover patch checksum");
        VLOG_ERR("fail to back up image to %s", folder.c_str());
        return false;
    }
    VLOG_ERR("successfully backup image for System Migration in path (%s).", folder.c_str());
    return true;
}

bool Backup() {
    // One row per name: with 64-byte slots, 2048 / 64 gives 32 rows.
    char files[kSlotCapacity / kSystemPatchSlotSize][kSystemPatchSlotSize] = {};
    int count = 0;
    if (VELKSystemPatchFileGet(".", files, kSlotCapacity, &count) != 0) {
        VLOG_ERR("fail to get system patch file names");
        return false;
    }
    if (!UPDTSystemPartitionMount()) return false;
    // The copy runs only when the estimate passes, which in the shown code fails only when statvfs
    // fails.
    bool done = UPDTBackupSpaceEstimate(files, count) &&
                CopyToRecoverFolder(files, count, std::string(kRootMountPoint) + kRecoverFolder);
    // Runs on success and on failure, since the partition was mounted above.
    UPDTUmount(kRootMountPoint);
    return done;
}

}  // namespace

bool UPDTBackupSpaceEstimate(const char (*files)[64], int count) {
    struct statvfs fs;
    if (statvfs(kRootMountPoint, &fs) != 0) {
        VLOG_ERR("failed to statfs %s", kRootMountPoint);
        VLOG_ERR("not enough space for backup velk image.");
        return false;
    }
    // Bytes free to ordinary users: block size times free blocks, for example 4096 × 1000 =
    // 4,096,000.
    int64_t remaining = static_cast<int64_t>(fs.f_bsize) * static_cast<int64_t>(fs.f_bavail);
    for (int i = 0; i < count; ++i) {
        struct stat st;
        if (stat(files[i], &st) != 0) {
            VLOG_ERR("can't stat file %s", files[i]);
            // A file that cannot be examined ends the estimate as a pass.
            return true;
        }
        // st_blocks counts 512-byte units of allocated space, so a 1000-byte file held in 8 blocks
        // counts as 4096 bytes.
        remaining -= static_cast<int64_t>(st.st_blocks) * 512;
    }
    // A shortage does not stop the backup: removing the previous copy frees room
    // the estimate does not count.
    if (remaining < 0) VLOG_ERR("not enough space.");
    return true;
}

StageResult UPDTRecoverPatchBackup(UpdateRun& run) {
    // On USB station models no backup is made at all.
    if (VLIBCIsUsbStation()) return StageResult::kDone;
    // A failed backup ends the stage normally unless the model supports dual-head.
    if (Backup() || !VLIBCConfSupportDualHead()) return StageResult::kDone;
    VLOG_ERR("Failed to backup image");
    run.Fail(UPDT_ERR_RECOVER_BACKUP, 'C');
    // kEnd when the boot media is rolled back, kFailureEnd when the rollback fails too.
    return UPDTBootMediaRollback(run) ? StageResult::kEnd : StageResult::kFailureEnd;
}
