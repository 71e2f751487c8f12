#pragma once

// The process-wide run settings, filled during start-up and option parsing and
// read everywhere else. Text fields are fixed-size; longer arguments are cut.
struct UPDATER_SETTINGS {
    char volume[32];         // target volume (for -d: the folder of the archive's VERSION)
    char work_dir[256];      // folder of the unpacked archive
    char language[8];        // language code for the pre-check
    char program_path[1024]; // argv[0] as invoked, for the pre-check
    bool group_update;
    bool small_update;
    bool network_install;  // "/initrd" is missing: the network-install environment
    bool emmc_boot;
};

// Run flags of the command line that are not part of the settings record.
struct RunFlags {
    bool recover_check;       // -a
    char recover_root[32];    // its ROOT
    bool ondisk_check;        // -d
    bool precheck;            // -p
    bool pre_hook;            // -k pre
    bool post_hook;           // -k post
    bool finish_with_s;       // -s: the last progress letter is S instead of R
    bool force_decompress;    // -x
    bool recover_backup;      // -i
};

UPDATER_SETTINGS& UpdaterSettings();
RunFlags& UpdaterRunFlags();
