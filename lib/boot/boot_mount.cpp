#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "lib/boot/boot_lock.h"
#include "lib/boot/boot_lock_internal.h"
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
// programs write the boot device at once.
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

// With the lock held, a boot partition still mounted at the mount point can
// only be left over by a program that died holding the lock (the kernel gave
// the semaphore back): it is released, so that this mount reads the device
// afresh instead of failing as busy.
void ReleaseStaleMounts() {
    constexpr int kMostStacked = 8;
    for (int i = 0; i < kMostStacked && BootPartitionMountedThere(); ++i) {
        VLOG_NAMED_ERR("releasing a stale mount at %s", kBootMountPoint);
        static_cast<void>(UnmountMountPoint());  // detached when busy: the next look decides
    }
}

// Whether the device is mounted (or held open exclusively) anywhere: a mount
// of it would then share what the other holds instead of reading the disk.
bool DeviceInUse(const char* device) {
    UniqueFd fd(::open(device, O_RDONLY | O_EXCL | O_CLOEXEC));
    return !fd && errno == EBUSY;
}

// Puts a new folder of root's in place of what another user put at directory,
// in one step (an exchange of the two names), so that no race can win the name
// in between; what stood there is kept under kAsideTemplate.
bool SwapOutForeign(const char* directory, uid_t owner) {
    VLOG_NAMED_ERR("%s belongs to user %u: moving it aside", directory,
                   static_cast<unsigned>(owner));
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
// stands there. Another user's entry there is swapped out; a link or file of
// root's there fails the mount.
bool PrepareMountPoint(const char* directory) {
    for (int round = 0; round < kMountPointRounds; ++round) {
        struct stat st;
        if (lstat(directory, &st) != 0) {
            if (errno != ENOENT) return false;
            if (mkdir(directory, kMountPointMode) != 0 && errno != EEXIST) return false;
            continue;  // look again: someone may have been quicker
        }
        if (st.st_uid != geteuid()) {
            if (!SwapOutForeign(directory, st.st_uid)) return false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    errno = EEXIST;
    return false;
}

}  // namespace

int VELKBootDevMount(const char* device, const char* directory) {
    if (!PrepareMountPoint(directory)) {
        if (errno == ENOTDIR) {
            // A link or file of this user's own: the mount would go through it.
            VLOG_NAMED_ERR("failed to mount boot device %s %s (errno:%d)", device, directory,
                           errno);
        } else {
            VLOG_NAMED_ERR("failed to mkdir.");
            VLOG_NAMED_ERR("%s is not a folder of this user's [%m]", directory);
        }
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
    const LockTake take = TakeBootLock();
    // Another holder past the bound is stuck or hostile: writing beside it is
    // no option. Other failures are logged, and the mount is tried anyway.
    if (take == LockTake::kTimedOut) return -1;
    g_lock_held = take == LockTake::kTaken;
    if (g_lock_held) ReleaseStaleMounts();
    if (VELKBootDevMount(device, kBootMountPoint) == 0) return 0;
    if (g_lock_held) {
        ReleaseBootLock();
        g_lock_held = false;
    }
    return -1;
}

int VELKBootPartitionUmount(const char*) {
    const bool unmounted = UnmountMountPoint();
    if (g_lock_held) {
        ReleaseBootLock();
        g_lock_held = false;
    }
    return unmounted ? 0 : -1;
}
