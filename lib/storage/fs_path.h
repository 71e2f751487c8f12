#pragma once

#include <cstdint>

struct VLIBCSzList;

// Mount points and the kinds of volume paths.

// Volume types, as bits.
enum : int {
    VOLUME_TYPE_INTERNAL = 1,  // "/volume" and its number
    VOLUME_TYPE_X = 2,         // "/volumeX" and its number
    VOLUME_TYPE_USB = 4,       // "/volumeUSB..."
    VOLUME_TYPE_SATA = 8,      // "/volumeSATA..."
    VOLUME_TYPE_GLUSTER = 64,  // "/volumeGluster..."
};

// Which mounts FSPathEnum lists: those whose mount point begins with prefix
// (null: all), and by access (flags 0: all).
struct FS_PATH_FILTER {
    const char* prefix;
    int flags;
};
inline constexpr int FS_PATH_RW = 0x1;  // options begin with "rw"
inline constexpr int FS_PATH_RO = 0x2;  // options begin with "ro"

// Appends the chosen mount points of /proc/mounts, in its order, "aufs" left
// out. filter may be null. 0 or -1.
[[nodiscard]] int FSPathEnum(const FS_PATH_FILTER* filter, VLIBCSzList** plist);

struct VOLUME_PATH_INFO {
    int number;
    int type;
};

// 1 for a recognised volume path, 0 for an unrecognised one, -1 for a missing
// argument (0xd00).
[[nodiscard]] int VolumePathParse(const char* path, VOLUME_PATH_INFO* result);

struct VOLUME_ROOT_INFO {
    char root[128];
    int type;
};

// The volume's root folder of a path, such as "/volume1" for "/volume1/a/b". 0 or -1.
[[nodiscard]] int VolumePathRootParse(const char* path, VOLUME_ROOT_INFO* result);

// Bytes available to unprivileged users on the file system holding path; 0
// when the path is missing or the file system cannot be examined.
[[nodiscard]] uint64_t FSGetFSAvailSize(const char* path);
