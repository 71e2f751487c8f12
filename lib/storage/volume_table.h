#pragma once

#include <cstdint>
#include <memory>

// The storage manager's volume table, "/run/velkstorage/volumetab": one volume
// per line, six fields separated by blanks, tabs or newlines: device, mount
// point, status, task, location, container type.

inline constexpr char kVolumeTablePath[] = "/run/velkstorage/volumetab";

enum : uint32_t {
    VOL_STATUS_NORMAL = 1,
    VOL_STATUS_CRASHED = 2,  // "crashed"
};
enum : uint32_t {
    VOL_TASK_NONE = 1,
    VOL_TASK_BUILDING = 2,  // "building"
};
// Locations, as bits (also the masks of VolumeMountVolAllEnum).
enum : uint32_t {
    VOL_LOCATION_INTERNAL = 1,  // "loc-internal"
    VOL_LOCATION_EUNIT = 2,     // "loc-eunit": expansion unit
    VOL_LOCATION_USB = 4,       // "loc-usb"
    VOL_LOCATION_ESATA = 8,     // "loc-esata"
};
enum : uint32_t {
    VOL_CONTAINER_CROSS = 1,     // "cnr-cross"
    VOL_CONTAINER_INTERNAL = 2,  // "cnr-internal"
    VOL_CONTAINER_EUNIT = 4,     // "cnr-eunit"
    VOL_CONTAINER_OTHER = 8,     // any other text
};

// One row of the table; rows are singly linked.
struct VOL_TAB {
    char device[128];
    char mount_point[128];
    uint32_t status;
    uint32_t task;
    uint32_t container;
    uint32_t location;
    VOL_TAB* next;
};

void VolumeTableFree(VOL_TAB* rows);
struct VolTabFree {
    void operator()(VOL_TAB* rows) const { VolumeTableFree(rows); }
};
using VolTabList = std::unique_ptr<VOL_TAB, VolTabFree>;

// What a filter tells VolumeTableEnum to do with a row.
enum : int {
    VOL_TAB_KEEP = 0,  // any value but the three below keeps the row
    VOL_TAB_DROP = 1,
    VOL_TAB_KEEP_STOP = 2,  // keep it and read no further
    VOL_TAB_ABORT = 3,      // drop everything read and fail
};
using VOL_TAB_FILTER = int (*)(const VOL_TAB* row, void* data);

// Reads the table into *rows, newest first (the last kept line at the head).
// Malformed lines are skipped; a missing table gives no rows. filter may be
// null (every row kept). 0 or -1.
[[nodiscard]] int VolumeTableEnum(VolTabList* rows, VOL_TAB_FILTER filter, void* data);

// Keeps a row whose location shares a bit with the mask data points at (an
// int); a missing mask keeps nothing, a missing row aborts.
[[nodiscard]] int VolumeTableLocationFilter(const VOL_TAB* row, void* data);
