#include "lib/files/fresh_file.h"

#include <fcntl.h>
#include <unistd.h>

bool CreateFreshFile(const char* path) {
    unlink(path);
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}
