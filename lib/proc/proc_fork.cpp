#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib/error_state.h"
#include "lib/log.h"
#include "lib/proc/proc.h"
#include "lib/proc/proc_internal.h"

namespace {

constexpr char kPathVariable[] = "PATH";

// Empties the environment but for PATH (the child's fixed search path).
void KeepOnlyPath() {
    const char* path = getenv(kPathVariable);
    std::unique_ptr<char, decltype(&free)> saved(path ? strdup(path) : nullptr, &free);
    clearenv();
    if (saved) setenv(kPathVariable, saved.get(), 1);
}

// The middle child of a daemon start forks the process that goes on and leaves
// at once, so that the caller only waits for it and the program is reparented.
void BecomeDaemonGrandchild() {
    static constexpr char kLogTag[] = "proc_fork";
    pid_t pid = fork();
    if (pid < 0) {
        VLOG_ERR("Failed to fork(). errno=[%d/%m]", errno);
        _exit(255);
    }
    if (pid > 0) _exit(0);
    usleep(1);
}

// Child preparations, in the order of the flag table.
void PrepareChild(int flags) {
    if (flags & VLIBC_FORK_RESET_NICE) setpriority(PRIO_PROCESS, 0, 0);
    if (flags & VLIBC_FORK_CLEAR_ENV) KeepOnlyPath();
    // VLIBC_FORK_CLOSE_LOCKS (also implied by VLIBC_FORK_CLOSE_FDS): the library
    // keeps no file-lock handles, so there is nothing to release.
    if (flags & VLIBC_FORK_NULL_STDIO) NullStdio();
    if (flags & VLIBC_FORK_CLOSE_FDS) CloseDescriptorsFrom3();
    if (flags & VLIBC_FORK_DAEMON) BecomeDaemonGrandchild();
    if (flags & VLIBC_FORK_SETSID) setsid();
    if (flags & VLIBC_FORK_CHDIR_ROOT) {
        if (chdir("/") != 0) {
            // Stays where it is; the program still runs.
        }
    }
}

}  // namespace

pid_t VLIBCProcFork(int flags) {
    static constexpr char kLogTag[] = "proc_fork";
    // Buffered output would otherwise be written twice, once by each process.
    (void)fflush(nullptr);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_FORK);
        return -1;
    }
    if (pid == 0) {
        DieWithParent(parent);
        UseChildSearchPath();
        PrepareChild(flags);
        return 0;
    }
    if (!(flags & VLIBC_FORK_DAEMON)) return pid;

    int status = 0;
    if (WaitChild(pid, &status) < 0) return errno == ECHILD ? 1 : -1;  // ECHILD: reaped elsewhere
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : -1;
}

pid_t VLIBCProcForkCloseIO() {
    static constexpr char kLogTag[] = "proc_fork_close_io";
    (void)fflush(nullptr);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        VLOG_ERR("fork error, errno=%m");
        return -1;
    }
    if (pid == 0) {
        DieWithParent(parent);
        UseChildSearchPath();
        NullStdio();
    }
    return pid;
}
