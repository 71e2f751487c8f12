// The job modes that check or update one piece of the boot media: -a and -f.
#include <cstdio>

#include "lib/boot/checksum_manifest.h"
#include "lib/log.h"
#include "updater/factory_update.h"
#include "updater/modes.h"

namespace {

constexpr char kLogTag[] = "updater";
constexpr char kRecoverPatchFolder[] = "/.velk/patch";

}  // namespace

int RunRecoverCheckMode(const char* root) {
    char path[1024];
    snprintf(path, sizeof(path), "%s%s", root, kRecoverPatchFolder);
    if (VELKBootVerifyPatch(path) != 0) {
        VLOG_ERR("fail to verify recover patch at %s", path);
        return -1;
    }
    return 0;
}

int RunFactoryPartitionMode() {
    int group_verify_failed = 0;
    return UPDTFactoryUpdate(&group_verify_failed);
}
