#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <vector>

#include "lib/error_state.h"
#include "lib/proc/proc.h"
#include "lib/proc/proc_internal.h"

namespace {

constexpr int kCannotStart = 255;  // exit status of a child whose exec failed

// While set, SA_NOCLDWAIT on SIGCHLD would let the kernel reap the child
// before its status could be read; it is cleared for one run and set again.
class NoChildWaitSuspended {
  public:
    NoChildWaitSuspended() {
        struct sigaction current {};
        if (sigaction(SIGCHLD, nullptr, &current) != 0 || !(current.sa_flags & SA_NOCLDWAIT)) {
            return;
        }
        saved_ = current;
        current.sa_flags &= ~SA_NOCLDWAIT;
        suspended_ = sigaction(SIGCHLD, &current, nullptr) == 0;
    }
    NoChildWaitSuspended(const NoChildWaitSuspended&) = delete;
    NoChildWaitSuspended& operator=(const NoChildWaitSuspended&) = delete;
    ~NoChildWaitSuspended() {
        if (suspended_) sigaction(SIGCHLD, &saved_, nullptr);
    }

  private:
    struct sigaction saved_ {};
    bool suspended_ = false;
};

// Forks, runs argv in the child and waits: the exit status, or -1.
int RunAndWait(const std::vector<char*>& argv, int flags) {
    pid_t pid = VLIBCProcFork(flags);
    if (pid < 0) return -1;
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(kCannotStart);
    }
    int status = 0;
    if (WaitChild(pid, &status) < 0) return errno == ECHILD ? 0 : -1;  // ECHILD: reaped elsewhere
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int VLIBCProcExecl(const char* path, int flags, ...) {
    static constexpr char kLogTag[] = "proc_execl";
    if (!path) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    std::vector<char*> argv;
    va_list args;
    va_start(args, flags);
    bool built = CollectArgv(path, args, argv);
    va_end(args);
    if (!built) return kCannotStart;

    int result;
    {
        NoChildWaitSuspended no_child_wait;
        result = RunAndWait(argv, flags);
    }
    if (result == -1) VLIBC_ERR_SET(VLIBC_ERR_CHILD);
    return result;
}

int VLIBCExec(const char* path, const char* arg1, const char* arg2, const char* arg3,
              const char* arg4) {
    return VLIBCProcExecl(path, VLIBC_EXEC_FLAGS, arg1, arg2, arg3, arg4,
                          static_cast<const char*>(nullptr));
}
