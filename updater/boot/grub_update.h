#pragma once

// Brings GRUB on the factory partition to the archive's version. 1 when it was
// installed (the caller verifies boot/grub/ then), 0 when nothing was to be done
// or the decision was impossible, -1 when the installation or its lock failed.
// Works from the archive folder as current directory.
int UPDTGrubUpdate();

// The hardware model from the kernel, cut at its first "-j": 0 or -1.
int VELKHwVersionGet(char* buf, int size);
