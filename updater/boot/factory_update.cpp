#include "updater/boot/factory_update.h"

#include <string>

#include "lib/boot/boot_lock.h"
#include "lib/boot/checksum_manifest.h"
#include "lib/log.h"
#include "updater/base/settings.h"
#include "updater/boot/grub_update.h"

namespace {

constexpr char kLogTag[] = "updater";
constexpr int kTries = 5;

}  // namespace

int VELKFactoryVerifyPatch(int flags) {
    static constexpr char kStep[] = "VELKFactoryVerifyPatch";
    if (flags == 0) {
        VLOG_STEP_ERR(kStep, "invalid parameters.");
        return -1;
    }
    if (flags & UPDT_FACTORY_GRUB_FOLDER) {
        std::string grub = std::string(kBootMountPoint) + "/boot/grub/";
        if (VLIBCChecksumVerify(grub.c_str()) != 0) {
            VLOG_STEP_ERR(kStep, "fail to verify checksum.");
            return -1;
        }
    }
    if ((flags & UPDT_FACTORY_TOP) != 0 && VLIBCChecksumVerify(kBootMountPoint) != 0) {
        VLOG_STEP_ERR(kStep, "fail to verify checksum.");
        return -1;
    }
    return 0;
}

int UPDTFactoryUpdate(int* group_verify_failed) {
    if (!group_verify_failed) {
        VLOG_ERR("Error parameter");
        return UPDT_ERR_FACTORY;
    }
    *group_verify_failed = 0;
    int result = UPDT_ERR_FACTORY;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const int grub = UPDTGrubUpdate();
        if (grub == UPDT_GRUB_UNCHANGED) return 0;
        if (grub < 0) {
            VLOG_INFO("failed to update factory partition, retry %d", attempt);
            result = grub;
            continue;
        }
        MountedPartition factory(kFactoryPartitionDevice);
        if (!factory.ok()) {
            VLOG_ERR("Failed to mount factory partition");
            result = UPDT_ERR_FACTORY;
            continue;
        }
        // The GRUB step writes boot/grub/; GRUB_VER, which no manifest lists,
        // follows only once the loader is verified: a partition that shows the
        // new version holds the new loader, and an old version makes the next
        // try install again.
        const bool verified = VELKFactoryVerifyPatch(UPDT_FACTORY_GRUB_FOLDER) == 0;
        const bool versioned = verified && UPDTGrubVersionCommit();
        // Synced before a busy partition is detached: nothing to lose.
        static_cast<void>(factory.Unmount());
        if (versioned) return 0;
        if (verified) {
            result = UPDT_ERR_FACTORY;
            continue;
        }
        VLOG_ERR("failed to verify images, retry %d", attempt);
        if (UpdaterSettings().group_update) {
            *group_verify_failed = 1;
            return UPDT_ERR_FACTORY;
        }
        result = UPDT_ERR_FACTORY;
    }
    return result;
}
