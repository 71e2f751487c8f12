#include "lib/files/durable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "lib/raii.h"

namespace {

bool SyncOpened(const char* path, int flags) {
    UniqueFd fd(::open(path, flags | O_CLOEXEC));
    return fd && fsync(fd.get()) == 0 && ::close(fd.release()) == 0;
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
    return std::rename(from, to) == 0 && SyncFolderOf(to);
}
