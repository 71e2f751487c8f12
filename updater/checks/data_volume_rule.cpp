// Whether an internal data volume has room for the packages of an archive.
#include "updater/checks/checks.h"

#include "lib/error_state.h"
#include "lib/log.h"
#include "lib/storage/fs_path.h"
#include "lib/sz_list.h"

namespace {

constexpr char kVolumePrefix[] = "/volume";
// Doubles the stated size: 1000 KB of packages need more than 2000 KB free on one internal volume.
constexpr int kSpaceFactor = 2;

#define RULE_LOG(fmt, ...) VLogTagged(LOG_ERR, log_tag, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)

}  // namespace

bool UPDTDataVolumeRule(int64_t packages_kb, const char* caller, const char* log_tag,
                        void (*no_room)(uint64_t need_kb)) {
    // Unsigned: twice any size the archive states is exact; a negative size is
    // a need no volume meets.
    const uint64_t need =
        packages_kb < 0 ? UINT64_MAX : kSpaceFactor * static_cast<uint64_t>(packages_kb);
    SzList mounts;
    // A list that cannot be made fails the rule instead of passing the way an empty list would.
    if (!mounts) {
        RULE_LOG("%s, err=%d", caller, -1);
        return false;
    }
    FS_PATH_FILTER filter = {kVolumePrefix, FS_PATH_RW};
    if (FSPathEnum(&filter, mounts.address()) != 0) {
        RULE_LOG("Failed to enumerate file system path, errno=%d \n", VLIBCErrGet());
        RULE_LOG("%s, err=%d", caller, -1);
        return false;
    }
    int external = 0;
    bool room = false;
    // The scan stops at the first internal volume with room, so external then counts only the
    // mounts seen so far.
    for (int i = 0; i < mounts.size() && !room; ++i) {
        VOLUME_PATH_INFO info{};
        // A mount point that does not parse counts as external.
        if (VolumePathParse(mounts[i], &info) != 1 || info.type != VOLUME_TYPE_INTERNAL) {
            ++external;
            continue;
        }
        // The free size shifted right by 10 (divided by 1024, rounded down) must exceed need
        // strictly, so exactly twice the size free fails.
        room = need < (FSGetFSAvailSize(mounts[i]) >> 10);
    }
    if (mounts.size() != external) {
        RULE_LOG("[%s] Find [%d] internal volume, external volume count= [%d]", caller,
                 mounts.size(), external);
    }
    // With no internal volume at all, an empty list included, the rule passes.
    if (room || external == mounts.size()) {
        RULE_LOG("%s, err=%d", caller, 0);
        return true;
    }
    if (no_room) no_room(need);
    RULE_LOG("%s, err=%d", caller, -1);
    return false;
}
