#pragma once

// Whether an archive may be installed: the version records of the running
// system, of a system on disk and of the archive, the upgrade-path rules with
// their refusal messages, the room on the system partition and the volume,
// the data-volume rule, and the system partition mounted at /tmpRoot. The
// update, the pre-check and the boot media use these; the -d mode is here.

#include "updater/checks/capacity_check.h"
#include "updater/checks/data_volume_rule.h"
#include "updater/checks/root_partition.h"
#include "updater/checks/version_gate.h"
#include "updater/checks/version_info.h"

// -d VOL, in the network-install environment only: the system on disk against
// the archive in VOL; 0, or the refusal code.
int RunOnDiskCheckMode();
