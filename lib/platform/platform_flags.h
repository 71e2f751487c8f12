#pragma once

// Yes/no properties of the appliance model, from its factory configuration.

inline constexpr char kFactoryConfPath[] = "/etc.defaults/velkinfo.conf";
// What runs on this appliance, kept by its services.
inline constexpr char kRunTimeConfPath[] = "/etc/velkinfo.conf";

inline constexpr char kSystemDrRunningMarker[] = "/tmp/.systemdr.running";
inline constexpr char kSystemDrNotRunningMarker[] = "/tmp/.systemdr.not.running";

// 1 when key of the factory configuration reads "yes" ignoring case, else 0.
[[nodiscard]] int VLIBCConfDefaultsYes(const char* key);

// Computed on the first call and kept for the life of the process.
[[nodiscard]] int VLIBCIsUsbStation();
[[nodiscard]] int VLIBCIsRaidSupported();

// Kept for the process and, until the next boot, for every process through the
// marker files /tmp/.dualhead and /tmp/.not.dualhead.
[[nodiscard]] int VLIBCConfSupportDualHead();

// 1 when system disaster recovery runs on this appliance, else 0. The answer
// is kept until the next boot in the marker files /tmp/.systemdr.running and
// /tmp/.systemdr.not.running; without either, runsystemdr of /etc/velkinfo.conf
// decides and its marker is written.
[[nodiscard]] int SystemDRIsRunning();

// 0 when a trusted file of root (lib/files/trusted_file.h) is at path or an empty
// one, mode 0644, took the place of whatever else stood there; else -1 (a
// folder of root at path, or the new file could not be made).
[[nodiscard]] int VLIBCFileTouch(const char* path);
