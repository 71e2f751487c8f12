#pragma once

#include "updater/update_run.h"

// The recover-patch folder below a root partition's root.
inline constexpr char kRecoverPatchFolder[] = "/.velk/patch";

// Copies the archive's system patch files, with their manifest lines, to the
// recover-patch folder /.velk/patch of the root partition for a later system
// migration (`updater -a` verifies it). A failure only matters on dual-head
// models: there it sets code 61, letter C, and rolls the boot media back.
StageResult UPDTRecoverPatchBackup(UpdateRun& run);

// Whether the root partition mounted at /tmpRoot can be examined for the backup
// of files (archive folder names). A shortage is only logged.
bool UPDTBackupSpaceEstimate(const char (*files)[64], int count);
