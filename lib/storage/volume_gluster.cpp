// Whether a volume holds a brick of the cluster file system.
#include <cstdlib>

#include "lib/files/file_enum.h"
#include "lib/files/kv_file.h"
#include "lib/log.h"
#include "lib/platform/platform_flags.h"
#include "lib/storage/fs_path.h"
#include "lib/storage/vol_info.h"
#include "lib/sz_list.h"

namespace {

constexpr char kLogTag[] = "volume_is_used_by_glusterfs";
constexpr char kGlusterConf[] = "/var/packages/Trellis/etc/velkgluster.conf";
constexpr char kBrickMark[] = "@brick";
// The role is a bit set, and this bit marks a storage node.
constexpr int kStorageRole = 0x1;
// A role outside 1 to 15 is treated as 0, that is, not a storage node.
constexpr int kMaxRole = 15;

// 1 on a storage node of the cluster file system, 0 elsewhere, -1 when the
// cluster package's configuration cannot be read.
int IsGlusterStorageNode() {
    // A system that has not joined the cluster is never a storage node, so no file is read.
    if (!VLIBCFileCheckKeyValue(kRunTimeConfPath, "join_kos_cms", "yes", 0)) return 0;
    if (!VLIBCFileIsRegular(kGlusterConf)) return 0;
    char id[64] = {};
    // Only the presence of gluster_id matters; its text is not used. Absent gives 0 and a read
    // failure gives -1.
    int found = VLIBCFileGetKeyValue(kGlusterConf, "gluster_id", id, sizeof(id), VLIBC_KV_NO_LINK);
    if (found <= 0) return found < 0 ? -1 : 0;
    char role_text[8] = {};
    // An absent role leaves role_text empty, which atoi reads as 0 (not a storage node).
    if (VLIBCFileGetKeyValue(kGlusterConf, "role", role_text, sizeof(role_text), VLIBC_KV_NO_LINK) <
        0) {
        return -1;
    }
    // For example, role "3" gives 3 & 1 = 1, a storage node. Role "2" gives 0, and role "16" is
    // forced to 0.
    int role = atoi(role_text);
    if (role < 1 || role > kMaxRole) role = 0;
    return (role & kStorageRole) ? 1 : 0;
}

}  // namespace

// Returns -1 for a null mount point, a failed node check, a path whose volume root cannot be
// found, or a failed folder listing.
int VolumeIsUsedByGlusterfs(const char* mount_point) {
    if (!mount_point) {
        VLOG_ERR("Bad Parameter.");
        return -1;
    }
    int storage_node = IsGlusterStorageNode();
    if (storage_node < 0) {
        VLOG_ERR("Failed to check storage node of glusterservice.");
        return storage_node;
    }
    // Off a storage node no path is examined, so even a non-volume path gives 0.
    if (storage_node == 0) return 0;

    VOLUME_ROOT_INFO root{};
    if (VolumePathRootParse(mount_point, &root) != 0) return -1;
    // Only internal volumes are examined, plus X volumes when the platform supports dual head. For
    // example, USB and eSATA roots always give 0.
    bool examined = root.type == VOLUME_TYPE_INTERNAL ||
                    (root.type == VOLUME_TYPE_X && VLIBCConfSupportDualHead());
    if (!examined) return 0;
    SzList bricks;
    if (!bricks) return -1;
    // Any entry found in the volume root for kBrickMark counts as a brick.
    int count = VLIBCFileEnumDir(root.root, kBrickMark, bricks.address(), 0);
    if (count < 0) return count;
    return count > 0 ? 1 : 0;
}
