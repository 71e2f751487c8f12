#pragma once

#include <sys/types.h>

// The boot and factory partitions are shared with the appliance's other
// programs: every access takes one system-wide System V semaphore (value 1 free,
// 0 held) and raises the kernel's count of running installations, mounts the
// partition at /tmp/bootmnt, and undoes all of it in reverse order. Only one of
// the two partitions can be mounted at a time: they share the mount point.

inline constexpr key_t kBootSemaphoreKey = 0x09335808;  // shared with other programs: never change
inline constexpr char kInstallFlagPath[] = "/proc/sys/kernel/velk_install_flag";
inline constexpr char kBootMountPoint[] = "/tmp/bootmnt";
inline constexpr char kBootPartitionDevice[] = "/dev/velkboot2";
inline constexpr char kFactoryPartitionDevice[] = "/dev/velkboot1";

// Creates or opens the semaphore set and stores its id: 1, or 0 (never an id
// of -1). The set is root's alone (mode 0600): one of root's that others may
// use is closed to them and a value above 1 taken back, logged. A set that
// another user made (before any root program did) is removed and made anew,
// logged: its maker could remove it or hold it at will. A set that cannot be
// looked at gives 0.
[[nodiscard]] int VELKBootSemGet(int* semid);

// Takes the semaphore and raises the install flag: 1, or 0. The wait ends
// after three minutes: the log then names the process that last changed the
// semaphore, and later takes of this process fail at once.
[[nodiscard]] int VELKBootSemWait();

// Lowers the install flag and releases the semaphore: 1 when the flag was lowered.
[[nodiscard]] int VELKBootSemSignal();

// Mounts device at directory as ext2, else vfat: 0, or -1 (silently when the
// device is in use elsewhere). directory must be a folder of this user: whatever
// else stands there (another user's entry, a file, a link, a hard link to a
// file of this user's) is swapped for a new folder in one step and kept aside
// (logged); a missing one is made.
[[nodiscard]] int VELKBootDevMount(const char* device, const char* directory);

// Takes the lock, then mounts device (null: the boot partition) at
// /tmp/bootmnt: 0, or -1 with the lock released again. A lock that cannot be
// taken (logged) is no mount. With the lock held, a boot partition still
// mounted there (by a program that died) is released first.
[[nodiscard]] int VELKBootPartitionMount(const char* device);

// Unmounts /tmp/bootmnt and releases the lock if a mount of this process holds
// it; a second unmount, or one after a failed mount, touches nothing (what is
// mounted there then is the lock holder's). 0, or -1 when the partition stayed
// busy: it was then synced and detached, and it is not mounted again while it
// is still in use (a new mount would read the old mount's cached pages).
[[nodiscard]] int VELKBootPartitionUmount(const char* device);

// The partition mounted at /tmp/bootmnt, with the lock, for the life of the
// owner: every way out of a scope releases both. Unmount() and Mount() let a
// sequence release the partition at a point of its own (before a pause in
// which other programs may take the lock, before a rollback that mounts it
// itself) and take it again.
class MountedPartition {
  public:
    // Mounts device (null: the boot partition); ok() tells whether it worked.
    explicit MountedPartition(const char* device) : device_(device) { static_cast<void>(Mount()); }
    MountedPartition(const MountedPartition&) = delete;
    MountedPartition& operator=(const MountedPartition&) = delete;
    // A scope left early releases what it holds; where the unmount's result
    // matters (after writes, before a verification), Unmount() says it.
    ~MountedPartition() { static_cast<void>(Unmount()); }

    [[nodiscard]] bool ok() const { return mounted_; }

    // Mounts the device again after Unmount(): true when mounted.
    [[nodiscard]] bool Mount() {
        if (!mounted_) mounted_ = VELKBootPartitionMount(device_) == 0;
        return mounted_;
    }

    // Unmounts now and releases the lock: false when the partition stayed busy
    // (VELKBootPartitionUmount). Nothing to do when not mounted: true.
    [[nodiscard]] bool Unmount() {
        if (!mounted_) return true;
        mounted_ = false;
        return VELKBootPartitionUmount(device_) == 0;
    }

  private:
    const char* device_;
    bool mounted_ = false;
};
