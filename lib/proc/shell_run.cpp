/*
 * Runs a command line through /bin/sh -c in a child from VLIBCProcFork and waits for it. The
 * command text is built before the fork.
 */
#include "lib/proc/shell_run.h"

#include <unistd.h>

#include <string>

#include "lib/proc/proc.h"
#include "lib/proc/proc_internal.h"

namespace {

constexpr char kShell[] = "/bin/sh";
constexpr int kCannotStart = 127;  // what a shell that cannot be run reports, as system() does

}  // namespace

int VLIBCShellRun(const char* line) {
    if (!line || !*line) return -1;
    const std::string command = std::string("exec ") + line;
    pid_t pid = VLIBCProcFork(0);
    if (pid < 0) return -1;
    if (pid == 0) {
        execl(kShell, "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // The status that system() gives when the shell cannot be executed.
        _exit(kCannotStart);
    }
    int status = 0;
    if (WaitChild(pid, &status) < 0) return -1;
    return status;
}
