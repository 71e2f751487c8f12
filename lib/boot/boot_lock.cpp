#include "lib/boot/boot_lock.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "lib/boot/boot_lock_internal.h"
#include "lib/log.h"
#include "lib/proc/proc.h"
#include "lib/raii.h"
#include "lib/stop_request.h"

namespace {

constexpr const char* kLogTag = kBootLockLogTag;
// A set that another user made first is removed and made anew; a user racing
// to make it again between the two gets a few rounds, then the take fails.
constexpr int kOwnSetRounds = 10;
// The longest any root program holds the lock is the boot media stage of an
// update, about a minute with the pauses of its verification: three minutes
// is well above it, and a holder that keeps it longer is stuck or hostile.
constexpr std::chrono::seconds kLockWaitBound{180};
// A run told to stop still takes the lock for its clean-up (a rollback), but
// waits no longer than this for it, so that it ends well within the 90 seconds
// a service manager gives before it kills.
constexpr std::chrono::seconds kStopWaitBound{10};

// Whether a wait of this process already ran out: the holder is stuck or
// hostile, and the retries of a step would only wait the bound again each.
bool g_lock_stuck = false;

int SemaphoreOp(int semid, short delta) {
    struct sembuf op = {0, delta, SEM_UNDO};
    return semop(semid, &op, 1);
}

// Takes the semaphore, waiting at most the bound (interruptions do not
// restart it): 0, or -1 with errno EAGAIN when the bound passed. Once the run
// is told to stop (the signal interrupts the wait), it waits at most
// kStopWaitBound more, in the wait of its clean-up as well. (A signal in the
// instant between the look at the request and the start of the wait is seen
// only when the wait ends.)
int TimedTake(int semid) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + kLockWaitBound;
    bool stop_seen = false;
    for (;;) {
        if (!stop_seen && StopRequested()) {
            stop_seen = true;
            deadline = std::min(deadline, Clock::now() + kStopWaitBound);
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            errno = EAGAIN;
            return -1;
        }
        const struct timespec wait = {static_cast<time_t>(left.count() / 1000000000),
                                      static_cast<long>(left.count() % 1000000000)};
        struct sembuf op = {0, -1, SEM_UNDO};
        if (semtimedop(semid, &op, 1, &wait) == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

// Only root mounts the boot partitions, so nobody else needs the set: root
// makes it, or takes it over, with no access for others, so that no other user
// can take the lock, hold it, or raise it.
constexpr int kSetMode = 0600;

enum class SetOwner { kRoot, kOther, kGone, kCannotTell };

// Whether the set was made by root and belongs to root: a set of another
// user's would let that user remove it, or read nothing into who holds it. A
// set that cannot be looked at is not taken for root's.
SetOwner OwnerOfSet(int id, struct semid_ds& info) {
    if (semctl(id, 0, IPC_STAT, &info) != 0) {
        if (errno == EINVAL || errno == EIDRM) return SetOwner::kGone;
        VLOG_NAMED_ERR("failed to look at the boot lock 0x%08X [%m]", kBootSemaphoreKey);
        return SetOwner::kCannotTell;
    }
    if (info.sem_perm.cuid == 0 && info.sem_perm.uid == 0) return SetOwner::kRoot;
    VLOG_NAMED_ERR("the boot lock 0x%08X was made by user %u (owner %u): removing it",
                   kBootSemaphoreKey, static_cast<unsigned>(info.sem_perm.cuid),
                   static_cast<unsigned>(info.sem_perm.uid));
    if (semctl(id, 0, IPC_RMID) != 0) VLOG_NAMED_ERR("failed to remove the boot lock [%m]");
    return SetOwner::kOther;
}

// Closes a set of root's that others may use (made by an earlier version, or
// by another program, with mode 0666) to everyone but root, and takes back
// what another user may have added to its value meanwhile: a value above 1
// would let two holders in. Each step down is a take that waits for nothing
// and that no process owns, so it never takes the lock from a holder.
bool CloseSetToOthers(int id, struct semid_ds& info) {
    if ((info.sem_perm.mode & 0777) != kSetMode) {
        const unsigned was = info.sem_perm.mode & 0777;
        info.sem_perm.mode = (info.sem_perm.mode & ~0777u) | kSetMode;
        if (semctl(id, 0, IPC_SET, &info) != 0) {
            VLOG_NAMED_ERR("failed to close the boot lock 0x%08X to other users [%m]",
                           kBootSemaphoreKey);
            return false;
        }
        VLOG_NAMED_ERR("the boot lock 0x%08X was open to other users (mode %o): now %o",
                       kBootSemaphoreKey, was, static_cast<unsigned>(kSetMode));
    }
    for (int value; (value = semctl(id, 0, GETVAL)) > 1;) {
        VLOG_NAMED_ERR("the boot lock 0x%08X stood at %d: taking it back to 1", kBootSemaphoreKey,
                       value);
        struct sembuf down = {0, -1, IPC_NOWAIT};
        if (semop(id, &down, 1) != 0) break;  // taken meanwhile: the holder's release puts it right
    }
    return true;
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

// Writes the one character of the install flag: true when exactly one byte went.
bool WriteInstallFlag(int fd, char value) {
    return VLIBCProcWrite(fd, &value, 1) == 1;
}

}  // namespace

int VELKBootSemGet(int* semid) {
    if (!semid) return 0;
    for (int round = 0; round < kOwnSetRounds; ++round) {
        int id = semget(kBootSemaphoreKey, 1, IPC_CREAT | IPC_EXCL | kSetMode);
        if (id >= 0) {
            if (semctl(id, 0, SETVAL, 1) != 0) return 0;
            *semid = id;
            return 1;
        }
        if (errno != EEXIST) return 0;
        id = semget(kBootSemaphoreKey, 1, 0);
        if (id < 0) {
            if (errno == ENOENT) continue;  // removed meanwhile: make it anew
            return 0;
        }
        struct semid_ds info {};
        switch (OwnerOfSet(id, info)) {
            case SetOwner::kRoot:
                if (!CloseSetToOthers(id, info)) return 0;
                *semid = id;
                return 1;
            case SetOwner::kOther:
            case SetOwner::kGone:
                continue;
            case SetOwner::kCannotTell:
                return 0;
        }
    }
    return 0;
}

LockTake TakeBootLock() {
    if (g_lock_stuck) {
        VLOG_NAMED_ERR("the boot lock was not free within %lld seconds before: not waiting again",
                       static_cast<long long>(kLockWaitBound.count()));
        VLogPlain(LOG_ERR, "Wait fail");
        return LockTake::kTimedOut;
    }
    int semid;
    if (!VELKBootSemGet(&semid)) {
        VLogPlain(LOG_ERR, "VELKBootSemGet fail\n");
        VLogPlain(LOG_ERR, "Wait fail");
        return LockTake::kFailed;
    }
    if (TimedTake(semid) != 0) {
        if (errno == EAGAIN) {
            VLOG_NAMED_ERR(
                "the boot lock was not free within %lld seconds; the last process to change it was "
                "%d",
                static_cast<long long>(kLockWaitBound.count()), semctl(semid, 0, GETPID));
            VLogPlain(LOG_ERR, "Wait fail");
            g_lock_stuck = true;
            return LockTake::kTimedOut;
        }
        VLogPlain(LOG_ERR, "semop fail semid %d errno %d\n", semid, errno);
        VLogPlain(LOG_ERR, "Wait fail");
        return LockTake::kFailed;
    }
    UniqueFd flag(::open(kInstallFlagPath, O_RDWR | O_CLOEXEC));
    if (!flag) {
        VLOG_NAMED_ERR("failed to open %s", kInstallFlagPath);
        static_cast<void>(RawRelease());  // a failure is logged there
        return LockTake::kFailed;
    }
    if (!WriteInstallFlag(flag.get(), '1')) {
        VLOG_NAMED_ERR("failed to inc refcnt on %s", kInstallFlagPath);
        static_cast<void>(RawRelease());
        return LockTake::kFailed;
    }
    return LockTake::kTaken;
}

int VELKBootSemWait() {
    return TakeBootLock() == LockTake::kTaken ? 1 : 0;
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

void ReleaseBootLock() {
    // Each failure is logged where it happens; the semaphore goes back either way.
    static_cast<void>(VELKBootSemSignal());
}
