/*
 * Writes the system partition's device name into the caller's buffer. It is the RAID device when
 * the model supports RAID, a flag read once per process, else the first disk's first partition.
 */
#include "lib/platform/disk_path.h"

#include <cstdio>

#include "lib/log.h"
#include "lib/platform/platform_flags.h"

namespace {

constexpr char kLogTag[] = "disk/disk_sys_device_path_get";

constexpr char kRaidSystemDevice[] = "/dev/md0";
constexpr char kDevFolder[] = "/dev";
constexpr char kDiskPrefix[] = "sd";
constexpr char kFirstDiskPartitionFormat[] = "%s/%sa1";  // "/dev/sda1"

}  // namespace

int DiskSysDevicePathGet(char* buf, int size) {
    // A negative size would turn into a huge bound for snprintf: refused like 0.
    if (!buf || size <= 0) {
        VLOG_ERR("out put szDevPath can not be NULL and path length can't be zero");
        return -1;
    }
    // snprintf always terminates within bound, so a buffer under 10 bytes gets a cut name, yet the
    // call still returns 0.
    const size_t bound = static_cast<size_t>(size);
    if (VLIBCIsRaidSupported()) {
        (void)snprintf(buf, bound, "%s", kRaidSystemDevice);
    } else {
        (void)snprintf(buf, bound, kFirstDiskPartitionFormat, kDevFolder, kDiskPrefix);
    }
    return 0;
}
