#pragma once

#include <cstdint>
#include <memory>

struct VOL_TAB;

// The volumes of the volume table with what is mounted on them.

// One volume; records are singly linked.
struct VOL_INFO {
    int32_t number;      // from VolumePathParse of the mount point
    int32_t type;        // VOLUME_TYPE_* of the mount point
    uint32_t container;  // VOL_CONTAINER_* of the table row
    int32_t fs_kind;     // FS_KIND_* of the mounted file system; -1 when not mounted
    char device[32];     // of the table row, cut to 31 characters
    int32_t mounted;     // 1 when a recognised file system is mounted there
    char mount_point[32];
    uint64_t available;  // bytes available to unprivileged users; 0 when not mounted
    uint64_t total;      // bytes; 0 when not mounted
    int32_t writable;    // mounted, not crashed and not mounted read-only
    VOL_INFO* next;
};

void VolumeVolInfoListFree(VOL_INFO* list);
struct VolInfoFree {
    void operator()(VOL_INFO* list) const { VolumeVolInfoListFree(list); }
};
using VolInfoList = std::unique_ptr<VOL_INFO, VolInfoFree>;

// Flags of the builders: also list internal and expansion-unit volumes that
// hold bricks of the cluster file system (left out otherwise).
inline constexpr int VOL_INFO_WITH_GLUSTER_BRICKS = 0x1;

// Builds one record per row, from the head of rows, and appends them to the
// end of *list in the order of the table file (rows are newest first). With
// only_first, one record at most. 0, or -1 (nothing appended) when a mount
// point is not a volume path or memory runs out.
[[nodiscard]] int VolInfoListGetByVolTab(const VOL_TAB* rows, int only_first, int flags,
                                         VolInfoList* list);

// The internal and expansion-unit volumes, by volume number (equal numbers in
// table order). Empty when the table cannot be read.
[[nodiscard]] VolInfoList VolumeMountVolInfoEnum(int only_first, int flags);

// The volumes of the locations in mask (VOL_LOCATION_* bits; 0 means internal):
// internal and expansion-unit volumes first, by number, then USB and eSATA
// volumes in table order.
[[nodiscard]] VolInfoList VolumeMountVolAllEnum(int only_first, int mask, int flags);

// 1 when the volume of mount_point holds a brick of the cluster file system on
// a storage node of it, 0 when not, negative on failure.
[[nodiscard]] int VolumeIsUsedByGlusterfs(const char* mount_point);
