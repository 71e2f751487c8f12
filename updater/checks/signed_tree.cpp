/*
 * Lists a signed archive folder through descriptors and compares single files with the signed
 * listing. ReadTree walks depth-first from the open top folder with a stack of relative paths.
 * ReadFolder reads one folder, opened relative to the top, records each entry under its path and
 * pushes its subfolders onto the stack. OpenBeneath opens a file with openat2, refusing a link in
 * any part of the path, and CheckListedFile judges that descriptor by type, root-only writability,
 * size and then hash.
 */
#include "updater/checks/signed_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "lib/signature/blake2b.h"

namespace {

// Reads the entries of one folder below the top; appends its subfolders' paths
// to pending.
bool ReadFolder(int top, const std::string& path, std::map<std::string, TreeEntry>* entries,
                std::vector<std::string>* pending, std::string* why) {
    // The top itself is duplicated so that closedir closes a copy and the caller's descriptor
    // stays open.
    UniqueFd fd(path.empty()
                    ? ::dup(top)
                    : ::openat(top, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    DIR* dir = fd ? fdopendir(fd.get()) : nullptr;
    if (!dir) {
        *why = "cannot read the folder " + (path.empty() ? std::string(".") : path) + ": " +
               strerror(errno);
        return false;
    }
    static_cast<void>(fd.release());  // the stream owns it now
    const std::string prefix = path.empty() ? "" : path + "/";
    bool read = true;
    // readdir returns null both at the end and on failure, and errno, cleared before each call,
    // tells the two apart after the loop.
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // Not following a link records the link's own mode, so a link is never queued as a folder.
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            why->assign("cannot examine ").append(prefix).append(name).append(": ");
            why->append(strerror(errno));
            read = false;
            break;
        }
        (*entries)[prefix + name] = {st.st_mode, OnlyRootMayChange(st)};
        if (S_ISDIR(st.st_mode)) pending->push_back(prefix + name);
        errno = 0;
    }
    if (read && errno != 0) {
        *why = "cannot read the folder " + (path.empty() ? std::string(".") : path) + ": " +
               strerror(errno);
        read = false;
    }
    closedir(dir);
    return read;
}

}  // namespace

UniqueFd OpenBeneath(int dirfd, const std::string& path) {
    struct open_how how;
    memset(&how, 0, sizeof(how));
    how.flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return UniqueFd(static_cast<int>(syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof(how))));
}

bool ReadTree(int folder, std::map<std::string, TreeEntry>* entries, std::string* why) {
    // The first folder that cannot be read stops the walk and leaves entries partly filled.
    std::vector<std::string> pending = {""};
    while (!pending.empty()) {
        const std::string path = pending.back();
        pending.pop_back();
        if (!ReadFolder(folder, path, entries, &pending, why)) return false;
    }
    return true;
}

FileCheck CheckListedFile(int fd, const ListedFile& listed) {
    struct stat st;
    if (fstat(fd, &st) != 0) return FileCheck::kCannotTell;
    if (!S_ISREG(st.st_mode)) return FileCheck::kDiffers;
    if (!OnlyRootMayChange(st)) return FileCheck::kNotRootsAlone;
    if (static_cast<unsigned long long>(st.st_size) != listed.size) return FileCheck::kDiffers;
    Blake2b512Hash hash;
    unsigned long long size = 0;
    if (!HashDescriptor(fd, &hash, &size)) return FileCheck::kCannotTell;
    // The byte count the hash covered must also equal the listed size, in case the file's length
    // changed after fstat.
    return size == listed.size && hash == listed.hash ? FileCheck::kAsListed : FileCheck::kDiffers;
}
