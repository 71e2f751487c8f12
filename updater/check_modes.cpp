// The job modes that check a system or update one piece of the boot media:
// -a, -d and -f.
#include <cstdio>

#include "lib/boot/checksum_manifest.h"
#include "lib/log.h"
#include "updater/capacity_check.h"
#include "updater/factory_update.h"
#include "updater/modes.h"
#include "updater/settings.h"
#include "updater/shell.h"
#include "updater/version_gate.h"
#include "updater/version_info.h"

namespace {

constexpr char kLogTag[] = "updater";
constexpr char kRecoverPatchFolder[] = "/.velk/patch";

}  // namespace

int RunRecoverCheckMode(const char* root) {
    char path[1024];
    snprintf(path, sizeof(path), "%s%s", root, kRecoverPatchFolder);
    if (VELKBootVerifyPatch(path) != 0) {
        VLOG_ERR("fail to verify recover patch at %s", path);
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
    int result = 0;
    if (!UPDTSystemPartitionMount()) {
        result = UPDT_ERR_ROOT_MOUNT;
    } else {
        SYS_VERSION_INFO installed{};
        PATCH_VERSION_INFO patch{};
        int code = 0;
        if (UPDTGetSysVersionInfo(kRootMountPoint, &installed, &code) == 0) {
            const UPDATER_SETTINGS& settings = UpdaterSettings();
            if (UPDTGetPatchVersionInfo(settings.volume, &patch, &code) != 0 ||
                UPDTCheckVersion(&installed, &patch, settings.network_install, 1, &code) != 0) {
                result = code;
            }
        }
    }
    UPDTUmount(kRootMountPoint);
    return result;
}
