/*
 * Reads the kernel's mount table one entry at a time with the reentrant getmntent_r, into a fixed
 * line buffer. Every entry except aufs layers goes to the caller's visitor.
 */
#include "lib/storage/mount_table.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr size_t kEntryBufferSize = 4096;  // one line of the table
constexpr char kUnionLayerType[] = "aufs";

struct MountTableCloser {
    void operator()(FILE* table) const { endmntent(table); }
};

}  // namespace

bool ForEachMount(const std::function<bool(const mntent&)>& visit) {
    std::unique_ptr<FILE, MountTableCloser> table(setmntent(kProcMounts, "re"));
    if (!table) return false;
    mntent entry{};
    char buffer[kEntryBufferSize];
    // The entry's strings point into buffer, so they are valid only until the next read.
    while (getmntent_r(table.get(), &entry, buffer, sizeof(buffer))) {
        if (strcmp(entry.mnt_type, kUnionLayerType) == 0) continue;
        if (!visit(entry)) break;
    }
    return true;
}
