/*
 * Records the update's state for others to read: timestamped lines go into the update log, status
 * records go into their status files under an exclusive flock, and key/value messages go into the
 * message file. A status write returns -1 when its file cannot be opened, -2 when the lock is not
 * taken, and -3 when writing, flushing or closing fails. An existing status file is rewritten from
 * its start and is not truncated.
 */
#include "updater/status.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "lib/error_log_set.h"
#include "lib/error_state.h"
#include "lib/kv_file.h"
#include "lib/log.h"
#include "lib/raii.h"
#include "lib/text_field.h"
#include "updater/paths.h"

namespace {

constexpr char kLogTag[] = "updater";
constexpr int kLockRetries = 20;
constexpr useconds_t kLockRetryPauseMicros = 337;

// The status files live in /tmp: a symbolic link there is never followed.
FILE* OpenStatusFile(const char* path) {
    int fd = ::open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (FILE* f = fdopen(fd, "r+")) return f;
        ::close(fd);
    }
    // When the file cannot be opened for update, whether it is missing or for any other reason, it
    // is created, or truncated, for writing.
    fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    if (FILE* f = fdopen(fd, "w")) return f;
    ::close(fd);
    return nullptr;
}

bool LockExclusive(int fd, bool retry) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (!retry) return false;
    // With retry set, a busy lock is tried 20 more times with a 337 µs pause between tries and
    // none after the last. That makes up to 21 attempts and about 6.4 ms of waiting (19 × 337 µs).
    for (int attempt = 1; attempt <= kLockRetries; ++attempt) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (attempt < kLockRetries) usleep(kLockRetryPauseMicros);
    }
    return false;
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
    VLIBCErrorLogSet(kUpdateLogFile, FormatUpdateLogLine(time(nullptr), message).c_str());
}

int UPDTStatusFileWrite(const char* path, const char* text, bool retry) {
    UniqueFile file(OpenStatusFile(path));
    if (!file) return -1;
    int fd = fileno(file.get());
    if (!LockExclusive(fd, retry)) return -2;

    // The record reaches the file while the lock is held, so a reader that
    // takes the lock never sees half of it.
    int result = fputs(text, file.get()) < 0 || fflush(file.get()) != 0 ? -3 : 0;
    flock(fd, LOCK_UN);
    if (!file.close() && result == 0) result = -3;  // a write counts once its close succeeded
    return result;
}

int UPDTProgressSet(char letter, int value) {
    if (value > 100) value = 100;
    char record[24];
    // The trailing spaces cover whatever a longer earlier record left in the reused, untruncated
    // file. For example, "R:5:" written over "R:100:" would otherwise leave "R:5:0:". Values above
    // 100 are clamped to 100, but negative values are not.
    FormatCut(record, "%c:%d:      ", letter, value);
    return UPDTStatusFileWrite(kProgressFile, record, true);
}

int UPDTMessageSet(const char* key, const char* value) {
    return VLIBCFileSetKeyValue(kMessageFile, key, value, kMessageLineTemplate);
}

void UPDTExtraMessageSet(const char* message) {
    if (UPDTMessageSet(kExtraMessageKey, message) < 0) {
        VLOG_ERR("Failed to VLIBCFileSetKeyValue" VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
    }
}
