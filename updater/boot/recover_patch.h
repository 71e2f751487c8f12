#pragma once

#include "lib/files/system_patch_file_get.h"

// The recover-patch folder below a root partition's root.
inline constexpr char kRecoverPatchFolder[] = "/.velk/patch";

// (UPDTRecoverPatchBackup: updater/boot/boot_media.h.)

// Whether the root partition mounted at /tmpRoot can be examined for the backup
// of files (archive folder names). A shortage is only logged.
[[nodiscard]] bool UPDTBackupSpaceEstimate(const char (*files)[kSystemPatchSlotSize], int count);
