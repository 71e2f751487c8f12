#include "lib/files/durable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "lib/log.h"
#include "lib/raii.h"

namespace {

constexpr char kLogTag[] = "file_sync";

// Every failure is logged here with its errno, which the caller's errno still
// holds afterwards: callers add what the file was for.
bool SyncOpened(const char* path, int flags) {
    UniqueFd fd(::open(path, flags | O_CLOEXEC));
    if (fd && fsync(fd.get()) == 0 && ::close(fd.release()) == 0) return true;
    VLOG_ERR("failed to sync %s [%m]", path);
    return false;
}

}  // namespace

bool SyncFile(const char* path) {
    return SyncOpened(path, O_RDONLY);
}

std::string FolderOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

bool SyncFolderOf(const char* path) {
    return SyncFolder(FolderOf(path).c_str());
}

bool SyncFolder(const char* folder) {
    return SyncOpened(folder, O_RDONLY | O_DIRECTORY);
}

void StartWriteback(int fd) {
    (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // only a head start: the fsync decides
}

bool RenameDurably(const char* from, const char* to) {
    if (std::rename(from, to) != 0) {
        VLOG_ERR("failed to rename %s to %s [%m]", from, to);
        return false;
    }
    return SyncFolderOf(to);
}
