#include "updater/base/shell.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/log.h"
#include "lib/proc/shell_quote.h"
#include "lib/proc/shell_run.h"
#include "lib/storage/fs_info.h"
#include "updater/base/settings.h"

namespace {

constexpr char kLogTag[] = "updater";

constexpr char kUmountForce[] = "/bin/umount -f %s";      // network-install environment
constexpr char kUmountRecursive[] = "/bin/umount -R %s";  // the mount point and all below it
constexpr char kMkdirQuiet[] = "/bin/mkdir -p %s > /dev/null 2>&1";
constexpr char kMount[] = "/bin/mount %s %s";
constexpr int kNotRun = 255;  // the status byte of a shell that could not run

constexpr int kMountFailed = 32;  // mount's own status for a failed mount

// A folder of its own, not a link to one.
bool IsRealFolder(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void LogExecuteFailure(int line, const char* command, int ret) {
    VLogTagged(LOG_ERR, kLogTag, line, "%s(%d): failed to execute cmd=[%s], ret = %d",
               "UPDTExecute", line, command, ret);
}

// The exit code of a shell status: -1 when the shell could not run, 128 +
// the signal for a shell ended by one (a failure, never a success).
int ShellExitCode(int status) {
    if (status == -1) return -1;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace

std::string UPDTCommandLine(std::string_view tmpl, std::initializer_list<std::string_view> words) {
    return ShellCommandLine(kCommandLineSize, tmpl, words);
}

int UPDTShellStatus(const std::string& command) {
    if (command.empty()) return -1;
    return ShellExitCode(VLIBCShellRun(command.c_str()));
}

int UPDTExecute(const char* command) {
    if (!command || !*command) return -1;
    int ret = ShellExitCode(VLIBCShellRun(command));
    if (ret == 0) return 0;
    LogExecuteFailure(__LINE__, command, ret);
    return -1;
}

int UPDTUmount(const char* path) {
    // umount resolves a link: a link at the mount point would unmount its target.
    if (!path || !IsRealFolder(path)) return kNotRun;
    const char* form = UpdaterSettings().network_install ? kUmountForce : kUmountRecursive;
    std::string line = UPDTCommandLine(form, {path});
    if (line.empty()) return kNotRun;  // would not fit: refused rather than cut
    int code = ShellExitCode(VLIBCShellRun(line.c_str()));
    return code < 0 ? kNotRun : code;
}

int UPDTRootMount(const char* device) {
    if (!device) return -1;
    errno = 0;  // only what the command leaves behind may excuse a failure
    int status = UPDTShellStatus(UPDTCommandLine(kMkdirQuiet, {kRootMountPoint}));
    if (status != 0 && errno != EEXIST) {
        VLOG_ERR("fail to make directory :%s", kRootMountPoint);
        return status;
    }
    if (!IsRealFolder(kRootMountPoint)) {
        // A link here would put the system partition wherever it points.
        VLOG_ERR("mount root partition failed. devPath=%s, path=%s", device, kRootMountPoint);
        return kMountFailed;
    }
    FS_INFO mounted{};
    if (FSInfoGet(kRootMountPoint, &mounted) == 1 && strcmp(mounted.device, device) == 0) {
        VLOG_ERR("already mounted. dev=%s, path=%s", device, kRootMountPoint);
        return 0;
    }
    // Not mounted, or another device there: the mount goes on top.
    status = UPDTShellStatus(UPDTCommandLine(kMount, {device, kRootMountPoint}));
    if (status != 0) {
        VLOG_ERR("mount root partition failed. devPath=%s, path=%s", device, kRootMountPoint);
    }
    return status;
}
