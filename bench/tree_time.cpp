// tree_time COMMAND [ARG...]: runs the command and prints, once it has ended,
// one line "<exit status> <wall ns> <cpu us> <peak kB>": the wall time from
// start to end, the CPU time (user + system) of the whole process tree it
// made (the command and every descendant that was waited for, as wait4
// reports it), and the largest VmHWM of the command's own process, sampled
// every 20 ms. The sampling is this program's own work and counts in neither
// figure. whole_run_host_bench runs both sides of its rounds through it.
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr int kSampleMillis = 20;

long PeakKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

long long Micros(const struct timeval& t) {
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: tree_time COMMAND [ARG...]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        execv(argv[1], argv + 1);
        _exit(127);
    }
    // Sampled until the command ends (without a pidfd: not sampled).
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    long peak_kb = 0;
    for (bool running = pidfd >= 0; running;) {
        const long now_kb = PeakKb(pid);
        if (now_kb > peak_kb) peak_kb = now_kb;
        struct pollfd ended = {pidfd, POLLIN, 0};
        running = poll(&ended, 1, kSampleMillis) == 0;
    }
    int status = 0;
    struct rusage usage = {};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return 2;
    }
    const auto end = std::chrono::steady_clock::now();
    const long long wall_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
    const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    printf("%d %lld %lld %ld\n", exit_status, wall_ns,
           Micros(usage.ru_utime) + Micros(usage.ru_stime), peak_kb);
    return 0;
}
