#include "updater/checks/root_partition.h"

#include "lib/disk_path.h"
#include "lib/log.h"
#include "updater/base/shell.h"

namespace {

constexpr char kLogTag[] = "updater";

}  // namespace

bool MountedSystemPartition::Mount() {
    char device[32];
    DiskSysDevicePathGet(device, sizeof(device));
    if (UPDTRootMount(device) == 0) {
        unmount_ = true;
        return true;
    }
    VLOG_ERR("fail to mount root partition at %s", kRootMountPoint);
    return false;
}

void MountedSystemPartition::Unmount() {
    if (unmount_) UPDTUmount(kRootMountPoint);
    unmount_ = false;
}
