// The update: checks, boot media, recovery copy, staging, finish, and the
// ways out with their exit codes.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/durable.h"
#include "lib/kv_file.h"
#include "lib/log.h"
#include "lib/path_exists.h"
#include "lib/proc.h"
#include "lib/text_field.h"
#include "updater/boot_media.h"
#include "updater/boot_patch.h"
#include "updater/capacity_check.h"
#include "updater/modes.h"
#include "updater/options.h"
#include "updater/paths.h"
#include "updater/pgsql_dump.h"
#include "updater/recover_patch.h"
#include "updater/run_lock.h"
#include "updater/service_reset.h"
#include "updater/settings.h"
#include "updater/staging.h"
#include "updater/status.h"
#include "updater/update_run.h"
#include "updater/version_gate.h"

namespace {

constexpr char kLogTag[] = "updater";
constexpr char kManufacturingHook[] = "updater_manutil";
constexpr char kSkipBootMediaMarker[] = "noflashupdate";
constexpr char kSuccessMessage[] =
    "Congratulations!! The update has been completed!! Do configupdate when next bootup.";

// A small update must be for this very model.
bool SameModel() {
    SYS_VERSION_INFO system{};
    int code = 0;
    if (UPDTGetSysVersionInfo("/", &system, &code) == 0) {
        char path[4096];
        FormatCut(path, "%s/%s", UpdaterSettings().work_dir, "VERSION");
        char unique[129] = {};
        if (!UPDTIsUsableVersionFile(path)) {
            VLOG_ERR("the file [%s] is not exist", path);
        } else if (VLIBCFileGetKeyValue(path, "unique", unique, sizeof(unique), 0) <= 0) {
            VLOG_ERR("Fail to Read Patch Unique");
        } else if (UPDTCheckPlatform(system.unique, unique) == 0) {
            return true;
        }
    }
    VLOG_ERR("fail to analyze smallupdate Unique");
    return false;
}

// The archive's manufacturing hook; its result is only logged.
void RunManufacturingHook() {
    const UPDATER_SETTINGS& settings = UpdaterSettings();
    // The path of a program to run is never cut.
    const std::string path = std::string(settings.work_dir) + "/" + kManufacturingHook;
    if (!PathExists(path)) return;
    VLOG_ERR("%s exist, execute %s", kManufacturingHook, kManufacturingHook);
    if (VLIBCExec(path.c_str(), settings.work_dir, settings.volume) != 0) {
        VLOG_ERR("Fail to execute %s", path.c_str());
    }
}

void Finish(UpdateRun& run) {
    UPDTProgressSet('C', 100);
    VLOG_ERR("==== Finish updater post-action ====");
    // (No further closing step is needed on this platform.)
    UPDTDumpOldPgsql();
    run.letter = UpdaterRunFlags().finish_with_s ? 'S' : 'R';
    UPDTProgressSet(run.letter, 0);
    VLOG_ERR("%s", kSuccessMessage);
    UPDTLog(kSuccessMessage);
    run.code = UPDT_OK;
}

int FailureReport(UpdateRun& run) {
    UPDTResetUpdateReason();
    char message[64];
    FormatCut(message, "Failed to accomplish the update! (errno = %d)", run.code);
    VLOG_ERR("%s", message);
    UPDTLog(message);
    UPDTProgressSet(run.letter, -run.code);
    return run.code;
}

// The run ends without its clean-up: back to the saved directory, then the report.
int FailureEnd(UpdateRun& run) {
    if (fchdir(run.saved_dir.get()) != 0) run.code = UPDT_ERR_RESTORE_DIR;
    run.saved_dir.reset();
    return FailureReport(run);
}

// The backup folder goes at the normal end, and its removal is on the disk
// before the end is reported; after a rollback that could not put the old boot
// files back it holds their only copy and stays.
void RemoveBackupFolder(const UpdateRun& run) {
    const std::string backup = UPDTBackupFolder();
    if (run.boot_restore_failed) {
        VLOG_ERR("%s is kept: the boot partition could not be restored from it", backup.c_str());
        return;
    }
    int removed = VLIBCExec("/bin/rm", "-rf", backup.c_str());
    if (removed != 0) VLOG_ERR("fail to remove %s [%d]", backup.c_str(), removed);
    if (!SyncFolderOf(backup.c_str()))
        VLOG_ERR("failed to sync the folder of %s [%m]", backup.c_str());
}

// The normal end: the backup folder goes, the saved directory comes back.
int End(UpdateRun& run) {
    RemoveBackupFolder(run);
    bool restored = fchdir(run.saved_dir.get()) == 0;
    run.saved_dir.reset();
    if (!restored) {
        run.code = UPDT_ERR_RESTORE_DIR;
        return FailureReport(run);
    }
    if (run.code != UPDT_OK) return FailureReport(run);
    UPDTProgressSet(run.letter, 0);
    return UPDT_OK;
}

// A failure after the boot media stage puts the old boot files back first.
int RollBack(UpdateRun& run) {
    if (run.boot_media_touched && !UpdaterSettings().group_update && !UPDTBootMediaRollback(run)) {
        return FailureEnd(run);
    }
    return End(run);
}

int Leave(UpdateRun& run, StageResult result) {
    switch (result) {
        case StageResult::kFailureReport:
            return FailureReport(run);
        case StageResult::kFailureEnd:
            return FailureEnd(run);
        case StageResult::kEnd:
            return End(run);
        case StageResult::kDone:
            break;
    }
    return End(run);
}

int Update(UpdateRun& run) {
    const UPDATER_SETTINGS& settings = UpdaterSettings();
    const RunFlags& flags = UpdaterRunFlags();

    if (StageResult r = SaveCurrentDirectory(run); r != StageResult::kDone) return Leave(run, r);
    if (StageResult r = EnterArchiveFolder(run); r != StageResult::kDone) return Leave(run, r);

    if (!settings.small_update && !settings.group_update) {
        UPDTReturnMovedImage();
        int refused = CheckPackageSize(settings.network_install, &run.archive);
        if (refused != 0) {
            VLOG_ERR("fail to analyze, error = %d, %s", refused, strerror(errno));
            run.Fail(refused, 'A');
            return FailureEnd(run);
        }
    }
    if (settings.small_update && !SameModel()) {
        run.Fail(UPDT_ERR_PLATFORM, 'A');
        return FailureEnd(run);
    }
    RunManufacturingHook();

    if (PathExists(std::string(settings.work_dir) + "/" + kSkipBootMediaMarker)) {
        VLOG_ERR("==== Skip flash update ====");
    } else if (StageResult r = UPDTBootMediaUpdate(run); r != StageResult::kDone) {
        return Leave(run, r);
    }
    UPDTProgressSet('C', 0);

    if (!settings.group_update) {
        if (flags.recover_backup || !settings.small_update) {
            if (StageResult r = UPDTRecoverPatchBackup(run); r != StageResult::kDone) {
                return Leave(run, r);
            }
        }
        if (!settings.small_update && !UPDTStageImage(run.archive, flags.force_decompress)) {
            run.Fail(UPDT_ERR_STAGING, 'C');
            return RollBack(run);
        }
    }
    Finish(run);
    return End(run);
}

}  // namespace

int RunUpdate(int argc, char** argv) {
    // argv[0] names the archive: a folder that does not fit is refused as an
    // over-long option value is, before anything is touched.
    if (!FindArchiveFolder(argc > 0 ? argv[0] : nullptr)) {
        return RefuseOverlongValue("folder of argv[0]", sizeof(UPDATER_SETTINGS::work_dir) - 1);
    }
    UpdateRunLock one_at_a_time;
    UpdateRun run;
    return Update(run);
}
