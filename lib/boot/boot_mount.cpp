#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "lib/boot/boot_lock.h"
#include "lib/boot/boot_lock_internal.h"
#include "lib/boot/private_mounts.h"
#include "lib/log.h"
#include "lib/raii.h"

namespace {

constexpr const char* kLogTag = kBootLockLogTag;
constexpr int kMountPointRounds = 3;
constexpr char kAsideTemplate[] = "/tmp/bootmnt.moved-XXXXXX";
constexpr mode_t kMountPointMode = 0755;
// An unmount that finds the partition busy is tried again for a second, then
// the partition is synced and detached.
constexpr int kUnmountTries = 5;
constexpr useconds_t kUnmountPauseMicros = 200000;

// Whether a mount of this process holds the lock, so that every release
// matches exactly one successful take: a release too many would let two
// programs write the boot device at once. Every mount of this process holds
// it, so the same flag says whether the mount at the mount point is ours: an
// unmount never touches what another holder of the lock mounted there.
bool g_lock_held = false;
// Whether an unmount of this process had to be detached: the partition may
// still be mounted where nobody sees it, and a new mount would share its
// cached pages.
bool g_left_detached = false;

// Unmounts the mount point without following a link there: true when nothing
// is mounted there any more. A partition that stays busy (a process working
// in it) is synced, so that what was written reaches the disk, and detached:
// false.
bool UnmountMountPoint() {
    for (int attempt = 1;; ++attempt) {
        if (umount2(kBootMountPoint, UMOUNT_NOFOLLOW) == 0) return true;
        if (errno == EINVAL || errno == ENOENT) return true;  // nothing mounted there
        if (errno != EBUSY || attempt == kUnmountTries) break;
        usleep(kUnmountPauseMicros);
    }
    VLOG_NAMED_ERR("failed to unmount %s [%m]: syncing and detaching it", kBootMountPoint);
    UniqueFd folder(::open(kBootMountPoint, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder || syncfs(folder.get()) != 0)
        VLOG_NAMED_ERR("failed to sync %s [%m]", kBootMountPoint);
    folder.reset();
    if (umount2(kBootMountPoint, MNT_DETACH | UMOUNT_NOFOLLOW) != 0) {
        VLOG_NAMED_ERR("failed to detach %s [%m]", kBootMountPoint);
    }
    g_left_detached = true;
    return false;
}

// Whether one of the two boot partitions is mounted at the mount point: the
// folder's file system is on its device.
bool BootPartitionMountedThere() {
    struct stat point;
    if (lstat(kBootMountPoint, &point) != 0 || !S_ISDIR(point.st_mode)) return false;
    for (const char* device : {kBootPartitionDevice, kFactoryPartitionDevice}) {
        struct stat dev;
        if (stat(device, &dev) == 0 && S_ISBLK(dev.st_mode) && dev.st_rdev == point.st_dev) {
            return true;
        }
    }
    return false;
}

void ReleaseStaleMountsHere() {
    constexpr int kMostStacked = 8;
    for (int i = 0; i < kMostStacked && BootPartitionMountedThere(); ++i) {
        VLOG_NAMED_ERR("releasing a stale mount at %s", kBootMountPoint);
        static_cast<void>(UnmountMountPoint());  // detached when busy: the next look decides
    }
}

// With the lock held, a boot partition still mounted at the mount point can
// only be left over by a program that died holding the lock (the kernel gave
// the semaphore back): it is released, so that this mount reads the device
// afresh instead of failing as busy. This program's own mounts end with its
// namespace; another program's stand where every program sees them, and a
// release there reaches this namespace too.
void ReleaseStaleMounts() {
    if (!WithSystemMounts(ReleaseStaleMountsHere)) {
        VLOG_NAMED_ERR("stale mounts of other programs at %s stay", kBootMountPoint);
    }
    ReleaseStaleMountsHere();
}

// Whether the device is mounted (or held open exclusively) anywhere: a mount
// of it would then share what the other holds instead of reading the disk.
bool DeviceInUse(const char* device) {
    UniqueFd fd(::open(device, O_RDONLY | O_EXCL | O_CLOEXEC));
    return !fd && errno == EBUSY;
}

// Puts a new folder of root's in place of what stood at directory (another
// user's entry, or anything but a folder), in one step (an exchange of the two
// names), so that no race can win the name in between; what stood there is
// kept under kAsideTemplate.
bool SwapOut(const char* directory, const struct stat& st) {
    if (st.st_uid != geteuid()) {
        VLOG_NAMED_ERR("%s belongs to user %u: moving it aside", directory,
                       static_cast<unsigned>(st.st_uid));
    } else {
        // A hard link that another user made to a file of root's looks like
        // root's own: moving the name aside leaves the file where it was.
        VLOG_NAMED_ERR("%s is not a folder (mode %o, %u links): moving it aside", directory,
                       static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_nlink));
    }
    char aside[sizeof(kAsideTemplate)];
    memcpy(aside, kAsideTemplate, sizeof(aside));
    if (!mkdtemp(aside)) return false;
    if (chmod(aside, kMountPointMode) != 0 ||
        renameat2(AT_FDCWD, aside, AT_FDCWD, directory, RENAME_EXCHANGE) != 0) {
        static_cast<void>(rmdir(aside));  // empty, and ours: nothing else to do about it
        return false;
    }
    VLOG_NAMED_ERR("%s moved aside to %s", directory, aside);
    return true;
}

// A folder of root's at the mount point, made here when missing: true when one
// stands there. Anything else there (another user's entry, a file, a link, a
// hard link to a file of root's) is swapped out.
bool PrepareMountPoint(const char* directory) {
    for (int round = 0; round < kMountPointRounds; ++round) {
        struct stat st;
        if (lstat(directory, &st) != 0) {
            if (errno != ENOENT) return false;
            if (mkdir(directory, kMountPointMode) != 0 && errno != EEXIST) return false;
            continue;  // look again: someone may have been quicker
        }
        if (st.st_uid == geteuid() && S_ISDIR(st.st_mode)) return true;
        if (!SwapOut(directory, st)) return false;
    }
    errno = EEXIST;
    return false;
}

}  // namespace

int VELKBootDevMount(const char* device, const char* directory) {
    if (!PrepareMountPoint(directory)) {
        VLOG_NAMED_ERR("failed to mkdir.");
        VLOG_NAMED_ERR("%s is not a folder of this user's [%m]", directory);
        return -1;
    }
    if (DeviceInUse(device)) {
        if (g_left_detached) {
            VLOG_NAMED_ERR("%s is still in use since its unmount was detached: not mounted again",
                           device);
        }
        return -1;  // mounted elsewhere, as EBUSY says below
    }
    for (const char* type : {"ext2", "vfat"}) {
        if (mount(device, directory, type, MS_SILENT, nullptr) == 0) return 0;
        if (errno == EBUSY) return -1;  // mounted or used elsewhere: not an error to report
    }
    VLOG_NAMED_ERR("failed to mount boot device %s %s (errno:%d)", device, directory, errno);
    return -1;
}

int VELKBootPartitionMount(const char* device) {
    if (!device) device = kBootPartitionDevice;
    // Without the lock another program may be writing the partition: a take
    // that failed (logged there) or timed out is no mount.
    if (TakeBootLock() != LockTake::kTaken) {
        VLOG_NAMED_ERR("not mounting %s without the boot lock", device);
        return -1;
    }
    g_lock_held = true;
    ReleaseStaleMounts();
    if (VELKBootDevMount(device, kBootMountPoint) == 0) return 0;
    ReleaseBootLock();
    g_lock_held = false;
    return -1;
}

int VELKBootPartitionUmount(const char*) {
    // Nothing of this process's is mounted: what stands at the mount point
    // belongs to the lock's holder, if anyone's.
    if (!g_lock_held) return 0;
    const bool unmounted = UnmountMountPoint();
    ReleaseBootLock();
    g_lock_held = false;
    return unmounted ? 0 : -1;
}
