#pragma once

#include "lib/raii.h"
#include "updater/boot_patch.h"
#include "updater/version_info.h"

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

// The state of one update run, shared by the sequence and its stages.
struct UpdateRun {
    int code = UPDT_OK;
    char letter = 'A';
    UniqueFd saved_dir;               // the directory current at the start, restored at the end
    bool boot_media_ran = false;      // the boot media stage began in this run
    bool boot_media_touched = false;  // and finished
    // A rollback that could not put the old boot files back: the backup
    // folder is then their only copy and stays.
    bool boot_restore_failed = false;
    BOOT_PATCH_FILE boot_files[kBootPatchFileCount] = {};
    PATCH_VERSION_INFO archive = {};

    void Fail(int failure_code, char stage_letter) {
        code = failure_code;
        letter = stage_letter;
    }
};

// Where a failing step sends the run.
enum class StageResult {
    kDone,           // go on
    kFailureEnd,     // restore the saved directory, then report the failure
    kFailureReport,  // report the failure at once (nothing to restore)
    kEnd,            // the normal end: remove the backup folder, restore, report the code
};

// Opens the current directory for the end of the run: a failure is code 1.
StageResult SaveCurrentDirectory(UpdateRun& run);

// The archive-folder step, the one writer of work_dir after start-up.
// FindArchiveFolder sets work_dir from argv[0]: the program's own folder, or
// the volume's "upd@te" when the program was found through PATH. false, with
// work_dir untouched, when that folder does not fit work_dir.
bool FindArchiveFolder(const char* argv0);

// Enters the archive folder work_dir and makes work_dir absolute: a failure is code 3.
StageResult EnterArchiveFolder(UpdateRun& run);
