#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "lib/error_state.h"
#include "lib/log.h"
#include "lib/proc/proc.h"
#include "lib/proc/proc_internal.h"
#include "lib/raii.h"

namespace {

constexpr int kExecFailed = 127;  // exit status of a pipe child whose exec failed

// Letters of a pipe mode.
struct PipeMode {
    bool read = false;          // r: the caller reads the child's standard output
    bool write = false;         // w: the caller writes the child's standard input
    bool with_stderr = false;   // B: standard error into the pipe too (read only)
    bool only_stderr = false;   // E: only standard error into the pipe (read only)
    bool keep_cloexec = false;  // e: the caller's end stays close-on-exec
};

std::optional<PipeMode> ParseMode(const char* text) {
    PipeMode mode;
    for (const char* c = text; *c; ++c) {
        switch (*c) {
            case 'r':
                mode.read = true;
                break;
            case 'w':
                mode.write = true;
                break;
            case 'B':
                mode.with_stderr = true;
                break;
            case 'E':
                mode.only_stderr = true;
                break;
            case 'e':
                mode.keep_cloexec = true;
                break;
            default:
                return std::nullopt;
        }
    }
    if (mode.read == mode.write) return std::nullopt;
    return mode;
}

// A spin lock: an atomic exchange, retried a while before giving the processor away.
class SpinLock {
  public:
    void lock() {
        constexpr int kTriesBeforeYield = 65536;
        for (;;) {
            for (int i = 0; i < kTriesBeforeYield; ++i) {
                if (!held_.exchange(true, std::memory_order_acquire)) return;
            }
            sched_yield();
        }
    }
    void unlock() { held_.store(false, std::memory_order_release); }

  private:
    std::atomic<bool> held_{false};
};

// The process's open pipe streams: a singly linked list, newest first.
struct PipeRecord {
    FILE* stream = nullptr;
    pid_t pid = -1;
    std::unique_ptr<PipeRecord> next;
};

SpinLock g_pipes_lock;
std::unique_ptr<PipeRecord> g_pipes;  // guarded by g_pipes_lock

void PushPipe(std::unique_ptr<PipeRecord> record) {
    std::lock_guard guard(g_pipes_lock);
    record->next = std::move(g_pipes);
    g_pipes = std::move(record);
}

std::unique_ptr<PipeRecord> UnlinkPipe(FILE* stream) {
    std::lock_guard guard(g_pipes_lock);
    std::unique_ptr<PipeRecord>* link = &g_pipes;
    while (*link && (*link)->stream != stream) link = &(*link)->next;
    if (!*link) return nullptr;
    std::unique_ptr<PipeRecord> record = std::move(*link);
    *link = std::move(record->next);
    return record;
}

std::unique_ptr<PipeRecord> NewRecord() noexcept {
    try {
        return std::make_unique<PipeRecord>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// What the child could not do, for the parent to log: the child shares the
// parent's memory until it runs the program, and must not log itself.
struct ChildReport {
    volatile int fcntl_errno = 0;
};

void PlaceOrReport(int fd, int target, ChildReport* report) {
    if (!PlaceOn(fd, target)) report->fcntl_errno = errno;
}

// Child side: wires the pipe and /dev/null to standard input, output and error,
// keeps no other descriptor of the caller (the other pipe streams' ends among
// them) and runs the program. It runs on the parent's memory (vfork): only
// system calls here, no allocation, no logging.
[[noreturn]] void RunPipeChild(pid_t parent, const PipeMode& mode, int child_end,
                               char* const argv[], char* const envp[], ChildReport* report) {
    DieWithParent(parent);
    if (mode.write) {
        PlaceOrReport(child_end, STDIN_FILENO, report);
    } else {
        if (!mode.only_stderr) PlaceOrReport(child_end, STDOUT_FILENO, report);
        if (mode.with_stderr || mode.only_stderr) PlaceOrReport(child_end, STDERR_FILENO, report);
    }
    int null_fd = open(kDevNullPath, O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
        if (mode.write) {
            PlaceOrReport(null_fd, STDOUT_FILENO, report);
            PlaceOrReport(null_fd, STDERR_FILENO, report);
        } else {
            PlaceOrReport(null_fd, STDIN_FILENO, report);
            if (mode.only_stderr) PlaceOrReport(null_fd, STDOUT_FILENO, report);
            if (!mode.with_stderr && !mode.only_stderr) {
                PlaceOrReport(null_fd, STDERR_FILENO, report);
            }
        }
    }
    CloseDescriptorsFrom3();
    execve(argv[0], argv, envp);
    _exit(kExecFailed);
}

// Starts the child. vfork lends it the parent's memory until it runs the
// program, which spares copying the page tables for every tool run (the
// checksum verification starts one per file).
pid_t StartPipeChild(const PipeMode& mode, int child_end, char* const argv[], char* const envp[],
                     ChildReport* report) {
    const pid_t parent = getpid();
    // Chosen on purpose (see above); the child makes only system calls until it
    // execs or _exits, which the analyzer cannot see through RunPipeChild.
    pid_t pid = vfork();  // NOLINT(clang-analyzer-security.insecureAPI.vfork)
    // NOLINTNEXTLINE(clang-analyzer-unix.Vfork)
    if (pid == 0) RunPipeChild(parent, mode, child_end, argv, envp, report);
    return pid;
}

// A stream that could not be opened after its child started: the child is
// stopped and reaped rather than left behind.
void AbandonChild(pid_t pid) {
    kill(pid, SIGKILL);
    int status;
    static_cast<void>(WaitChild(pid, &status));  // only reaped: its status tells nothing more
}

}  // namespace

FILE* VLIBCPopen(const char* path, const char* mode_text, ...) {
    static constexpr char kLogTag[] = "popen";
    std::optional<PipeMode> mode = path && mode_text ? ParseMode(mode_text) : std::nullopt;
    if (!mode) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    std::vector<char*> argv;
    va_list args;
    va_start(args, mode_text);
    bool built = CollectArgv(path, args, argv);
    va_end(args);
    const ChildEnvironment environment;
    if (!built || !environment.get()) {
        VLIBC_ERR_SET(VLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        VLIBC_ERR_SET(VLIBC_ERR_PIPE);
        return nullptr;
    }
    UniqueFd read_end(ends[0]), write_end(ends[1]);
    UniqueFd& caller_end = mode->read ? read_end : write_end;
    UniqueFd& child_end = mode->read ? write_end : read_end;

    std::unique_ptr<PipeRecord> record = NewRecord();
    if (!record) {
        VLIBC_ERR_SET(VLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }

    pid_t pid;
    ChildReport report;
    {
        // Started under the lock, so the child never sees a half-linked list.
        std::lock_guard guard(g_pipes_lock);
        pid = StartPipeChild(*mode, child_end.get(), argv.data(), environment.get(), &report);
    }
    if (report.fcntl_errno != 0) {
        errno = report.fcntl_errno;
        VLOG_ERR("fcntl failed, %m");
    }
    child_end.reset();
    if (pid < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_FORK);
        return nullptr;
    }
    if (!mode->keep_cloexec && fcntl(caller_end.get(), F_SETFD, 0) != 0) {
        VLOG_ERR("fcntl failed, %m");
    }
    FILE* stream = fdopen(caller_end.get(), mode->read ? "r" : "w");
    if (!stream) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        caller_end.reset();
        AbandonChild(pid);
        return nullptr;
    }
    static_cast<void>(caller_end.release());  // the stream owns it now
    record->stream = stream;
    record->pid = pid;
    PushPipe(std::move(record));
    return stream;
}

int VLIBCPclose(FILE* stream) {
    static constexpr char kLogTag[] = "pclose";
    if (!stream) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    std::unique_ptr<PipeRecord> record = UnlinkPipe(stream);
    if (!record) {
        VLIBC_ERR_SET(VLIBC_ERR_NOT_PIPE);
        return -1;
    }
    // Closed outside the lock: flushing a write stream may block on the child.
    (void)fclose(stream);
    int status = 0;
    if (WaitChild(record->pid, &status) < 0) {
        if (errno == ECHILD) return 0;  // reaped elsewhere
        VLIBC_ERR_SET(VLIBC_ERR_NOT_PIPE);
        return -1;
    }
    return status;
}
