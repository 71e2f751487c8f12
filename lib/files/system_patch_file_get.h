#pragma once

// The system patch files of an archive folder: its regular files but the
// system image, the index databases, the hardware-pack image, the manifest and
// two signature files. Names go into slots of 64 bytes.

inline constexpr int kSystemPatchSlotSize = 64;

// 0; -1 for bad arguments; -5 when the folder cannot be opened; -7 when the
// slots are full or a name does not fit a slot.
[[nodiscard]] int VELKSystemPatchFileGet(const char* directory, char (*slots)[kSystemPatchSlotSize],
                                         int capacity, int* count);
