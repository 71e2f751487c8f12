#pragma once

#include <functional>

#include "updater/base/run_status.h"

// The boot media: the boot partition's kernel, ramdisk and boot files, GRUB on
// the factory partition, and the recovery copy on the system partition. The
// update runs the stage, the recovery copy and, when a later step fails, the
// rollback; the -a and -f modes run single jobs of it.

// The boot files the update brings to the boot partition: the table the boot
// media's part of a run carries.
struct BOOT_PATCH_FILE {
    const char* name;  // manifest lookup, backup copy and restore
    const char* file;  // presence in the archive, copy to the partition, removal
    int present;       // 1 when the file is in the archive folder
    int required;      // 1 when the update cannot go on without it
};

inline constexpr int kBootPatchFileCount = 8;

// How a rollback of the boot partition ended.
enum class BootRollback {
    kNone,        // nothing to roll back: the stage did not run, or a group update
    kRolledBack,  // the old boot files are back
    kFailed,      // they could not be put back: the partition keeps its files
    kNotMounted,  // the partition could not be mounted: nothing changed
};

// The boot media's part of one update run.
struct BootMediaRun {
    BOOT_PATCH_FILE files[kBootPatchFileCount] = {};
    bool ran = false;        // the stage began in this run
    bool touched = false;    // and finished
    bool installed = false;  // the new boot set went onto the boot partition
    BootRollback rollback = BootRollback::kNone;
};

// The boot media stage of an update: new kernel, ramdisk and boot files on the
// boot partition under the boot lock, with backup, verification and retries,
// then the factory partition. enter_archive is the driver's step that saves the
// current folder and enters the archive folder again once the boot-file table
// is made. On failure it sets the status's code and letter and says where the
// run goes: its end, or the rollback (kRollBack) and then the normal end.
[[nodiscard]] StageResult UPDTBootMediaUpdate(RunStatus& status, BootMediaRun& boot,
                                              const std::function<StageResult()>& enter_archive);

// Puts the old boot files back from the backup folder when the stage ran in
// this run and the run is not a group update, and says how that ended (also in
// the log). The caller removes the staged files unless it is kNone or
// kNotMounted; after kNotMounted the run ends directly, and when the new set
// was installed, the next update is noted to put the old one back first
// (pending_rollback.h).
[[nodiscard]] BootRollback UPDTBootMediaRollback(BootMediaRun& boot);

// Copies the archive's system patch files, with their manifest lines, to the
// recover-patch folder /.velk/patch of the root partition for a later system
// migration (`updater -a` verifies it). A failure only matters on dual-head
// models: there it sets code 61, letter C, and asks for the rollback.
[[nodiscard]] StageResult UPDTRecoverPatchBackup(RunStatus& status);

// The normal end of an update: the backup folder of the old boot files goes,
// and its removal reaches the disk; after a rollback that could not put the old
// files back it is their only copy and stays (logged).
void UPDTBackupFolderRemove(const BootMediaRun& boot);

// -a ROOT: whether the recovery copy below ROOT verifies: 0 or -1.
[[nodiscard]] int RunRecoverCheckMode(const char* root);

// -f DIR, after the chdir: the factory partition update alone.
[[nodiscard]] int RunFactoryPartitionMode();

// A run that installed the new boot set and then could not mount the boot
// partition again (to verify it, or to put the old set back) leaves the
// partition with the new kernel and ramdisk but without the new system: the
// one state the rollback exists to prevent. It says so (log, message file, the
// record P:-22) and leaves a note in the backup folder, beside the old set; the
// next update puts the old set back before anything else.
enum class PendingRollback {
    kNone,    // no note: nothing to do
    kDone,    // the old set is back, the note gone
    kFailed,  // a note, and the old set could not be put back (logged)
};

// Puts back the old set that a note of an earlier run names, then removes the
// note.
[[nodiscard]] PendingRollback UPDTFinishPendingRollback();
