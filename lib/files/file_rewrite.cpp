/*
 * Stages a file's replacement in a temporary file created exclusively beside it. Begin records the
 * original's metadata and opens the temporary, and the caller writes through out(). Commit copies
 * owner and mode onto the temporary, syncs and closes it, renames it over the path, syncs the
 * folder and logs any failure.
 */
#include "lib/files/file_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "lib/error_state.h"
#include "lib/files/durable.h"
#include "lib/files/trusted_file.h"
#include "lib/log.h"

FILE* OpenForRewrite(const char* path) {
    int fd = OpenTrustedFile(path, O_RDONLY);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "r");
    if (!f) ::close(fd);
    return f;
}

int FileRewriter::Begin(const char* path, FILE* original) {
    path_ = path;
    if (fstat(fileno(original), &original_) != 0) return VLIBC_ERR_STAT;
    if (S_ISDIR(original_.st_mode)) return VLIBC_ERR_OPEN;

    char name[4096];
    // snprintf returns the untruncated length, so a result of 4096 or more means the name was cut
    // short, and it is refused.
    if (snprintf(name, sizeof(name), "%s.XXXXXX", path) >= static_cast<int>(sizeof(name))) {
        return VLIBC_ERR_OPEN;
    }
    int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) return VLIBC_ERR_OPEN;
    temp_.reset(name);
    FILE* out = fdopen(fd, "w");
    if (!out) {
        ::close(fd);
        return VLIBC_ERR_OPEN;
    }
    out_.reset(out);
    return 0;
}

int FileRewriter::Commit() {
    static constexpr char kLogTag[] = "file_rewrite";
    const int result = CommitUnlogged();
    if (result != 0) VLOG_ERR("failed to rewrite %s [%m]", path_.c_str());
    return result;
}

int FileRewriter::CommitUnlogged() {
    // The mask 07777 keeps the permission, setuid, setgid and sticky bits of st_mode and drops its
    // file-type bits.
    FILE* out = out_.get();
    // Owner and mode are part of what the sync makes durable: set before it.
    if (fflush(out) != 0 || fchown(fileno(out), original_.st_uid, original_.st_gid) != 0 ||
        fchmod(fileno(out), original_.st_mode & 07777) != 0 || fsync(fileno(out)) != 0 ||
        !out_.close()) {
        return VLIBC_ERR_WRITE;
    }
    // The new name lives in the folder: the rename counts once the folder is synced.
    if (rename(temp_.c_str(), path_.c_str()) != 0) return VLIBC_ERR_RENAME;
    if (!SyncFolderOf(path_.c_str())) return VLIBC_ERR_WRITE;
    return 0;
}
