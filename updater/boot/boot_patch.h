#pragma once

#include <string>

#include "updater/boot/boot_media.h"

// The boot files that the update brings to the boot partition, and the
// operations on them: presence, backup, install, restore.

// A fresh copy of the table, every row absent.
void BootPatchTableInit(BOOT_PATCH_FILE (&table)[kBootPatchFileCount]);

inline constexpr char kBackupFolderName[] = "velkb@ckup";

// The backup folder on the target volume: "<volume>/velkb@ckup".
[[nodiscard]] std::string UPDTBackupFolder();

// Verifies directory against its manifest (VLIBCChecksumVerify) with the
// driver's log line on failure: 0 or -1.
[[nodiscard]] int VELKBootVerifyPatch(const char* directory);

// Removes one file from the boot partition: -1 when the partition cannot be
// mounted, else 0 or the failing command's status.
[[nodiscard]] int VELKBootRemoveFile(const char* name);

// Fills present from the archive folder (the current directory): 0, or -1 when
// a required file is missing or a status cannot be read.
[[nodiscard]] int VELKBootInitPatch(BOOT_PATCH_FILE* table, int count);

// Copies the present rows' files of the mounted boot partition into the backup
// folder on the volume, replacing whatever an earlier run left there, and syncs
// them: 0, or -1 when the folder or the copy of a file the partition has (or of
// a required one) fails. When the partition does not verify against its own
// manifest (an interrupted install) and the folder left by that run does, the
// folder is the last good set and is kept as it is.
[[nodiscard]] int VELKBootBackupPatch(BOOT_PATCH_FILE* table, int count);

// Installs the present rows onto the mounted boot partition and, unless a small
// update, rebuilds its manifest from the archive's lines: 0 or non-zero. The
// files and the manifest change as one set (FileSetChange), the manifest last.
[[nodiscard]] int VELKBootInstallPatch(BOOT_PATCH_FILE* table, int count, int small_update);

// Puts the backup back for every present row; a row without a backup copy is
// removed from the partition: 0, or -1 when any row failed. The files change as
// one set: when a copy cannot be staged, nothing changes.
[[nodiscard]] int VELKBootRestorePatch(BOOT_PATCH_FILE* table, int count);

struct BootRestore {
    int result = 0;            // as VELKBootRestorePatch gives it
    bool old_set_back = true;  // false: the partition still holds the files it had
};

// VELKBootRestorePatch with what it achieved: a row without a backup copy that
// is already missing fails the restore, yet the old set is back.
[[nodiscard]] BootRestore UPDTBootRestore(BOOT_PATCH_FILE* table, int count);
