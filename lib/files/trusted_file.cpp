#include "lib/files/trusted_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>

#include "lib/error_state.h"
#include "lib/files/durable.h"
#include "lib/log.h"
#include "lib/raii.h"

namespace {

constexpr char kTempSuffix[] = ".XXXXXX";
constexpr char kAsideSuffix[] = ".moved-";
constexpr int kAsideTries = 16;
constexpr size_t kTempNameSize = 4096;

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Six letters or digits nobody can guess.
std::string RandomSuffix() {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    arc4random_buf(bytes, sizeof(bytes));
    std::string suffix;
    for (unsigned char byte : bytes) suffix += kLetters[byte % (sizeof(kLetters) - 1)];
    return suffix;
}

// A rename over path that fails because a folder stands there.
bool FolderInTheWay(int error) {
    return error == EISDIR || error == ENOTEMPTY || error == EEXIST;
}

}  // namespace

bool OnlyRootMayChange(const struct stat& st) {
    return st.st_uid == kTrustedOwner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool IsTrustedFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && OnlyRootMayChange(st);
}

int OpenTrustedFile(const char* path, int flags) {
    struct stat named;
    if (lstat(path, &named) != 0) return -1;
    if (!IsTrustedFile(named)) {
        errno = EPERM;
        return -1;
    }
    // Nobody but root can swap a file of root in a sticky folder; the second
    // look only makes sure the file opened is the one examined.
    UniqueFd fd(::open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened;
    if (!fd || fstat(fd.get(), &opened) != 0) return -1;
    if (!SameFile(named, opened) || !IsTrustedFile(opened)) {
        errno = EPERM;
        return -1;
    }
    int status = fcntl(fd.get(), F_GETFL);
    if (status < 0 || fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return -1;
    return fd.release();
}

bool MarkerPresent(const char* path) {
    static constexpr char kLogTag[] = "file_marker";
    // What was met: the path and the file's identity (device, inode, change
    // time, since a removed file's inode number comes back).
    static std::set<std::string> reported;
    struct stat st;
    if (lstat(path, &st) != 0) return false;
    if (IsTrustedFile(st)) return true;
    const std::string met = std::string(path) + " " + std::to_string(st.st_dev) + " " +
                            std::to_string(st.st_ino) + " " + std::to_string(st.st_ctim.tv_sec) +
                            "." + std::to_string(st.st_ctim.tv_nsec);
    if (reported.insert(met).second) {
        VLOG_ERR("%s is not a file of root closed to others: ignored (owner %u, mode %o)", path,
                 static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode));
    }
    return false;
}

namespace {

int ReplaceWithNewFileUnlogged(const char* path, const std::function<bool(FILE*)>& write) {
    char name[kTempNameSize];
    if (snprintf(name, sizeof(name), "%s%s", path, kTempSuffix) >= static_cast<int>(sizeof(name))) {
        return VLIBC_ERR_OPEN;
    }
    UniqueFd fd(mkostemp(name, O_CLOEXEC));
    if (!fd) return VLIBC_ERR_OPEN;
    TempPath temp(name);  // removed unless renamed into place
    if (fchmod(fd.get(), kCreatedFileMode) != 0) return VLIBC_ERR_WRITE;
    UniqueFile out(fdopen(fd.get(), "w"));
    if (!out) return VLIBC_ERR_OPEN;
    static_cast<void>(fd.release());  // the stream owns it now
    if (!write(out.get()) || fflush(out.get()) != 0 || fsync(fileno(out.get())) != 0 ||
        !out.close()) {
        return VLIBC_ERR_WRITE;
    }
    if (rename(name, path) != 0) {
        if (!FolderInTheWay(errno)) return VLIBC_ERR_RENAME;
        // A folder of root is root's own doing and stays; one of another user
        // is swapped out in one step (an exchange of the two names, so that no
        // race can put it back between) and stays at the new file's old name.
        struct stat folder;
        if (lstat(path, &folder) == 0 && folder.st_uid == kTrustedOwner) return VLIBC_ERR_OPEN;
        if (renameat2(AT_FDCWD, name, AT_FDCWD, path, RENAME_EXCHANGE) != 0)
            return VLIBC_ERR_RENAME;
        temp.release();
        static constexpr char kLogTag[] = "file_move_aside";
        VLOG_ERR("%s moved aside to %s", path, name);
    }
    return SyncFolderOf(path) ? 0 : VLIBC_ERR_WRITE;
}

}  // namespace

int ReplaceWithNewFile(const char* path, const std::function<bool(FILE*)>& write) {
    static constexpr char kLogTag[] = "file_replace";
    const int result = ReplaceWithNewFileUnlogged(path, write);
    if (result != 0) VLOG_ERR("failed to write %s whole [%m]", path);
    return result;
}

bool MoveAside(const char* path) {
    static constexpr char kLogTag[] = "file_move_aside";
    for (int attempt = 0; attempt < kAsideTries; ++attempt) {
        // A random name nobody can have prepared; rename never follows a link,
        // neither at path nor at the new name.
        const std::string aside = std::string(path) + kAsideSuffix + RandomSuffix();
        if (rename(path, aside.c_str()) == 0) {
            VLOG_ERR("%s moved aside to %s", path, aside.c_str());
            return true;
        }
        if (errno == ENOENT) return true;
        if (errno != EEXIST && errno != ENOTEMPTY && errno != EISDIR && errno != ENOTDIR) break;
    }
    VLOG_ERR("Failed to move %s aside, err=%m", path);
    return false;
}
