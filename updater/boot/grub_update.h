#pragma once

// What the GRUB step did.
inline constexpr int UPDT_GRUB_INSTALLED = 1;  // the caller verifies boot/grub/ then
inline constexpr int UPDT_GRUB_UNCHANGED = 0;  // nothing to do, or no decision possible
inline constexpr int UPDT_GRUB_FAILED = -1;    // the installation or its lock failed

// Brings GRUB on the factory partition to the archive's version: one of the
// results above. Works from the archive folder as current directory. The
// partition's GRUB_VER is left as it was: after an installation the caller
// verifies the GRUB folder, then commits the version (UPDTGrubVersionCommit).
[[nodiscard]] int UPDTGrubUpdate();

// Puts the archive's GRUB_VER on the mounted factory partition (whole, synced),
// once the loader it vouches for is verified there: true when done, or when
// the archive has none.
[[nodiscard]] bool UPDTGrubVersionCommit();

// The hardware model from the kernel, cut at its first "-j": 0 or -1.
[[nodiscard]] int VELKHwVersionGet(char* buf, int size);
