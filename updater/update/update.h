#pragma once

#include "updater/base/settings.h"

// The update itself, the run with no mode option: the checks, the boot media,
// the recovery copy, the staging of the image and add-on material on the
// volume, the finish (database dump, final records), and every way out with
// its exit code. Its archive-folder step sets work_dir with the settings'
// writer. Returns the exit status.
[[nodiscard]] int RunUpdate(int argc, char** argv, SettingsWriter& writer);
