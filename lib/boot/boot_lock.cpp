#include "lib/boot/boot_lock.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "lib/boot/boot_lock_internal.h"
#include "lib/log.h"
#include "lib/proc/proc.h"
#include "lib/raii.h"

namespace {

constexpr const char* kLogTag = kBootLockLogTag;
// A set that another user made first is removed and made anew; a user racing
// to make it again between the two gets a few rounds, then the take fails.
constexpr int kOwnSetRounds = 3;
// The longest any root program holds the lock is the boot media stage of an
// update, about a minute with the pauses of its verification: three minutes
// is well above it, and a holder that keeps it longer is stuck or hostile.
constexpr std::chrono::seconds kLockWaitBound{180};

// Whether a wait of this process already ran out: the holder is stuck or
// hostile, and the retries of a step would only wait the bound again each.
bool g_lock_stuck = false;

int SemaphoreOp(int semid, short delta) {
    struct sembuf op = {0, delta, SEM_UNDO};
    return semop(semid, &op, 1);
}

// Takes the semaphore, waiting at most the bound (interruptions do not
// restart it): 0, or -1 with errno EAGAIN when the bound passed.
int TimedTake(int semid) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + kLockWaitBound;
    for (;;) {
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

// Whether the set was made by root and belongs to root: a set of another
// user's would let that user remove it, or read nothing into who holds it.
bool SetOfRoot(int id) {
    struct semid_ds info {};
    if (semctl(id, 0, IPC_STAT, &info) != 0) return true;  // cannot tell: semop will say
    if (info.sem_perm.cuid == 0 && info.sem_perm.uid == 0) return true;
    VLOG_NAMED_ERR("the boot lock 0x%08X was made by user %u (owner %u): removing it",
                   kBootSemaphoreKey, static_cast<unsigned>(info.sem_perm.cuid),
                   static_cast<unsigned>(info.sem_perm.uid));
    if (semctl(id, 0, IPC_RMID) != 0) VLOG_NAMED_ERR("failed to remove the boot lock [%m]");
    return false;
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
        int id = semget(kBootSemaphoreKey, 1, IPC_CREAT | IPC_EXCL | 0666);
        if (id >= 0) {
            if (semctl(id, 0, SETVAL, 1) != 0) return 0;
            *semid = id;
            return 1;
        }
        if (errno != EEXIST) return 0;
        id = semget(kBootSemaphoreKey, 1, 0666);
        if (id < 0 || SetOfRoot(id)) {
            *semid = id;
            return 1;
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
