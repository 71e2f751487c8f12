#pragma once

#include "lib/raii.h"
#include "updater/base/run_status.h"
#include "updater/base/settings.h"
#include "updater/boot/boot_media.h"
#include "updater/checks/checks.h"

// The state of one update run, shared by the sequence and its steps.
struct UpdateRun : RunStatus {
    explicit UpdateRun(SettingsWriter& settings_writer) : writer(settings_writer) {}
    SettingsWriter& writer;  // for the archive-folder step
    UniqueFd saved_dir;      // the directory current at the start, restored at the end
    BootMediaRun boot;
    PATCH_VERSION_INFO archive = {};
};

// Opens the current directory for the end of the run: a failure is code 1.
[[nodiscard]] StageResult SaveCurrentDirectory(UpdateRun& run);

// The archive-folder step, the one writer of work_dir after start-up.
// FindArchiveFolder sets work_dir from argv[0]: the program's own folder, or
// the volume's "upd@te" when the program was found through PATH. false, with
// work_dir untouched, when that folder does not fit work_dir.
[[nodiscard]] bool FindArchiveFolder(SettingsWriter& writer, const char* argv0);

// Enters the archive folder work_dir and makes work_dir absolute: a failure is code 3.
[[nodiscard]] StageResult EnterArchiveFolder(UpdateRun& run);
