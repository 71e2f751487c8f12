#pragma once

#include "updater/update_run.h"

// The boot media stage of an update: new kernel, ramdisk and boot files on the
// boot partition under the boot lock, with backup, verification and retries,
// then the factory partition. On failure it sets the run's code and letter and
// says where the run goes (its end, or a rollback and then the normal end).
StageResult UPDTBootMediaUpdate(UpdateRun& run);

// Puts the old boot files back from the backup folder and removes the staged
// files, when the stage ran in this run and the run is not a group update.
// false when the boot partition cannot be mounted: the run then ends directly.
bool UPDTBootMediaRollback(UpdateRun& run);
