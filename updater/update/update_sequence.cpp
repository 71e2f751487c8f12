// The update: checks, boot media, recovery copy, staging, finish, and the
// ways out with their exit codes.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/files/durable.h"
#include "lib/files/kv_file.h"
#include "lib/files/path_exists.h"
#include "lib/log.h"
#include "lib/proc/proc.h"
#include "lib/stop_request.h"
#include "lib/text_field.h"
#include "updater/base/paths.h"
#include "updater/base/settings.h"
#include "updater/base/status.h"
#include "updater/boot/boot_media.h"
#include "updater/checks/checks.h"
#include "updater/update/pgsql_dump.h"
#include "updater/update/run_lock.h"
#include "updater/update/service_reset.h"
#include "updater/update/staged_items.h"
#include "updater/update/staging.h"
#include "updater/update/update.h"
#include "updater/update/update_run.h"

namespace {

constexpr char kLogTag[] = "updater";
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

// A stop asked for by a signal is what ended the run, whatever step failed
// on the way out (a child that the same signal ended fails its step): the
// record, the message file and the logs say so.
void ReportStop(UpdateRun& run) {
    if (!StopRequested()) return;
    // A boot set left unverified is the more urgent news: its code stays.
    if (run.code != UPDT_ERR_BOOT_UNVERIFIED) run.code = UPDT_ERR_STOPPED;
    char message[96];
    FormatCut(message, "The update was stopped by %s; what it had changed is undone.",
              StopSignalName());
    VLOG_ERR("%s", message);
    UPDTLog(message);
    UPDTExtraMessageSet(message);
}

int FailureReport(UpdateRun& run) {
    ReportStop(run);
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

// The normal end: the backup folder goes, the saved directory comes back.
int End(UpdateRun& run) {
    UPDTBackupFolderRemove(run.boot);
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

// The boot partition holds the new set, the volume no new system, and the
// partition could not be mounted to put the old set back.
void SayBootSetUnverified() {
    static constexpr char kUnverified[] =
        "The boot partition holds the new boot set without the new system: run the update "
        "again before restarting; it puts the old set back first.";
    VLOG_ERR("%s", kUnverified);
    UPDTLog(kUnverified);
    UPDTExtraMessageSet(kUnverified);
}

// A failure after the boot media stage began puts the old boot files back and
// removes the staged files, then ends normally; a boot partition that cannot be
// mounted for it ends the run directly.
int RollBack(UpdateRun& run) {
    switch (UPDTBootMediaRollback(run.boot)) {
        case BootRollback::kNotMounted:
            if (run.boot.installed) {
                run.Fail(UPDT_ERR_BOOT_UNVERIFIED, 'P');
                SayBootSetUnverified();
            }
            return FailureEnd(run);
        case BootRollback::kRolledBack:
        case BootRollback::kFailed:
            UPDTStagedFilesRemove();
            break;
        case BootRollback::kNone:
            break;
    }
    return End(run);
}

int Leave(UpdateRun& run, StageResult result) {
    switch (result) {
        case StageResult::kFailureReport:
            return FailureReport(run);
        case StageResult::kFailureEnd:
            return FailureEnd(run);
        case StageResult::kRollBack:
            return RollBack(run);
        case StageResult::kDone:
            break;
    }
    return End(run);
}

// Whether the run was told to stop: it then fails at this point, in this
// stage, and takes the way out a failed step takes here.
bool Stopped(UpdateRun& run, char letter) {
    if (!UPDTStopAsked("the update")) return false;
    run.Fail(UPDT_ERR_STOPPED, letter);
    return true;
}

// The boot media stage enters the archive folder again, as the run began.
StageResult EnterArchiveAgain(UpdateRun& run) {
    if (StageResult r = SaveCurrentDirectory(run); r != StageResult::kDone) return r;
    return EnterArchiveFolder(run);
}

int Update(UpdateRun& run) {
    const UPDATER_SETTINGS& settings = UpdaterSettings();
    const RunFlags& flags = UpdaterRunFlags();

    if (StageResult r = SaveCurrentDirectory(run); r != StageResult::kDone) return Leave(run, r);
    if (StageResult r = EnterArchiveFolder(run); r != StageResult::kDone) return Leave(run, r);
    // With vendor keys installed, nothing of an archive they did not sign is
    // used, the staged items of an earlier run included.
    const std::string volume = settings.volume;
    if (UPDTArchiveSignatureCheck(settings.work_dir, [&volume](const std::string& path) {
            return UPDTStagedPlaceOf(volume, path);
        }) == ArchiveSignature::kRefused) {
        run.Fail(UPDT_ERR_SIGNATURE, 'A');
        return FailureEnd(run);
    }
    // An earlier run that could not put the old boot set back: that comes first.
    if (!settings.group_update && UPDTFinishPendingRollback() == PendingRollback::kFailed) {
        run.Fail(UPDT_ERR_BOOT_UNVERIFIED, 'A');
        SayBootSetUnverified();
        return FailureEnd(run);
    }

    if (!settings.small_update && !settings.group_update) {
        UPDTReturnMovedImage();
        if (!UPDTImageAvailable()) {
            run.Fail(UPDT_ERR_STAGING, 'A');
            return FailureEnd(run);
        }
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
    if (Stopped(run, 'A')) return FailureEnd(run);
    RunManufacturingHook();
    if (Stopped(run, 'A')) return FailureEnd(run);

    if (PathExists(std::string(settings.work_dir) + "/" + kSkipBootMediaMarker)) {
        VLOG_ERR("==== Skip flash update ====");
    } else if (StageResult r =
                   UPDTBootMediaUpdate(run, run.boot, [&run] { return EnterArchiveAgain(run); });
               r != StageResult::kDone) {
        return Leave(run, r);
    }
    if (Stopped(run, 'P')) return RollBack(run);
    UPDTProgressSet('C', 0);

    if (!settings.group_update) {
        if (flags.recover_backup || !settings.small_update) {
            // What an earlier run's moves left half done on either side
            // (NAME.part, NAME.moved; never the only copy) goes first: the
            // recovery copy takes every file of the archive folder and would
            // fail on one that no manifest names, and the staging (which runs
            // only where this does) would meet them.
            UPDTRemoveMoveLeftovers();
            if (StageResult r = UPDTRecoverPatchBackup(run); r != StageResult::kDone) {
                return Leave(run, r);
            }
            if (Stopped(run, 'C')) return RollBack(run);
        }
        if (!settings.small_update && !UPDTStageImage(run.archive, flags.force_decompress)) {
            run.Fail(UPDT_ERR_STAGING, 'C');
            return RollBack(run);
        }
    }
    if (Stopped(run, 'C')) return RollBack(run);
    Finish(run);
    return End(run);
}

}  // namespace

int RunUpdate(int argc, char** argv, SettingsWriter& writer) {
    // argv[0] names the archive: a folder that does not fit is refused as an
    // over-long option value is, before anything is touched.
    if (!FindArchiveFolder(writer, argc > 0 ? argv[0] : nullptr)) {
        return RefuseOverlongValue("folder of argv[0]", sizeof(UPDATER_SETTINGS::work_dir) - 1);
    }
    // From here a stop ends the run at a safe point, undone like a failure.
    InstallStopHandlers();
    UpdateRunLock one_at_a_time;
    UpdateRun run(writer);
    return Update(run);
}
