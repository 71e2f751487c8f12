#pragma once

// What the GRUB step did.
inline constexpr int UPDT_GRUB_INSTALLED = 1;  // the caller verifies boot/grub/ then
inline constexpr int UPDT_GRUB_UNCHANGED = 0;  // nothing to do, or no decision possible
inline constexpr int UPDT_GRUB_FAILED = -1;    // the installation or its lock failed

// Brings GRUB on the factory partition to the archive's version: one of the
// results above. Works from the archive folder as current directory.
int UPDTGrubUpdate();

// The hardware model from the kernel, cut at its first "-j": 0 or -1.
int VELKHwVersionGet(char* buf, int size);
