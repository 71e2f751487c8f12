/*
 * Takes the update run lock. A non-blocking try comes first, so the wait is logged only when
 * another update holds the lock. After that a blocking flock is retried whenever a signal
 * interrupts it.
 */
#include "updater/update/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "lib/log.h"

namespace {

constexpr char kLogTag[] = "updater";

}  // namespace

UpdateRunLock::UpdateRunLock()
    : fd_(::open(kUpdateRunLockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (!fd_) {
        VLOG_ERR("failed to open %s [%m]", kUpdateRunLockPath);
        return;
    }
    if (flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return;
    VLOG_ERR("another update is running: waiting for it to end");
    int taken;
    do {
        taken = flock(fd_.get(), LOCK_EX);
    } while (taken != 0 && errno == EINTR);
    if (taken != 0) VLOG_ERR("failed to lock %s [%m]", kUpdateRunLockPath);
}
