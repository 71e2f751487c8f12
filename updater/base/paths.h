#pragma once

// Fixed files of the update driver and the formats other programs read.

inline constexpr char kProgressFile[] = "/tmp/update.progress";
inline constexpr char kMessageFile[] = "/tmp/update.message";
inline constexpr char kUpdateLogFile[] = "/var/log/velkupdate.log";

// Message file lines: key="value".
inline constexpr char kMessageLineTemplate[] = "%s=\"%s\"\n";
inline constexpr char kExtraMessageKey[] = "extramsg";

// The running system's version record.
inline constexpr char kSystemVersionFile[] = "/etc.defaults/VERSION";

inline constexpr char kInitrdPath[] = "/initrd";
inline constexpr char kDisableNcqScript[] = "/usr/velk/etc/rc.d/J30DisableNCQ.sh";

inline constexpr char kDefaultVolume[] = "/volume1";
// The archive folder on a volume, for a program started without a path.
inline constexpr char kVolumeArchiveFolder[] = "upd@te";
inline constexpr char kDefaultLanguage[] = "enu";

// The archive's programs that run as root: its manufacturing hook and its
// boot-loader script (run by the update), and the firmware tool it stages
// (run by the next boot).
inline constexpr char kManufacturingHook[] = "updater_manutil";
inline constexpr char kBootLoaderScript[] = "uboot_do_upd.sh";
inline constexpr char kSasTool[] = "sas_fw_upgrade_tool";
