/*
 * Starts a host program with posix_spawnp, with standard input from /dev/null and its output and
 * error sent to temporary files. It waits up to the deadline through a pidfd and poll, kills the
 * program on timeout, then reaps it and reads and deletes both captures. RunHostProgramOrThrow
 * turns any status other than 0 into an exception.
 */
#include "tests/sandbox/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace sandbox {
namespace {

std::string ReadAndRemove(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    ::unlink(path.c_str());
    return text.str();
}

// mkstemp fills in the XXXXXX in place; the descriptor is closed because the child reopens the
// file by its path.
std::string TempCapture(const char* what) {
    std::string path =
        std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/sandbox-" + what + ".XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed for " + path);
    ::close(fd);
    return path;
}

}  // namespace

ProcessResult RunHostProgram(const std::vector<std::string>& argv, std::chrono::seconds timeout,
                             const std::string& cwd, int stderr_fd) {
    std::string out_path = TempCapture("out");
    std::string err_path = TempCapture("err");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // O_CREAT is not needed here because TempCapture has already created both files.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_TRUNC, 0);
    if (stderr_fd >= 0) {
        // err_path is still created and removed, so result.err stays empty.
        posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_TRUNC, 0);
    }
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ReadAndRemove(out_path);
        ReadAndRemove(err_path);
        throw std::runtime_error("cannot start " + argv[0]);
    }

    ProcessResult result;
    // The pidfd becomes readable when the child ends, so poll returns 0 only when the deadline
    // passes; with the default of 600 seconds, that is 600000 ms.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    struct pollfd pfd = {pidfd, POLLIN, 0};
    if (pidfd >= 0 && poll(&pfd, 1, static_cast<int>(timeout.count() * 1000)) == 0) {
        kill(pid, SIGKILL);
        result.timed_out = true;
    }
    if (pidfd >= 0) ::close(pidfd);

    int status = 0;
    // This is retried on EINTR, and it also reaps a child that was killed above.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal keeps exit_status at -1 and gets signal set instead.
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = ReadAndRemove(out_path);
    result.err = ReadAndRemove(err_path);
    return result;
}

std::string RunHostProgramOrThrow(const std::vector<std::string>& argv) {
    ProcessResult r = RunHostProgram(argv);
    // A run that timed out or was killed has exit_status -1, so it throws as well.
    if (r.exit_status != 0) {
        std::string line;
        for (const std::string& a : argv) line += a + " ";
        throw std::runtime_error("command failed: " + line + "\n" + r.out + r.err);
    }
    return r.out;
}

}  // namespace sandbox
