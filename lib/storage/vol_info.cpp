// The volumes of the volume table with what is mounted on them.
#include "lib/storage/vol_info.h"

#include "lib/error_state.h"
#include "lib/log.h"
#include "lib/storage/fs_info.h"
#include "lib/storage/fs_path.h"
#include "lib/storage/record_chain.h"
#include "lib/storage/volume_table.h"
#include "lib/text_field.h"

namespace {

constexpr int kNotMountedKind = -1;
// Internal and expansion-unit volumes are listed together, by volume number.
constexpr int kInternalMask = VOL_LOCATION_INTERNAL | VOL_LOCATION_EUNIT;
// USB and eSATA volumes are listed after the internal ones, in table order.
constexpr int kExternalMask = VOL_LOCATION_USB | VOL_LOCATION_ESATA;

// When mounted is false, fs is ignored and the size and kind fields take their "not mounted"
// values. The 128-byte strings of the row are cut into 32-byte fields.
void Fill(VOL_INFO* info, const VOL_TAB& row, const VOLUME_PATH_INFO& path, bool mounted,
          const FS_INFO& fs) {
    info->number = path.number;
    info->type = path.type;
    info->container = row.container;
    info->fs_kind = mounted ? fs.kind : kNotMountedKind;
    CopyCut(info->device, row.device);
    info->mounted = mounted ? 1 : 0;
    CopyCut(info->mount_point, row.mount_point);
    info->available = mounted ? fs.available : 0;
    info->total = mounted ? fs.total : 0;
    // Writable needs all three conditions at once. A crashed volume mounted read-write still
    // counts as not writable.
    info->writable =
        mounted && row.status != VOL_STATUS_CRASHED && fs.access != FS_ACCESS_RO ? 1 : 0;
}

// Stable insertion sort by volume number: volume lists are short.
VOL_INFO* SortedByNumber(VOL_INFO* head) {
    // Each record is inserted after every sorted record with a number less than or equal to its
    // own. For example, the input 2, 1, 2' becomes 1, 2, 2', so equal numbers keep their input
    // order.
    VOL_INFO* sorted = nullptr;
    while (head) {
        VOL_INFO* record = head;
        head = head->next;
        VOL_INFO** place = &sorted;
        while (*place && (*place)->number <= record->number) place = &(*place)->next;
        record->next = *place;
        *place = record;
    }
    return sorted;
}

// An empty list takes over tail. Otherwise the list is walked to its end and tail is linked there,
// and the list becomes its owner.
void AppendList(VolInfoList* list, VolInfoList tail) {
    if (!*list) {
        *list = std::move(tail);
        return;
    }
    VOL_INFO* last = list->get();
    while (last->next) last = last->next;
    last->next = tail.release();
}

}  // namespace

void VolumeVolInfoListFree(VOL_INFO* list) {
    FreeChain(list);
}

// A null rows gives no records and still returns 0. Records are built in a local chain, so on
// failure that chain is freed and *list is left as it was.
int VolInfoListGetByVolTab(const VOL_TAB* rows, int only_first, int flags, VolInfoList* list) {
    static constexpr char kLogTag[] = "vol_info_list_get_by_vol_tab";
    if (!list) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    VolInfoList built;
    for (const VOL_TAB* row = rows; row; row = row->next) {
        // A cluster check that fails (negative) does not skip the row; only a result of 1 does.
        if ((row->location & kInternalMask) && !(flags & VOL_INFO_WITH_GLUSTER_BRICKS) &&
            VolumeIsUsedByGlusterfs(row->mount_point) == 1) {
            continue;
        }
        VOLUME_PATH_INFO path{};
        // A single mount point that is not a volume path fails the whole call.
        if (VolumePathParse(row->mount_point, &path) != 1) {
            VLOG_ERR("Failed to parse volume path: %s", row->mount_point);
            return -1;
        }
        FS_INFO fs{};
        // Only 1 counts as mounted. A failed query is logged and the volume is shown as not
        // mounted instead of failing the call.
        int mounted = FSInfoGet(row->mount_point, &fs);
        if (mounted < 0) {
            VLOG_ERR("Failed to get file system information: %s", row->mount_point);
            mounted = 0;
        }
        std::unique_ptr<VOL_INFO> record = NewRecord<VOL_INFO>();
        if (!record) {
            VLOG_ERR("Fail to allocate. errno=%m");
            VLIBC_ERR_SET(VLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        Fill(record.get(), *row, path, mounted == 1, fs);
        // Rows come newest first: putting each record in front restores the file's order.
        record->next = built.release();
        built.reset(record.release());
        // With only_first, the first row that is not skipped ends the loop.
        if (only_first) break;
    }
    AppendList(list, std::move(built));
    return 0;
}

// The filter keeps rows of both internal locations. A failure returns an empty list with an error
// code recorded, so only that code tells it apart from having no volumes.
VolInfoList VolumeMountVolInfoEnum(int only_first, int flags) {
    static constexpr char kLogTag[] = "volume_mount_vol_info_enum";
    int mask = kInternalMask;
    VolTabList rows;
    if (VolumeTableEnum(&rows, VolumeTableLocationFilter, &mask) != 0) {
        VLOG_ERR("Fail to enum volume table");
        VLIBC_ERR_SET(VLIBC_ERR_VOLUME_TABLE);
        return {};
    }
    VolInfoList list;
    if (VolInfoListGetByVolTab(rows.get(), only_first, flags, &list) != 0) {
        VLOG_ERR("Fail to get vol info list by vol tab list");
        VLIBC_ERR_SET(VLIBC_ERR_VOLUME_INFO);
        return {};
    }
    // The table order is undone here by sorting on volume number.
    return VolInfoList(SortedByNumber(list.release()));
}

VolInfoList VolumeMountVolAllEnum(int only_first, int mask, int flags) {
    static constexpr char kLogTag[] = "volume_mount_vol_all_enum";
    // Any internal or expansion-unit bit, or a zero mask, brings in both internal and
    // expansion-unit volumes, because VolumeMountVolInfoEnum filters with kInternalMask itself.
    if (mask == 0) mask = VOL_LOCATION_INTERNAL;
    VolInfoList list;
    if (mask & kInternalMask) list = VolumeMountVolInfoEnum(only_first, flags);
    int external = mask & kExternalMask;
    if (!external) return list;
    VolTabList rows;
    if (VolumeTableEnum(&rows, VolumeTableLocationFilter, &external) != 0) {
        VLOG_ERR("Fail to enum volume table");
        VLOG_ERR("Fail to enum external volume");
    } else if (VolInfoListGetByVolTab(rows.get(), only_first, 0, &list) != 0) {
        VLOG_ERR("Fail to get vol info list by vol tab list");
        VLOG_ERR("Fail to enum external volume");
    }
    return list;
}
