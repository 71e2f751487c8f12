#include "updater/driver/entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include "lib/files/trusted_file.h"
#include "lib/log.h"
#include "lib/proc/shell_run.h"
#include "updater/base/paths.h"
#include "updater/base/settings.h"
#include "updater/driver/modes.h"
#include "updater/driver/startup.h"

namespace {

constexpr char kLogTag[] = "updater";

void DisableNcq() {
    if (access(kDisableNcqScript, F_OK) != 0) return;
    if (VLIBCShellRun(kDisableNcqScript) == 0) VLOG_ERR("Disable NCQ done");
}

int DispatchNetworkInstall(int argc, char** argv, const RunFlags& flags) {
    DisableNcq();
    if (flags.ondisk_check) return RunOnDiskCheckMode();
    if (flags.recover_check) return RunRecoverCheckMode(flags.recover_root);
    return RunUpdate(argc, argv);
}

int DispatchNormalSystem(int argc, char** argv, const RunFlags& flags) {
    if (flags.ondisk_check) {
        VLOG_ERR("Bad parameters: is network install: %d", 0);
        return -1;
    }
    if (flags.recover_check) return RunRecoverCheckMode(flags.recover_root);
    if (flags.precheck) return RunPreCheckMode();
    if (flags.pre_hook) return RunPreHookMode();
    if (flags.post_hook) return RunPostHookMode();
    return RunUpdate(argc, argv);
}

}  // namespace

int UpdaterMain(int argc, char** argv) {
    // Whatever the caller's umask, nothing the program or its children create
    // is writable by anyone but root.
    umask(kCreationMask);
    if (auto status = UPDTStartUp(argc, argv)) return *status;
    const RunFlags& flags = UpdaterRunFlags();
    return UpdaterSettings().network_install ? DispatchNetworkInstall(argc, argv, flags)
                                             : DispatchNormalSystem(argc, argv, flags);
}
