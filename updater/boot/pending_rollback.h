#pragma once

#include "updater/boot/boot_media.h"

// The note of a rollback that a run could not do (UPDTFinishPendingRollback
// in boot_media.h reads it): the names of the boot files it installed, in the
// backup folder beside their old copies.

inline constexpr char kPendingRollbackName[] = ".rollback-pending";

// Notes that the rows present in the table are to be put back from the backup
// folder: true when the note is on the disk (logged either way).
[[nodiscard]] bool UPDTNotePendingRollback(const BOOT_PATCH_FILE* table, int count);
