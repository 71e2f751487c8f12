#pragma once

#include <functional>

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

// The system on disk (network install), mounted at /tmpRoot by root, against
// the archive whose record read_archive gives (0, or non-zero with the code
// set): the system must not be newer; the minimum-build rule does not apply
// and the same build is accepted. An empty root partition (no version record)
// has nothing to compare: 0. Else the mount's code 5 or the refusal code.
[[nodiscard]] int UPDTCheckSystemOnDisk(MountedSystemPartition& root,
                          const std::function<int(PATCH_VERSION_INFO*, int*)>& read_archive);

// -d VOL, in the network-install environment only: the system on disk against
// the archive in VOL; 0, or the refusal code.
[[nodiscard]] int RunOnDiskCheckMode();
