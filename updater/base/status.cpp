#include "updater/base/status.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/error_log_set.h"
#include "lib/error_state.h"
#include "lib/files/kv_file.h"
#include "lib/files/trusted_file.h"
#include "lib/log.h"
#include "lib/raii.h"
#include "lib/stop_request.h"
#include "lib/terminal.h"
#include "lib/text_field.h"
#include "updater/base/paths.h"

namespace {

constexpr char kLogTag[] = "updater";
constexpr int kLockRetries = 20;
constexpr useconds_t kLockRetryPauseMicros = 337;

bool LockExclusive(int fd, bool retry) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (!retry) return false;
    for (int attempt = 1; attempt <= kLockRetries; ++attempt) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (attempt < kLockRetries) usleep(kLockRetryPauseMicros);
    }
    return false;
}

// Writes text at the start of the file, over the record before it.
bool WriteAtStart(int fd, const char* text) {
    const size_t length = strlen(text);
    size_t done = 0;
    while (done < length) {
        ssize_t n = pwrite(fd, text + done, length - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Nothing trusted stands at path: a new file of root holding text takes its
// place, whatever stood there.
int WriteNewStatusFile(const char* path, const char* text) {
    int error = ReplaceWithNewFile(path, [text](FILE* out) { return fputs(text, out) >= 0; });
    if (error == 0) return 0;
    return error == VLIBC_ERR_WRITE ? -3 : -1;
}

// The progress record as the operator's terminal shows it: the stage and its
// percentage; a finished update as a full bar; a failure record by its stage
// and code.
void ShowProgress(char letter, int value) {
    const char* stage = nullptr;
    switch (letter) {
        case 'A':
            stage = "checks";
            break;
        case 'P':
            stage = "boot media";
            break;
        case 'C':
            stage = "staging";
            break;
        case 'R':
        case 'S':
            stage = "done";
            if (value == 0) value = 100;
            break;
        default:
            break;
    }
    const std::string label = stage ? stage : std::string(1, letter);
    if (value < 0) {
        TerminalProgress(label + ": stopped, code " + std::to_string(-value), -1);
    } else {
        TerminalProgress(label, value);
    }
}

}  // namespace

std::string FormatUpdateLogLine(time_t when, const char* message) {
    char stamp[64] = {};
    struct tm local;
    if (!localtime_r(&when, &local) ||
        strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S", &local) == 0) {
        stamp[0] = '\0';  // no time known: the line goes without it
    }
    return std::string(stamp) + "\t" + message;
}

void UPDTLog(const char* message) {
    if (!message) return;
    if (VLIBCErrorLogSet(kUpdateLogFile, FormatUpdateLogLine(time(nullptr), message).c_str()) !=
        0) {
        // Written again, the line could stand twice: a failure is told, not repeated.
        VLOG_ERR("failed to write \"%s\" to %s [%m]" VLIBC_ERR_FMT, message, kUpdateLogFile,
                 VLIBC_ERR_ARGS);
    }
}

int UPDTStatusFileWrite(const char* path, const char* text, bool retry) {
    // The status files live in /tmp, where other users may have left anything
    // at their names: only a trusted file of root is written in place.
    UniqueFd fd(OpenTrustedFile(path, O_RDWR));
    if (!fd) return WriteNewStatusFile(path, text);
    if (!LockExclusive(fd.get(), retry)) return -2;

    // The record reaches the file while the lock is held, so a reader that
    // takes the lock never sees half of it; it counts as written once it is
    // on the disk and the file closed.
    bool written = WriteAtStart(fd.get(), text);
    static_cast<void>(flock(fd.get(), LOCK_UN));  // the close below releases it anyway
    if (!written || fsync(fd.get()) != 0 || ::close(fd.release()) != 0) return -3;
    return 0;
}

void UPDTProgressSet(char letter, int value) {
    if (value > 100) value = 100;
    char record[24];
    FormatCut(record, "%c:%d:      ", letter, value);
    const int written = UPDTStatusFileWrite(kProgressFile, record, UPDT_LOCK_RETRY);
    if (written != 0) {
        // A reader that keeps the lock, or a write or sync that failed (after
        // which the kernel may have dropped the record): the record goes into a
        // new file that replaces the old one, so that no record is ever dropped.
        static bool told_locked = false;
        if (written == -2 && !told_locked) {
            VLOG_ERR("%s is locked by another process: its records replace it whole",
                     kProgressFile);
            told_locked = true;
        } else if (written != -2) {
            VLOG_ERR("failed to write %s in place [%m]: replacing it whole", kProgressFile);
        }
        if (WriteNewStatusFile(kProgressFile, record) != 0) {
            VLOG_ERR("failed to write the progress record %s to %s [%m]", record, kProgressFile);
        }
    }
    if (TerminalActive()) ShowProgress(letter, value);
}

int UPDTMessageSet(const char* key, const char* value) {
    return VLIBCFileSetKeyValue(kMessageFile, key, value, kMessageLineTemplate);
}

void UPDTExtraMessageSet(const char* message) {
    if (UPDTMessageSet(kExtraMessageKey, message) < 0) {
        VLOG_ERR("Failed to VLIBCFileSetKeyValue" VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
    }
}

int RefuseCommandLine() {
    UPDTProgressSet('A', -21);
    return -1;
}

int RefuseOverlongValue(const std::string& what, size_t limit) {
    VLOG_ERR("updater: %s longer than %zu characters", what.c_str(), limit);
    return RefuseCommandLine();
}

bool UPDTStopAsked(const char* what) {
    if (!StopRequested()) return false;
    VLOG_ERR("told to stop (%s): ending %s here", StopSignalName(), what);
    return true;
}
