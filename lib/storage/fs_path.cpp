// Mount points under a prefix, and the free space of a file system.
#include "lib/storage/fs_path.h"

#include <sys/statfs.h>

#include <cstring>

#include "lib/log.h"
#include "lib/storage/mount_table.h"
#include "lib/sz_list.h"

namespace {

// Only strlen(prefix) bytes are compared, so the prefix "/volume1" also matches "/volume10", and
// an empty prefix matches every text.
bool StartsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Flags 0 take every mount; otherwise the access bits select by the options.
bool AccessSelected(const char* options, int flags) {
    // With both access bits set, mounts with either option are taken; options that begin with
    // neither "ro" nor "rw" are taken only when flags is 0.
    if (flags == 0) return true;
    return (StartsWith(options, "ro") && (flags & FS_PATH_RO)) ||
           (StartsWith(options, "rw") && (flags & FS_PATH_RW));
}

}  // namespace

int FSPathEnum(const FS_PATH_FILTER* filter, VLIBCSzList** plist) {
    static constexpr char kLogTag[] = "fs_path_enum";
    // The list must already exist, because entries are appended to *plist.
    if (!plist || !*plist) {
        VLOG_DEBUG("bad parameter");
        return -1;
    }
    const char* prefix = filter ? filter->prefix : nullptr;
    int flags = filter ? filter->flags : 0;
    bool complete = true;
    // A failed append returns false from the visitor, which stops the walk, so the call returns -1
    // even though the table was read.
    bool opened = ForEachMount([&](const mntent& entry) {
        if (prefix && !StartsWith(entry.mnt_dir, prefix)) return true;
        if (!AccessSelected(entry.mnt_opts, flags)) return true;
        complete = VLIBCSzListAppend(plist, entry.mnt_dir) >= 0;
        return complete;
    });
    if (!opened) {
        VLOG_DEBUG("Failed to open /proc/mounts, errno=%m");
        return -1;
    }
    return complete ? 0 : -1;
}

uint64_t FSGetFSAvailSize(const char* path) {
    static constexpr char kLogTag[] = "fs_get_fs_avail_size";
    if (!path) {
        VLogPlain(LOG_ERR, "%s(%d)bad parameter", kLogTag, __LINE__);
        return 0;
    }
    struct statfs figures {};
    // A statfs failure gives 0, the same as a full file system.
    if (statfs(path, &figures) != 0) return 0;
    // f_bavail counts blocks free to unprivileged users, e.g. f_bsize 4096 and f_bavail 1000 give
    // 4096000 bytes; both are widened before the multiply so the product cannot overflow a
    // narrower field type.
    return static_cast<uint64_t>(figures.f_bsize) * static_cast<uint64_t>(figures.f_bavail);
}
