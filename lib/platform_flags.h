#pragma once

// Yes/no properties of the appliance model, from its factory configuration.

inline constexpr char kFactoryConfPath[] = "/etc.defaults/velkinfo.conf";

// 1 when key of the factory configuration reads "yes" ignoring case, else 0.
int VLIBCConfDefaultsYes(const char* key);

// Computed on the first call and kept for the life of the process.
int VLIBCIsUsbStation();
int VLIBCIsRaidSupported();

// Kept for the process and, until the next boot, for every process through the
// marker files /tmp/.dualhead and /tmp/.not.dualhead.
int VLIBCConfSupportDualHead();

// 0 when a regular file is at path or an empty one was created; else -1.
int VLIBCFileTouch(const char* path);
