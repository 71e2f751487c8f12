#pragma once

#include <cstdint>
#include <optional>
#include <vector>

struct VLIBCSzList;

// What is mounted at a folder.
struct FS_INFO {
    char mount_point[256];
    char device[256];
    uint64_t available;  // bytes available to unprivileged users
    uint64_t total;      // bytes
    int access;          // FS_ACCESS_RW or FS_ACCESS_RO
    int32_t kind;        // file-system kind code
    uint64_t free_inodes;
    uint64_t total_inodes;
};
inline constexpr int FS_ACCESS_RW = 1;
inline constexpr int FS_ACCESS_RO = 2;  // options begin with "ro" or contain "corrupt"

// Kinds of file system that are reported; a mount of any other kind counts as
// nothing mounted. Nothing in the program branches on the code itself.
enum : int32_t {
    FS_KIND_EXT4 = 1,
    FS_KIND_EXT2_EXT3 = 2,  // ext magic 0xEF53 under another type name
    FS_KIND_GLUSTERFS = 3,
    FS_KIND_GVFSD_FUSE = 4,
    FS_KIND_VELKHBKPVFS = 5,
    FS_KIND_NTFS = 6,
    FS_KIND_TMPFS = 7,
    FS_KIND_BTRFS = 8,
    FS_KIND_UDF = 9,
    FS_KIND_AUFS = 10,
    FS_KIND_SMB2 = 11,
    FS_KIND_CIFS = 12,
    FS_KIND_UBIFS = 13,
    FS_KIND_EXFAT = 14,
    FS_KIND_NFS = 15,
    FS_KIND_ISO9660 = 16,
    FS_KIND_HFSPLUS = 17,
    FS_KIND_FAT = 18,
};

// For each requested mount point, its record when a recognised file system is
// mounted exactly there (the first recognised entry of /proc/mounts for a folder
// mounted twice), else an empty slot; records is resized to one slot per
// requested mount point. The sizes are those statfs gives for the folder, that
// is of the file system on top. The number of filled slots, or -1 (records
// left empty).
[[nodiscard]] int FSInfoGetAll(const VLIBCSzList* mount_points,
                               std::vector<std::optional<FS_INFO>>* records);

// 1 and the record when a recognised file system is mounted exactly at
// mount_point, 0 when not, -1 on failure.
[[nodiscard]] int FSInfoGet(const char* mount_point, FS_INFO* record);
