/*
 * Creates each folder of a path in turn, from the first component to the last. VELKFSMkdirP splits
 * the path at runs of slashes and passes each growing prefix to MakeFolder, together with one
 * Creation record that holds the replace choice, the mode and the resolved owner. MakeFolder
 * accepts a folder that already exists, refuses or replaces any other kind of file in the way, and
 * accepts a folder that another process created meanwhile. An exact mode clears the process-wide
 * file-creation mask for the whole walk, and a scope guard restores it on every return.
 */
#include "lib/storage/mkdir_p.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "lib/error_state.h"
#include "lib/log.h"
#include "lib/raii.h"
#include "lib/storage/storage_log.h"

namespace {

constexpr char kLogTag[] = "fs_mkdir_p";
// The default mode means kOpenMode is used and the process's file-creation mask still applies.
constexpr int kDefaultMode = -1;
constexpr mode_t kOpenMode = 0777;

// owner and group are already resolved here; set_owner alone decides whether chown runs.
struct Creation {
    bool replace;
    mode_t mode;
    bool set_owner;
    uid_t owner;
    gid_t group;
};

bool IsFolder(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes sure folder exists: 0, or the library error code with errno set.
int MakeFolder(const char* folder, bool last, const Creation& how) {
    struct stat st {};
    if (stat(folder, &st) == 0) {
        if (S_ISDIR(st.st_mode)) return 0;
        if (!how.replace) {
            // A non-folder in place of the last component counts as "exists"; one in place of an
            // inner component blocks the rest of the path.
            errno = last ? EEXIST : ENOTDIR;
            return last ? VLIBC_ERR_EXIST : VLIBC_ERR_NOT_DIR;
        }
        // Whatever stands there is to be replaced: the mkdir below tells.
        static_cast<void>(unlink(folder));
    }
    if (mkdir(folder, how.mode) != 0) {
        // IsFolder calls stat, which may overwrite errno, so the mkdir error is saved first.
        int saved = errno;
        if (IsFolder(folder)) return 0;  // made by someone else meanwhile
        errno = saved;
        return VLIBC_ERR_MKDIR;
    }
    // Only folders created here are chowned; existing folders return earlier and keep their owner.
    if (how.set_owner && chown(folder, how.owner, how.group) != 0) return VLIBC_ERR_MKDIR;
    return 0;
}

}  // namespace

int VELKFSMkdirP(const char* path, const char** failed_at, int replace, int owner, int group,
                 int mode) {
    if (!path) {
        STORAGE_INVALID_ARGUMENT("((void *)0) != szPath");
        return -1;
    }
    if (!*path) {
        STORAGE_INVALID_ARGUMENT("0 != *szPath");
        return -1;
    }
    std::string walk;
    try {
        walk = path;
    } catch (const std::bad_alloc&) {
        VLIBC_ERR_SET(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }

    // For example, owner 1000 with group -1 sets set_owner, and chown then gets 1000 and the
    // effective group id.
    Creation how{replace != 0, kOpenMode, !(owner == -1 && group == -1),
                 owner == -1 ? geteuid() : static_cast<uid_t>(owner),
                 group == -1 ? getegid() : static_cast<gid_t>(group)};
    mode_t saved_mask = 0;
    bool exact_mode = mode != kDefaultMode;
    if (exact_mode) {
        how.mode = static_cast<mode_t>(mode);
        // With the mask at 0, mkdir uses the requested mode bits unchanged.
        saved_mask = umask(0);
    }
    ScopeExit restore_mask([&] {
        if (exact_mode) umask(saved_mask);
    });

    // A leading "/" belongs to the first component; runs of "/" count as one.
    size_t length = walk.size();
    // For example, "/a//b/" gives "/a" (not last) and then "/a//b" (last, since only slashes
    // follow); after that find_first_not_of returns npos and the loop stops.
    for (size_t end = 0; end < length;) {
        size_t start = walk.find_first_not_of('/', end);
        if (start == std::string::npos) break;
        end = walk.find('/', start);
        if (end == std::string::npos) end = length;
        bool last = walk.find_first_not_of('/', end) == std::string::npos;
        std::string folder = walk.substr(0, end);
        if (int code = MakeFolder(folder.c_str(), last, how)) {
            VLIBC_ERR_SET(code);
            // end points at the slash after the failed component, or at the terminating NUL for
            // the last one.
            if (failed_at) *failed_at = path + end;
            return -1;
        }
    }
    // This is the final character, which may be a trailing slash.
    if (failed_at) *failed_at = path + length - 1;
    return 0;
}
