#include "lib/boot/boot_lock.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "lib/files/trusted_file.h"
#include "lib/log.h"
#include "lib/proc/proc.h"
#include "lib/raii.h"

namespace {

constexpr char kLogTag[] = "boot/boot_lock";
constexpr int kMountPointRounds = 3;

// Whether a mount of this process holds the lock, so that every release
// matches exactly one successful take: a release too many would let two
// programs write the boot device at once.
bool g_lock_held = false;

int SemaphoreOp(int semid, short delta) {
    struct sembuf op = {0, delta, SEM_UNDO};
    return semop(semid, &op, 1);
}

int RawRelease() {
    int semid;
    if (!VELKBootSemGet(&semid)) {
        VLogPlain(LOG_ERR, "VELKBootSemGet fail\n");
        return 0;
    }
    if (SemaphoreOp(semid, 1) != 0) {
        VLogPlain(LOG_ERR, "semop fail semid %d errno %d\n", semid, errno);
        return 0;
    }
    return 1;
}

// Tries to unmount the mount point without following a link there.
bool UnmountMountPoint() {
    return umount2(kBootMountPoint, UMOUNT_NOFOLLOW) == 0;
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
        if (!UnmountMountPoint()) umount2(kBootMountPoint, MNT_DETACH | UMOUNT_NOFOLLOW);
    }
}

// The mount point must be a folder of this user's own, not a link (the
// partition would be mounted wherever it points) nor a folder someone else
// could swap for one.
bool MountPointIsOurs(const char* directory) {
    struct stat st;
    if (lstat(directory, &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

// Whatever another user put at the mount point (a folder, a link, a file) is
// moved out of the way, which root may do in the sticky /tmp: it would
// otherwise fail every mount for good. What root left there stays.
void MoveAsideIfForeign(const char* directory) {
    struct stat st;
    if (lstat(directory, &st) == 0 && st.st_uid != geteuid()) {
        VLOG_NAMED_ERR("%s belongs to user %u: moving it aside", directory,
                       static_cast<unsigned>(st.st_uid));
        MoveAside(directory);
    }
}

// Writes the one character of the install flag: true when exactly one byte went.
bool WriteInstallFlag(int fd, char value) {
    return VLIBCProcWrite(fd, &value, 1) == 1;
}

}  // namespace

int VELKBootSemGet(int* semid) {
    if (!semid) return 0;
    int id = semget(kBootSemaphoreKey, 1, IPC_CREAT | IPC_EXCL | 0666);
    if (id >= 0) {
        if (semctl(id, 0, SETVAL, 1) != 0) return 0;
        *semid = id;
        return 1;
    }
    if (errno == EEXIST) {
        *semid = semget(kBootSemaphoreKey, 1, 0666);
        return 1;
    }
    return 0;
}

int VELKBootSemWait() {
    int semid;
    if (!VELKBootSemGet(&semid)) {
        VLogPlain(LOG_ERR, "VELKBootSemGet fail\n");
        VLogPlain(LOG_ERR, "Wait fail");
        return 0;
    }
    if (SemaphoreOp(semid, -1) != 0) {
        VLogPlain(LOG_ERR, "semop fail semid %d errno %d\n", semid, errno);
        VLogPlain(LOG_ERR, "Wait fail");
        return 0;
    }
    UniqueFd flag(::open(kInstallFlagPath, O_RDWR | O_CLOEXEC));
    if (!flag) {
        VLOG_NAMED_ERR("failed to open %s", kInstallFlagPath);
        RawRelease();
        return 0;
    }
    if (!WriteInstallFlag(flag.get(), '1')) {
        VLOG_NAMED_ERR("failed to inc refcnt on %s", kInstallFlagPath);
        RawRelease();
        return 0;
    }
    return 1;
}

int VELKBootSemSignal() {
    int result = 1;
    UniqueFd flag(::open(kInstallFlagPath, O_RDWR | O_CLOEXEC));
    if (!flag) {
        VLOG_NAMED_ERR("failed to open %s", kInstallFlagPath);
        result = 0;
    } else if (!WriteInstallFlag(flag.get(), '0')) {
        VLOG_NAMED_ERR("failed to dec refcnt on %s", kInstallFlagPath);
        result = 0;
    }
    flag.reset();
    if (!RawRelease()) VLogPlain(LOG_ERR, "Signal fail");
    return result;
}

int VELKBootDevMount(const char* device, const char* directory) {
    // Another user may put a folder of their own there again between the
    // move and the mkdir: a few rounds, then the mount fails.
    for (int round = 1;; ++round) {
        MoveAsideIfForeign(directory);
        if (VLIBCExec("/bin/mkdir", "-p", directory) != 0) {
            VLOG_NAMED_ERR("failed to mkdir.");
            return -1;
        }
        if (MountPointIsOurs(directory)) break;
        if (round == kMountPointRounds) {
            VLOG_NAMED_ERR("failed to mount boot device %s %s (errno:%d)", device, directory,
                           errno);
            return -1;
        }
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
    g_lock_held = VELKBootSemWait() == 1;  // a failure is logged; the mount is tried anyway
    if (g_lock_held) ReleaseStaleMounts();
    if (VELKBootDevMount(device, kBootMountPoint) == 0) return 0;
    if (g_lock_held) {
        VELKBootSemSignal();
        g_lock_held = false;
    }
    return -1;
}

int VELKBootPartitionUmount(const char*) {
    UnmountMountPoint();
    if (g_lock_held) {
        VELKBootSemSignal();
        g_lock_held = false;
    }
    return 0;
}
