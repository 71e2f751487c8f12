#pragma once

#include <optional>

// The process-wide run settings, filled during start-up and option parsing and
// read everywhere else. Text fields are fixed-size.
struct UPDATER_SETTINGS {
    char volume[32];          // target volume (for -d: the folder of the archive's VERSION)
    char work_dir[256];       // folder of the unpacked archive
    char language[8];         // language code for the pre-check
    char program_path[1024];  // argv[0] as invoked, for the pre-check
    bool group_update;
    bool small_update;
    bool network_install;  // "/initrd" is missing: the network-install environment
    bool emmc_boot;
};

// Run flags of the command line that are not part of the settings record.
struct RunFlags {
    bool recover_check;     // -a
    char recover_root[32];  // its ROOT
    bool ondisk_check;      // -d
    bool precheck;          // -p
    bool pre_hook;          // -k pre
    bool post_hook;         // -k post
    bool finish_with_s;     // -s: the last progress letter is S instead of R
    bool force_decompress;  // -x
    bool recover_backup;    // -i
};

// Every stage and mode reads the settings through these views.
[[nodiscard]] const UPDATER_SETTINGS& UpdaterSettings();
[[nodiscard]] const RunFlags& UpdaterRunFlags();

struct UpdateRun;
enum class StageResult;

// The key to the writable record. Only its writers can make one: start-up,
// which runs the option parsing (updater/startup.h), and the update's
// archive-folder step, which sets work_dir (updater/update_run.h). Tests set
// settings through the same doors.
class SettingsKey {
    SettingsKey() = default;
    friend std::optional<int> UPDTStartUp(int argc, char** argv);
    friend bool FindArchiveFolder(const char* argv0);
    friend StageResult EnterArchiveFolder(UpdateRun& run);
};

[[nodiscard]] UPDATER_SETTINGS& WritableUpdaterSettings(SettingsKey key);
[[nodiscard]] RunFlags& WritableUpdaterRunFlags(SettingsKey key);
