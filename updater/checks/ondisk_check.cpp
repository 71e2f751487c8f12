// The -d mode: in the network-install environment, whether the system on the
// disk may be updated with the archive in the -d folder.
#include "updater/base/settings.h"
#include "updater/base/shell.h"
#include "updater/checks/capacity_check.h"
#include "updater/checks/checks.h"
#include "updater/checks/root_partition.h"
#include "updater/checks/version_gate.h"
#include "updater/checks/version_info.h"

// The system on disk (network install) against the archive in the -d folder:
// the minimum-build rule does not apply and the same build is accepted.
int RunOnDiskCheckMode() {
    // /tmpRoot is cleared on every way out after the mount attempt.
    MountedSystemPartition root(MountedSystemPartition::Release::kOnEveryExit);
    if (!root.Mount()) return UPDT_ERR_ROOT_MOUNT;
    SYS_VERSION_INFO installed{};
    PATCH_VERSION_INFO patch{};
    int code = 0;
    if (UPDTGetSysVersionInfo(kRootMountPoint, &installed, &code) != 0) return 0;
    const UPDATER_SETTINGS& settings = UpdaterSettings();
    if (UPDTGetPatchVersionInfo(settings.volume, &patch, &code) != 0 ||
        UPDTCheckVersion(&installed, &patch, settings.network_install, 1, &code) != 0) {
        return code;
    }
    return 0;
}
