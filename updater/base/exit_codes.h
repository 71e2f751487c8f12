#pragma once

// The exit codes of the update, in one table: the process's exit status, and,
// negated, the value of the last progress record, whose letter tells the stage
// that ended (A checks, P boot media, C staging, R or S done). The operator
// reference in the README shows the same table. Two codes stand for two
// causes each, told apart by the letter: 16 (A: no room; P: the boot files
// could not be installed) and 26 (A: the image is gone; C: it cannot be
// staged); 21 is the boot media's and the factory partition's.

enum : int {
    UPDT_OK = 0,
    UPDT_ERR_SAVE_DIR = 1,       // A: the current directory cannot be opened
    UPDT_ERR_RESTORE_DIR = 2,    // any: the saved directory cannot be restored at the end
    UPDT_ERR_ENTER_ARCHIVE = 3,  // A: the archive folder cannot be entered, or is not root's alone
    UPDT_ERR_SIGNATURE = 4,    // A: keys installed, and the archive is not what one of them signed
    UPDT_ERR_ROOT_MOUNT = 5,   // A: network install: the root partition cannot be mounted
    UPDT_ERR_SYS_VERSION = 6,  // A: a key of the system's VERSION unreadable, or the record invalid
    UPDT_ERR_PATCH_VERSION = 7,  // A: the archive's VERSION missing, empty, unreadable or invalid
    UPDT_ERR_SYS_UNIQUE = 8,     // A: the system's unique unreadable
    UPDT_ERR_PATCH_UNIQUE = 9,   // A: the archive's unique unreadable
    UPDT_ERR_BUILD_NOT_NEWER =
        10,                       // A: the archive's build is not newer (or, where allowed, older)
    UPDT_ERR_PLATFORM = 12,       // A: the archive is for another platform
    UPDT_ERR_MAJOR_VERSION = 13,  // A: a majorversion of 1 or less
    UPDT_ERR_BACKUP = 15,         // P: the boot files cannot be backed up
    UPDT_ERR_NO_SPACE = 16,       // A: system partition or data volumes too small
    UPDT_ERR_INSTALL = 16,        // P: the boot files cannot be installed (the same 16)
    UPDT_ERR_BOOT_PREPARE = 19,   // P: boot-loader script or boot-file table
    UPDT_ERR_TOO_OLD = 20,        // A: the system is older than the minimum build
    UPDT_ERR_BOOT_MEDIA = 21,     // A/P: boot partition, verification or factory partition
    UPDT_ERR_FACTORY = 21,        // the factory partition update's failure (the same 21)
    UPDT_ERR_BOOT_UNVERIFIED = 22,  // P: new boot set, no new system, no mount to put it right;
                                    // A: the old set of such a run could not be put back
    UPDT_ERR_STAGING = 26,          // C: cannot be staged; A: the image is gone (the same 26)
    UPDT_ERR_STOPPED = 30,          // A/P/C: told to stop (SIGTERM, SIGINT); undone like a failure
    UPDT_ERR_RECOVER_BACKUP = 61,   // C: the recovery copy failed on a dual-head model
    UPDT_ERR_REFUSED = 255,         // A: the command line was refused (-21 in the progress file)
};

// Each code as an operator reads it.
struct UpdateExitCode {
    int code;
    const char* letters;  // the stage letters it comes with
    const char* meaning;
};

inline constexpr UpdateExitCode kUpdateExitCodes[] = {
    {UPDT_ERR_SAVE_DIR, "A", "the current folder cannot be opened"},
    {UPDT_ERR_RESTORE_DIR, "RSCPA", "the starting folder cannot be entered again at the end"},
    {UPDT_ERR_ENTER_ARCHIVE, "A", "the archive folder cannot be entered, or others may change it"},
    {UPDT_ERR_SIGNATURE, "A",
     "keys are installed and the archive is not what one of them signed for this build and model "
     "(the reason is in /tmp/update.message: signature=...)"},
    {UPDT_ERR_ROOT_MOUNT, "A", "the system partition cannot be mounted"},
    {UPDT_ERR_SYS_VERSION, "A", "the running system's version record cannot be read"},
    {UPDT_ERR_PATCH_VERSION, "A", "the archive's version record (VERSION) is missing or invalid"},
    {UPDT_ERR_SYS_UNIQUE, "A", "the running system's model cannot be read"},
    {UPDT_ERR_PATCH_UNIQUE, "A", "the archive's model cannot be read"},
    {UPDT_ERR_BUILD_NOT_NEWER, "A", "the archive is not newer than the running system"},
    {UPDT_ERR_PLATFORM, "A", "the archive is for another model"},
    {UPDT_ERR_MAJOR_VERSION, "A", "the archive's major version is 1 or less"},
    {UPDT_ERR_BACKUP, "P", "the boot files cannot be backed up (nothing was installed)"},
    {UPDT_ERR_NO_SPACE, "AP",
     "not enough room (the reason is in /tmp/update.message), or the boot files could not be "
     "installed (the old ones were put back)"},
    {UPDT_ERR_BOOT_PREPARE, "P", "the boot-loader script or a required boot file is missing"},
    {UPDT_ERR_TOO_OLD, "A",
     "the system is too old for a direct update (the version to install first is in "
     "/tmp/update.message)"},
    {UPDT_ERR_BOOT_MEDIA, "AP",
     "the boot or factory partition could not be mounted, written or verified"},
    {UPDT_ERR_BOOT_UNVERIFIED, "PA",
     "the boot partition holds the new boot set without the new system (it could not be mounted "
     "again): run the update again before restarting; it puts the old set back first"},
    {UPDT_ERR_STAGING, "AC",
     "the image cannot be staged (the boot files were put back), or it is neither in the archive "
     "nor staged"},
    {UPDT_ERR_STOPPED, "APC",
     "the update was told to stop (SIGTERM or SIGINT) and ended at a safe point (the boot files "
     "were put back)"},
    {UPDT_ERR_RECOVER_BACKUP, "C", "the recovery copy failed (the boot files were put back)"},
    {UPDT_ERR_REFUSED, "A", "the command line was refused"},
};

// The meaning of code, or null for a code that is not the update's.
[[nodiscard]] constexpr const char* UpdateExitMeaning(int code) {
    for (const UpdateExitCode& row : kUpdateExitCodes) {
        if (row.code == code) return row.meaning;
    }
    return nullptr;
}
