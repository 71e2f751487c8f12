/*
 * Fixes the working directory of an update run. SaveCurrentDirectory keeps the starting directory
 * open so the end can return to it. FindArchiveFolder writes work_dir from argv[0], and
 * EnterArchiveFolder then enters that folder and makes work_dir absolute. Any failure sets the
 * run's code and chooses the way out through the returned StageResult.
 */
#include "updater/update/update_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/log.h"
#include "lib/text_field.h"
#include "updater/base/archive_trust.h"
#include "updater/base/paths.h"
#include "updater/base/settings.h"

namespace {

constexpr char kLogTag[] = "updater";

}  // namespace

StageResult SaveCurrentDirectory(UpdateRun& run) {
    int fd = ::open(".", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        VLOG_ERR("fail to open current directory. errno=%d, %s", errno, strerror(errno));
        run.Fail(UPDT_ERR_SAVE_DIR, 'A');
        return StageResult::kFailureReport;
    }
    run.saved_dir.reset(fd);
    return StageResult::kDone;
}

bool FindArchiveFolder(SettingsWriter& writer, const char* argv0) {
    UPDATER_SETTINGS& settings = writer.settings();
    const std::string_view program = argv0 ? argv0 : "";
    // "/m/u/updater" gives "/m/u"; a bare "updater" has no slash and falls back to the volume's
    // archive folder.
    const size_t slash = program.rfind('/');
    // The volume is at most 31 characters: its archive folder always fits.
    const std::string folder = slash == std::string_view::npos
                                   ? std::string(settings.volume) + "/" + kVolumeArchiveFolder
                                   : std::string(program.substr(0, slash));
    // The longest folder accepted is sizeof(work_dir) - 1 characters, leaving room for the
    // terminating NUL.
    if (folder.size() >= sizeof(settings.work_dir)) return false;
    CopyCut(settings.work_dir, folder.c_str());
    return true;
}

StageResult EnterArchiveFolder(UpdateRun& run) {
    UPDATER_SETTINGS& settings = run.writer.settings();
    if (chdir(settings.work_dir) != 0) {
        VLOG_ERR("fail to chdir, errno = %d, %s", errno, strerror(errno));
        run.Fail(UPDT_ERR_ENTER_ARCHIVE, 'A');
        return StageResult::kFailureEnd;
    }
    char absolute[sizeof(settings.work_dir)];
    // If getcwd fails, work_dir keeps the relative form that chdir accepted, and the trust check
    // sees that form.
    if (getcwd(absolute, sizeof(absolute))) memcpy(settings.work_dir, absolute, sizeof(absolute));
    // The update runs the archive's programs as root: only root's folder counts.
    if (!UPDTArchiveFolderTrusted(settings.work_dir)) {
        run.Fail(UPDT_ERR_ENTER_ARCHIVE, 'A');
        return StageResult::kFailureEnd;
    }
    return StageResult::kDone;
}
