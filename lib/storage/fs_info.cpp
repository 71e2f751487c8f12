// What is mounted at given folders, from /proc/mounts and statfs.
#include "lib/storage/fs_info.h"

#include <sys/statfs.h>

#include <cstring>
#include <new>

#include "lib/error_state.h"
#include "lib/log.h"
#include "lib/storage/mount_table.h"
#include "lib/sz_list.h"
#include "lib/text_field.h"

namespace {

// Names are tried before magics, so a mount whose type name is listed takes that kind whatever
// statfs reports.
struct KindByName {
    const char* type;
    int32_t kind;
};
constexpr KindByName kKindsByName[] = {
    {"ext4", FS_KIND_EXT4},
    {"fuse.glusterfs", FS_KIND_GLUSTERFS},
    {"fuse.gvfsd-fuse", FS_KIND_GVFSD_FUSE},
    {"fuse.velkhbkpvfs", FS_KIND_VELKHBKPVFS},
    {"fuseblk.ntfs", FS_KIND_NTFS},
    {"fuse.ntfs", FS_KIND_NTFS},
};

struct KindByMagic {
    uint32_t magic;
    int32_t kind;
};
constexpr KindByMagic kKindsByMagic[] = {
    {0xEF53, FS_KIND_EXT2_EXT3}, {0x01021994, FS_KIND_TMPFS}, {0x9123683E, FS_KIND_BTRFS},
    {0x15013346, FS_KIND_UDF},   {0x61756673, FS_KIND_AUFS},  {0xFE534D42, FS_KIND_SMB2},
    {0xFF534D42, FS_KIND_CIFS},  {0x24051905, FS_KIND_UBIFS}, {0x5346544E, FS_KIND_NTFS},
    {0x2011BAB0, FS_KIND_EXFAT}, {0x6969, FS_KIND_NFS},       {0x9660, FS_KIND_ISO9660},
    {0x482B, FS_KIND_HFSPLUS},   {0x4D44, FS_KIND_FAT},
};

// A mount whose kind stays unknown is skipped, leaving its slot empty.
constexpr int32_t kUnknownKind = -1;

// The kind of a mount: by its type name, else by the file system's magic.
int32_t KindOf(const char* type, uint32_t magic) {
    for (const KindByName& known : kKindsByName) {
        if (strcmp(type, known.type) == 0) return known.kind;
    }
    for (const KindByMagic& known : kKindsByMagic) {
        if (magic == known.magic) return known.kind;
    }
    return kUnknownKind;
}

bool ReadOnly(const char* options) {
    // Read-only when the options begin with "ro" or contain "corrupt"; for example, "ro,relatime"
    // is read-only and "rw,relatime" is read-write.
    return strncmp(options, "ro", 2) == 0 || strstr(options, "corrupt") != nullptr;
}

// The empty slot for mount_point, searching from the slot after the one
// matched last and wrapping around; -1 when there is none.
int EmptySlotFor(const VLIBCSzList* wanted, const std::vector<std::optional<FS_INFO>>& slots,
                 int last, const char* mount_point) {
    // With 3 slots and last 1, the search visits slots 2, 0, 1 in that order; with last -1 it
    // visits 0, 1, 2. Only empty slots match, so a folder wanted twice can take two mount lines.
    int count = static_cast<int>(slots.size());
    for (int step = 1; step <= count; ++step) {
        int slot = (last + step) % count;
        const char* name = VLIBCSzListGet(wanted, slot);
        if (!slots[slot] && name && strcmp(name, mount_point) == 0) return slot;
    }
    return -1;
}

}  // namespace

// Returns the number of slots filled, or -1. records then holds one entry per wanted folder, in
// the list's order, empty where no mount of known kind matched.
int FSInfoGetAll(const VLIBCSzList* mount_points, std::vector<std::optional<FS_INFO>>* records) {
    static constexpr char kLogTag[] = "fs_info_get_all";
    if (!mount_points || !records) {
        VLOG_ERR("null input found in FSInfoGetAll()");
        return -1;
    }
    // Cleared first, so any failure leaves records empty; FSInfoGet relies on this.
    records->clear();
    std::vector<std::optional<FS_INFO>> slots;
    try {
        slots.resize(static_cast<size_t>(mount_points->count));
    } catch (const std::bad_alloc&) {
        VLOG_ERR("Failed to calloc for FS_INFO pointer array");
        VLIBC_ERR_SET(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    int filled = 0;
    int last = -1;
    // An empty wanted list skips the mount table and returns 0. The callback returns true to read
    // on, and false once every slot is filled, which ends the walk early.
    bool opened = slots.empty() || ForEachMount([&](const mntent& entry) {
                      int slot = EmptySlotFor(mount_points, slots, last, entry.mnt_dir);
                      if (slot < 0) return true;
                      last = slot;
                      struct statfs figures {};
                      // A failed statfs leaves the slot empty, so a later mount line at the same
                      // folder can still fill it.
                      if (statfs(entry.mnt_dir, &figures) != 0) {
                          VLOG_ERR("Failed to statfs %s", entry.mnt_dir);
                          return true;
                      }
                      int32_t kind = KindOf(entry.mnt_type, static_cast<uint32_t>(figures.f_type));
                      if (kind == kUnknownKind) return true;
                      FS_INFO info{};
                      CopyCut(info.mount_point, entry.mnt_dir);
                      CopyCut(info.device, entry.mnt_fsname);
                      // Block size times block count gives bytes: 4096-byte blocks with 1000
                      // available make 4,096,000 bytes.
                      uint64_t block = static_cast<uint64_t>(figures.f_bsize);
                      info.available = block * static_cast<uint64_t>(figures.f_bavail);
                      info.total = block * static_cast<uint64_t>(figures.f_blocks);
                      info.access = ReadOnly(entry.mnt_opts) ? FS_ACCESS_RO : FS_ACCESS_RW;
                      info.kind = kind;
                      info.free_inodes = static_cast<uint64_t>(figures.f_ffree);
                      info.total_inodes = static_cast<uint64_t>(figures.f_files);
                      slots[slot] = info;
                      ++filled;
                      return filled < static_cast<int>(slots.size());
                  });
    // records is still empty here, so the caller sees no slots at all.
    if (!opened) {
        VLOG_ERR("Failed to open /proc/mounts, errno=%m");
        return -1;
    }
    *records = std::move(slots);
    return filled;
}

int FSInfoGet(const char* mount_point, FS_INFO* record) {
    static constexpr char kLogTag[] = "fs_info_get";
    if (!mount_point || !record) {
        VLOG_ERR("bad parameter");
        return -1;
    }
    SzList wanted;
    if (!wanted || VLIBCSzListAppend(wanted.address(), mount_point) < 0) return -1;
    std::vector<std::optional<FS_INFO>> records;
    int found = FSInfoGetAll(wanted.get(), &records);
    // records is empty only when FSInfoGetAll failed, since on success it holds exactly one slot;
    // found is then -1.
    if (records.empty()) {
        VLOG_ERR("FSInfoGetAll(): rgpFSInfo is NULL");
        return found;
    }
    // When no mount of known kind matched, record is left untouched and found is 0.
    if (records[0]) *record = *records[0];
    return found;
}
