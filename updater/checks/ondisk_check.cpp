// The -d mode: in the network-install environment, whether the system on the
// disk may be updated with the archive in the -d folder.
#include "updater/base/settings.h"
#include "updater/base/shell.h"
#include "updater/checks/capacity_check.h"
#include "updater/checks/checks.h"
#include "updater/checks/version_gate.h"

int UPDTCheckSystemOnDisk(MountedSystemPartition& root,
                          const std::function<int(PATCH_VERSION_INFO*, int*)>& read_archive) {
    if (!root.Mount()) return UPDT_ERR_ROOT_MOUNT;
    SYS_VERSION_INFO installed{};
    PATCH_VERSION_INFO archive{};
    int code = 0;
    if (UPDTGetSysVersionInfo(kRootMountPoint, &installed, &code) != 0) return 0;
    if (read_archive(&archive, &code) != 0 ||
        UPDTCheckVersion(&installed, &archive, UPDT_ANY_OLD_SYSTEM, UPDT_SAME_BUILD_ALLOWED,
                         &code) != 0) {
        return code;
    }
    return 0;
}

int RunOnDiskCheckMode() {
    if (UPDTArchiveSignatureCheck(UpdaterSettings().volume) == ArchiveSignature::kRefused) {
        return UPDT_ERR_SIGNATURE;
    }
    // /tmpRoot is cleared on every way out after the mount attempt.
    MountedSystemPartition root(MountedSystemPartition::Release::kOnEveryExit);
    return UPDTCheckSystemOnDisk(root, [](PATCH_VERSION_INFO* archive, int* code) {
        return UPDTGetPatchVersionInfo(UpdaterSettings().volume, archive, code);
    });
}
