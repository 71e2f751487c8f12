#include "lib/files/fresh_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/files/trusted_file.h"
#include "lib/log.h"

namespace {

constexpr char kLogTag[] = "file_create_fresh";
constexpr int kCreateRounds = 8;

// Clears the name for a new file: true when it may be free now.
bool ClearName(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) return errno == ENOENT;
    if (st.st_uid == kTrustedOwner && !S_ISDIR(st.st_mode)) {
        if (unlink(path) == 0 || errno == ENOENT) return true;
        VLOG_ERR("failed to remove %s [%m]", path);
        return false;
    }
    VLOG_ERR("%s belongs to user %u: moving it aside", path, static_cast<unsigned>(st.st_uid));
    return MoveAside(path);
}

}  // namespace

UniqueFd CreateFreshFileAt(const char* path, mode_t mode) {
    for (int round = 0; round < kCreateRounds; ++round) {
        if (!ClearName(path)) return UniqueFd();
        UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd) {
            if (fchmod(fd.get(), mode) == 0) return fd;  // whatever the umask
            return UniqueFd();
        }
        if (errno != EEXIST) break;  // someone was quicker: clear the name again
    }
    VLOG_ERR("failed to create %s [%m]", path);
    return UniqueFd();
}

bool CreateFreshFile(const char* path) {
    UniqueFd fd = CreateFreshFileAt(path, kCreatedFileMode);
    return fd && ::close(fd.release()) == 0;
}
