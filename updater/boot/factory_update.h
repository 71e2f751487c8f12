#pragma once

// Result of a failed factory partition update.
inline constexpr int UPDT_ERR_FACTORY = 21;

// Updates the factory partition: the GRUB step, and a verification of what it
// wrote, tried up to five times. 0 done (also when there was nothing to do), 21
// failed, or the GRUB step's negative result when the last try failed there.
// *group_verify_failed becomes 1 when a verification fails in a group update.
int UPDTFactoryUpdate(int* group_verify_failed);

// Verifies the mounted factory partition's manifests: bit 0 of flags the GRUB
// folder, higher bits the partition's top. 0 or -1.
int VELKFactoryVerifyPatch(int flags);
