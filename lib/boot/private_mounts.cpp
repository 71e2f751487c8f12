#include "lib/boot/private_mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "lib/boot/boot_lock_internal.h"
#include "lib/log.h"
#include "lib/raii.h"

namespace {

constexpr const char* kLogTag = kBootLockLogTag;

// The system's mount namespace and the program's own, once it has one.
UniqueFd g_system_mounts;
UniqueFd g_own_mounts;

UniqueFd OpenMountNamespace() {
    return UniqueFd(::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC));
}

}  // namespace

bool EnterPrivateMounts() {
    UniqueFd system = OpenMountNamespace();
    if (!system) {
        VLOG_NAMED_ERR("failed to open the mount namespace [%m]: mounts stay shared");
        return false;
    }
    if (unshare(CLONE_NEWNS) != 0) {
        VLOG_NAMED_ERR("failed to make a mount namespace [%m]: mounts stay shared");
        return false;
    }
    // Mounts of the system still come in; the program's own never go out.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) {
        VLOG_NAMED_ERR("failed to keep the program's mounts to itself [%m]");
        if (setns(system.get(), CLONE_NEWNS) != 0) {
            VLOG_NAMED_ERR("failed to return to the system's mounts [%m]");
        }
        return false;
    }
    g_own_mounts = OpenMountNamespace();
    if (!g_own_mounts) {
        VLOG_NAMED_ERR("failed to open the program's mount namespace [%m]");
        return true;  // private all the same; only the way back is missing
    }
    g_system_mounts = std::move(system);
    return true;
}

bool WithSystemMounts(const std::function<void()>& what) {
    if (!g_system_mounts) {
        what();
        return true;
    }
    // Entering a mount namespace moves to its root: the folder comes back after.
    UniqueFd here(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!here) {
        VLOG_NAMED_ERR("failed to open the current folder [%m]");
        return false;
    }
    if (setns(g_system_mounts.get(), CLONE_NEWNS) != 0) {
        VLOG_NAMED_ERR("failed to enter the system's mount namespace [%m]");
        return false;
    }
    what();
    if (setns(g_own_mounts.get(), CLONE_NEWNS) != 0 || fchdir(here.get()) != 0) {
        VLOG_NAMED_ERR("failed to return to the program's mounts [%m]");
        return false;
    }
    return true;
}
