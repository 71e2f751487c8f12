/*
 * Helpers for starting child programs. The parent builds argv and the environment, with PATH
 * forced to kChildSearchPath, before the fork. The child side then moves descriptors onto 0-2,
 * points the standard streams at /dev/null, closes everything from 3 up and arranges to die with
 * its parent. WaitChild reaps a child.
 */
#include "lib/proc/proc_internal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <string_view>

bool CollectArgv(const char* path, va_list args, std::vector<char*>& argv) noexcept {
    try {
        argv.clear();
        // execv takes char* const[] but never writes through it.
        argv.push_back(const_cast<char*>(path));
        while (const char* arg = va_arg(args, const char*)) argv.push_back(const_cast<char*>(arg));
        argv.push_back(nullptr);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

pid_t WaitChild(pid_t pid, int* status) {
    pid_t result;
    do {
        result = waitpid(pid, status, 0);
    } while (result < 0 && errno == EINTR);
    return result;
}

bool PlaceOn(int fd, int target) {
    if (fd != target) return dup2(fd, target) == target;
    // dup2 onto the same number changes nothing, so a descriptor already on target would keep its
    // close-on-exec flag; F_SETFD 0 clears it instead.
    return fcntl(fd, F_SETFD, 0) == 0;
}

void DieWithParent(pid_t parent) {
    // The getppid check catches a parent that ended before prctl took effect: the child has then
    // been reparented, so its parent pid differs.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
}

void UseChildSearchPath() {
    setenv("PATH", kChildSearchPath, 1);
}

ChildEnvironment::ChildEnvironment() noexcept {
    static constexpr std::string_view kPathEntry = "PATH=";
    try {
        entries_.push_back(std::string(kPathEntry) + kChildSearchPath);
        for (char** entry = environ; entry && *entry; ++entry) {
            if (!std::string_view(*entry).starts_with(kPathEntry)) entries_.emplace_back(*entry);
        }
        // Pointers are taken only once entries_ is complete, because growing the vector can move
        // the strings and invalidate earlier data() pointers.
        for (std::string& entry : entries_) pointers_.push_back(entry.data());
        pointers_.push_back(nullptr);
        built_ = true;
    } catch (const std::bad_alloc&) {
        built_ = false;
    }
}

void NullStdio() {
    int fd = open(kDevNullPath, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    // A descriptor that cannot be placed keeps what it had: the child runs on.
    for (int target = 0; target <= 2; ++target) static_cast<void>(PlaceOn(fd, target));
    // If standard input was closed, open returns 0: PlaceOn only clears that descriptor's
    // close-on-exec flag, and it stays open as standard input.
    if (fd > 2) close(fd);
}

void CloseDescriptorsFrom3() {
    rlimit limit{};
    unsigned int last = UINT_MAX;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur <= UINT_MAX) {
        if (limit.rlim_cur <= 3) return;
        // A limit of 1024 gives last 1023, so descriptors 3 to 1023 are closed.
        last = static_cast<unsigned int>(limit.rlim_cur - 1);
    }
    if (close_range(3, last, 0) == 0) return;
    // Kernels without close_range: one by one (bounded by the limit).
    long open_max = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < open_max; ++fd) close(static_cast<int>(fd));
}
