/*
 * Decides whether the cluster runs here from root's markers first, then from both configurations,
 * and caches only a negative answer.
 */
#include "lib/platform/ha_state.h"

#include "lib/files/kv_file.h"
#include "lib/files/trusted_file.h"
#include "lib/log.h"
#include "lib/platform/platform_flags.h"

int HAIsRunning() {
    if (MarkerPresent(kHaRunningMarker)) return 1;
    if (MarkerPresent(kHaNotRunningMarker)) return 0;
    // Both files must say yes: the model supports the cluster, and the appliance has it switched
    // on.
    if (VLIBCFileCheckKeyValue(kFactoryConfPath, "support_ha", "yes", 0) == 1 &&
        VLIBCFileCheckKeyValue(kRunTimeConfPath, "runha", "yes", 0) == 1) {
        return 1;
    }
    // Only a cache: a failure changes nothing but is told.
    if (VLIBCFileTouch(kHaNotRunningMarker) < 0) {
        VLogTagged(LOG_ERR, "ha_is_running", __LINE__, "failed to write %s [%m]",
                   kHaNotRunningMarker);
    }
    return 0;
}

int HAIsRoleActive() {
    return HAIsRunning() == 1 && MarkerPresent(kHaRoleActiveMarker) ? 1 : 0;
}
