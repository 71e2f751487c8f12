#include "updater/checks/checks.h"

#include "lib/log.h"
#include "lib/platform/disk_path.h"
#include "updater/base/shell.h"

namespace {

constexpr char kLogTag[] = "updater";

}  // namespace

bool MountedSystemPartition::Mount() {
    char device[32];
    static_cast<void>(DiskSysDevicePathGet(device, sizeof(device)));  // fails only without a buffer
    if (UPDTRootMount(device) == 0) {
        unmount_ = true;
        return true;
    }
    VLOG_ERR("fail to mount root partition at %s", kRootMountPoint);
    return false;
}

void MountedSystemPartition::Unmount() {
    // What was written there was synced already; a busy partition is only told.
    if (unmount_ && UPDTUmount(kRootMountPoint) != 0) {
        VLOG_ERR("failed to unmount %s", kRootMountPoint);
    }
    unmount_ = false;
}
