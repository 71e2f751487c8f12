#pragma once

#include "updater/base/exit_codes.h"

// Updates the factory partition: the GRUB step, and a verification of what it
// wrote, tried up to five times. 0 done (also when there was nothing to do), 21
// failed, or the GRUB step's negative result when the last try failed there.
// *group_verify_failed becomes 1 when a verification fails in a group update.
[[nodiscard]] int UPDTFactoryUpdate(int* group_verify_failed);

// The parts of the factory partition a verification covers, as flags.
inline constexpr int UPDT_FACTORY_GRUB_FOLDER = 0x1;                // boot/grub/
inline constexpr int UPDT_FACTORY_TOP = ~UPDT_FACTORY_GRUB_FOLDER;  // any higher bit

// Verifies the mounted factory partition's manifests of the parts in flags: 0,
// or -1 (also for no part at all).
[[nodiscard]] int VELKFactoryVerifyPatch(int flags);
