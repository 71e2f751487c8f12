#pragma once

// What the lock's two sources share: the semaphore (boot_lock.cpp) and the
// mounts made under it (boot_mount.cpp).

inline constexpr char kBootLockLogTag[] = "boot/boot_lock";

// How a take of the lock ended.
enum class LockTake {
    kTaken,     // semaphore taken and install flag raised
    kFailed,    // not taken (logged): no mount
    kTimedOut,  // another holder kept it past the bound (logged): no mount either
};

// VELKBootSemWait with the reason of a failure.
[[nodiscard]] LockTake TakeBootLock();

// Lowers the flag and releases the semaphore (VELKBootSemSignal); a failure is
// logged there and releases what it can.
void ReleaseBootLock();
