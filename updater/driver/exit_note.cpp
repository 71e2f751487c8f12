#include "updater/driver/exit_note.h"

#include <string>

#include "updater/base/run_status.h"
#include "updater/checks/checks.h"

namespace {

struct Cause {
    int code;
    const char* text;
};

// The update's exit codes, as an operator reads them.
constexpr Cause kUpdateCauses[] = {
    {UPDT_ERR_SAVE_DIR, "the current folder cannot be opened"},
    {UPDT_ERR_RESTORE_DIR, "the starting folder cannot be entered again at the end"},
    {UPDT_ERR_ENTER_ARCHIVE, "the archive folder cannot be entered"},
    {UPDT_ERR_ROOT_MOUNT, "the system partition cannot be mounted"},
    {UPDT_ERR_SYS_VERSION, "the running system's version record cannot be read"},
    {UPDT_ERR_PATCH_VERSION, "the archive's version record (VERSION) is missing or invalid"},
    {UPDT_ERR_SYS_UNIQUE, "the running system's model cannot be read"},
    {UPDT_ERR_PATCH_UNIQUE, "the archive's model cannot be read"},
    {UPDT_ERR_BUILD_NOT_NEWER, "the archive is not newer than the running system"},
    {UPDT_ERR_PLATFORM, "the archive is for another model"},
    {UPDT_ERR_MAJOR_VERSION, "the archive's major version is 1 or less"},
    {UPDT_ERR_BACKUP, "the boot files cannot be backed up (nothing was installed)"},
    // The checks and the boot media stage share this code.
    {UPDT_ERR_NO_SPACE,
     "not enough room (the reason is in /tmp/update.message), or the boot files could not be "
     "installed (the old ones were put back)"},
    {UPDT_ERR_BOOT_PREPARE, "the boot-loader script or a required boot file is missing"},
    {UPDT_ERR_TOO_OLD,
     "the system is too old for a direct update (the version to install first is in "
     "/tmp/update.message)"},
    {UPDT_ERR_BOOT_MEDIA,
     "the boot or factory partition could not be mounted, written or verified"},
    {UPDT_ERR_STAGING, "the image cannot be staged (the boot files were put back)"},
    {UPDT_ERR_RECOVER_BACKUP, "the recovery copy failed (the boot files were put back)"},
    {255, "the command line was refused"},
};

const char* UpdateCause(int status) {
    for (const Cause& cause : kUpdateCauses) {
        if (cause.code == status) return cause.text;
    }
    return nullptr;
}

}  // namespace

std::string ExitNote(RunKind kind, int status, uid_t euid) {
    status &= 0xFF;  // as the system reports it: -1 is 255
    if (status == 0) return "";
    std::string note = "updater: stopped with exit status " + std::to_string(status);
    if (euid != 0) {
        return note + ": it must be run as root (it runs as uid " + std::to_string(euid) + ")";
    }
    const char* cause = nullptr;
    switch (kind) {
        case RunKind::kUpdate:
            cause = UpdateCause(status);
            break;
        case RunKind::kOnDiskRefused:
            cause = "-d works only in the network-install environment";
            break;
        case RunKind::kOther:
            break;
    }
    return cause ? note + ": " + cause : note;
}
