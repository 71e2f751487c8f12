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

// For each requested mount point, its record when a recognised file system is
// mounted exactly there (the first entry of /proc/mounts for a folder mounted
// twice), else an empty slot. The number of filled slots, or -1.
int FSInfoGetAll(const VLIBCSzList* mount_points, std::vector<std::optional<FS_INFO>>* records);

// 1 and the record when a recognised file system is mounted exactly at
// mount_point, 0 when not, -1 on failure.
int FSInfoGet(const char* mount_point, FS_INFO* record);
