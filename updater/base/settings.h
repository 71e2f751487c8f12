#pragma once

#include <memory>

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

// The one way to change the settings. The program's start makes the writer
// and hands it to the steps that fill the settings: start-up with the option
// parsing, and the update's archive-folder step, which sets work_dir. One
// writer lives at a time, so that no other code can make one while the
// program runs; tests take it the same way.
class SettingsWriter {
  public:
    SettingsWriter(const SettingsWriter&) = delete;
    SettingsWriter& operator=(const SettingsWriter&) = delete;
    ~SettingsWriter();

    [[nodiscard]] UPDATER_SETTINGS& settings();
    [[nodiscard]] RunFlags& flags();

  private:
    SettingsWriter() = default;
    friend std::unique_ptr<SettingsWriter> ClaimSettingsWriter();
};

// The writer, or null while another one lives.
[[nodiscard]] std::unique_ptr<SettingsWriter> ClaimSettingsWriter();
