/*
 * Makes the "crc size name" line by streaming the file through zlib's crc32 in 1 MiB chunks and
 * counting the bytes read.
 */
#include "tests/sandbox/cksum_output.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace sandbox {

bool CksumOutputLine(const std::string& path, const std::string& shown_name, std::string* line,
                     std::string* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = strerror(errno);
        return false;
    }
    std::vector<unsigned char> buffer(1 << 20);
    // crc32 with a null buffer returns the starting value.
    uLong crc = crc32(0L, Z_NULL, 0);
    unsigned long long size = 0;
    ssize_t n;
    // The loop ends at end of file (0) or on an error (-1). The check on n below tells them apart.
    while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
        crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
        size += static_cast<unsigned long long>(n);
    }
    // Saved before close, which may overwrite errno.
    const int read_errno = errno;
    close(fd);
    if (n < 0) {
        *error = strerror(read_errno);
        return false;
    }
    *line = std::to_string(crc) + " " + std::to_string(size) + " " + shown_name;
    return true;
}

}  // namespace sandbox
