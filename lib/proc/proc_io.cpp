#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "lib/error_state.h"
#include "lib/proc/proc.h"

namespace {

constexpr int kTries = 3;  // attempts while a signal interrupts the call

}  // namespace

char* VLIBCProcFgets(char* buf, int size, FILE* stream) {
    static constexpr char kLogTag[] = "proc_fgets";
    if (!buf || size <= 0 || !stream) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    int saved_errno = errno;
    char* line = nullptr;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        errno = 0;
        line = fgets(buf, size, stream);
        if (line || errno != EINTR) break;
    }
    errno = saved_errno;
    return line;
}

ssize_t VLIBCProcWrite(int fd, const void* buf, size_t len) {
    static constexpr char kLogTag[] = "proc_write";
    if (!buf || len == 0 || fd < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    int saved_errno = errno;
    ssize_t written = -1;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        written = write(fd, buf, len);
        if (written >= 0 || errno != EINTR) break;
    }
    // A failed write leaves its errno, so that the caller can tell the cause
    // (a full or failing disk); otherwise the caller's errno is kept.
    if (written >= 0) errno = saved_errno;
    return written;
}
