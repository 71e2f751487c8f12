// The job modes of the boot media: -a checks a recovery copy, -f updates the
// factory partition alone.
#include <string>

#include "lib/log.h"
#include "updater/boot/boot_media.h"
#include "updater/boot/boot_patch.h"
#include "updater/boot/factory_update.h"
#include "updater/boot/recover_patch.h"

namespace {

constexpr char kLogTag[] = "updater";

}  // namespace

int RunRecoverCheckMode(const char* root) {
    // ROOT is at most 31 characters (a longer -a is refused): the path is never cut.
    const std::string path = std::string(root) + kRecoverPatchFolder;
    if (VELKBootVerifyPatch(path.c_str()) != 0) {
        VLOG_ERR("fail to verify recover patch at %s", path.c_str());
        return -1;
    }
    return 0;
}

int RunFactoryPartitionMode() {
    int group_verify_failed = 0;
    return UPDTFactoryUpdate(&group_verify_failed);
}
