/*
 * The first two steps of an update run: keep the current directory open in saved_dir, then enter
 * the archive folder and make work_dir absolute. Each failure records its code with letter 'A'.
 */
#include "updater/update_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/log.h"
#include "updater/settings.h"

namespace {

constexpr char kLogTag[] = "updater";

}  // namespace

StageResult SaveCurrentDirectory(UpdateRun& run) {
    int fd = ::open(".", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        VLOG_ERR("fail to open current directory. errno=%d, %s", errno, strerror(errno));
        run.Fail(UPDT_ERR_SAVE_DIR, 'A');
        // Nothing was saved yet, so there is no directory to restore.
        return StageResult::kFailureReport;
    }
    run.saved_dir.reset(fd);
    return StageResult::kDone;
}

StageResult EnterArchiveFolder(UpdateRun& run) {
    UPDATER_SETTINGS& settings = UpdaterSettings();
    if (chdir(settings.work_dir) != 0) {
        VLOG_ERR("fail to chdir, errno = %d, %s", errno, strerror(errno));
        run.Fail(UPDT_ERR_ENTER_ARCHIVE, 'A');
        // saved_dir is now open, so the run must go back to it before reporting.
        return StageResult::kFailureEnd;
    }
    char absolute[sizeof(settings.work_dir)];
    // If getcwd fails, work_dir keeps its earlier value.
    if (getcwd(absolute, sizeof(absolute))) memcpy(settings.work_dir, absolute, sizeof(absolute));
    return StageResult::kDone;
}
