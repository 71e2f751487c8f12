// The job modes that check a system or update one piece of the boot media:
// -a, -d and -f.
#include <string>

#include "lib/log.h"
#include "updater/boot_patch.h"
#include "updater/capacity_check.h"
#include "updater/factory_update.h"
#include "updater/modes.h"
#include "updater/recover_patch.h"
#include "updater/root_partition.h"
#include "updater/settings.h"
#include "updater/shell.h"
#include "updater/version_gate.h"
#include "updater/version_info.h"

namespace {

constexpr char kLogTag[] = "updater";

}  // namespace

int RunRecoverCheckMode(const char* root) {
    // ROOT is at most 31 characters (a longer -a is refused): the path is never cut.
    const std::string path = std::string(root) + kRecoverPatchFolder;
    if (VELKBootVerifyPatch(path.c_str()) != 0) {
        VLOG_ERR("fail to verify recover patch at %s", path.c_str());
        return -1;
    }
    return 0;
}

int RunFactoryPartitionMode() {
    int group_verify_failed = 0;
    return UPDTFactoryUpdate(&group_verify_failed);
}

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
