// The storage manager's volume table and the volume lists built on it.
// Input: the table file, bound at its fixed path "/run/velkstorage/volumetab"
// by writing it into a private tmpfs at /run (mount namespace). The volume
// lists also read the real /proc/mounts and examine the fuzzed mount points
// (read-only queries).
// Properties: every row read has known codes and terminated texts, and no
// more rows are read than the file has lines; a list of volumes never holds
// more records than the table has rows of its locations.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "lib/storage/fs_path.h"
#include "lib/storage/vol_info.h"
#include "lib/storage/volume_table.h"

namespace {

constexpr uint32_t kLocations =
    VOL_LOCATION_INTERNAL | VOL_LOCATION_EUNIT | VOL_LOCATION_USB | VOL_LOCATION_ESATA;

template <size_t N>
bool Terminated(const char (&field)[N]) {
    return memchr(field, '\0', N) != nullptr;
}

bool IsSingleBit(uint32_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// The rows of the table whose location is in mask (all rows for mask 0).
int CountRows(int mask) {
    VolTabList rows;
    int result = mask == 0 ? VolumeTableEnum(&rows, nullptr, nullptr)
                           : VolumeTableEnum(&rows, VolumeTableLocationFilter, &mask);
    fuzz::Check(result == 0, "a readable table is read");
    int count = 0;
    for (const VOL_TAB* row = rows.get(); row; row = row->next, ++count) {
        fuzz::Check(Terminated(row->device) && Terminated(row->mount_point),
                    "row texts end in their fields");
        fuzz::Check(row->status == VOL_STATUS_NORMAL || row->status == VOL_STATUS_CRASHED,
                    "a known status");
        fuzz::Check(row->task == VOL_TASK_NONE || row->task == VOL_TASK_BUILDING, "a known task");
        fuzz::Check(IsSingleBit(row->location) && (row->location & kLocations), "a known location");
        fuzz::Check(IsSingleBit(row->container) && row->container <= VOL_CONTAINER_OTHER,
                    "a known container type");
        fuzz::Check(mask == 0 || (row->location & static_cast<uint32_t>(mask)),
                    "the filter keeps only its locations");
        VOLUME_PATH_INFO path{};
        // Exercised for its safety: no answer is known to compare.
        static_cast<void>(VolumePathParse(row->mount_point, &path));
        VOLUME_ROOT_INFO root{};
        static_cast<void>(VolumePathRootParse(row->mount_point, &root));
    }
    return count;
}

int CountRecords(const VolInfoList& list) {
    int count = 0;
    for (const VOL_INFO* info = list.get(); info; info = info->next, ++count) {
        fuzz::Check(Terminated(info->device) && Terminated(info->mount_point),
                    "record texts end in their fields");
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::EnterPrivateMounts({"/run"});
    fuzz::MakeDirs("/run/velkstorage");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view table(reinterpret_cast<const char*>(data), size);
    fuzz::WriteFile(kVolumeTablePath, table);

    int all = CountRows(0);
    int lines = 0;
    for (char c : table) lines += c == '\n';
    fuzz::Check(all <= lines + 1, "no more rows than lines");
    int internal = CountRows(VOL_LOCATION_INTERNAL | VOL_LOCATION_EUNIT);
    int external = CountRows(VOL_LOCATION_USB | VOL_LOCATION_ESATA);
    fuzz::Check(internal + external == all, "every row has one location");

    for (int only_first : {0, 1}) {
        for (int mask : {0, 3, 12, 15}) {
            int records = CountRecords(VolumeMountVolAllEnum(only_first, mask, 0));
            fuzz::Check(records <= internal + external, "no more volumes than rows");
        }
    }
    CountRecords(VolumeMountVolInfoEnum(0, VOL_INFO_WITH_GLUSTER_BRICKS));
    return 0;
}
