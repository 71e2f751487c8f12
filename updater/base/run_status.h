#pragma once

// How an update run stands: the exit code and stage letter it would end with,
// and where a step sends it next. The update sequence owns the run; its
// stages, in other folders, report through these.

// Exit codes of the update (the progress file ends with the letter and the
// negated code).
enum : int {
    UPDT_OK = 0,
    UPDT_ERR_SAVE_DIR = 1,         // the current directory cannot be opened
    UPDT_ERR_RESTORE_DIR = 2,      // the saved directory cannot be restored at the end
    UPDT_ERR_ENTER_ARCHIVE = 3,    // the archive folder cannot be entered
    UPDT_ERR_BACKUP = 15,          // the boot files cannot be backed up
    UPDT_ERR_INSTALL = 16,         // the boot files cannot be installed
    UPDT_ERR_BOOT_PREPARE = 19,    // boot-loader script or boot-file table
    UPDT_ERR_BOOT_MEDIA = 21,      // boot partition, verification or factory partition
    UPDT_ERR_STAGING = 26,         // the image cannot be staged
    UPDT_ERR_RECOVER_BACKUP = 61,  // the recovery copy failed on a dual-head model
};

struct RunStatus {
    int code = UPDT_OK;
    char letter = 'A';  // A, P, C, then R or S

    void Fail(int failure_code, char stage_letter) {
        code = failure_code;
        letter = stage_letter;
    }
};

// Where a step sends the run.
enum class StageResult {
    kDone,           // go on
    kFailureEnd,     // restore the saved directory, then report the failure
    kFailureReport,  // report the failure at once (nothing to restore)
    kRollBack,       // put the old boot files back, then the normal end
};
