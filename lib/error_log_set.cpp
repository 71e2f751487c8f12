/*
 * Appends one line of text to a log file and forces it to disk. Failures are recorded in the
 * per-thread library error state and return -1. The function checks its arguments, opens the file
 * in append mode, writes the text plus a line feed through a retry loop, then fsyncs and closes
 * it.
 */
#include "lib/error_log_set.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "lib/error_state.h"
#include "lib/raii.h"

namespace {

// One write per line where the system allows, so that appending writers never
// split each other's lines.
bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A write interrupted by a signal is simply retried from the same offset.
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write would otherwise loop forever, so it counts as failure.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int VLIBCErrorLogSet(const char* path, const char* text) {
    static constexpr char kLogTag[] = "error_log_set";
    if (!path || !text) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    UniqueFile log(fopen(path, "a+e"));
    if (!log) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    std::string line = std::string(text) + "\n";
    if (!WriteAll(fileno(log.get()), line)) {
        VLIBC_ERR_SET(VLIBC_ERR_WRITE);
        return -1;
    }
    if (fsync(fileno(log.get())) != 0 || !log.close()) {
        VLIBC_ERR_SET(VLIBC_ERR_WRITE);
        return -1;
    }
    return 0;
}
