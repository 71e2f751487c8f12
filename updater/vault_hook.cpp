#include "updater/vault_hook.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "lib/log.h"
#include "lib/vault/secure_memory.h"
#include "lib/vault/vault.h"

namespace {

constexpr char kLogTag[] = "updater_hook_pre_lib";

// Missing files and failures are not looked at: a copy left behind only keeps
// a package on its own library.
void RemovePackageLibraryCopies() {
    for (const char* package : kPkiLibraryPackages) {
        for (const char* copy : kPkiLibraryCopies) {
            unlink((std::string(kPackagesFolder) + package + "/" + copy).c_str());
        }
    }
}

// With the vault's partition mounted: 0 when re-keyed or already current, -1.
int RekeyMountedVault() {
    if (PKIVaultIsCurrent()) {
        VLOG_ERR("new vault, skip update");
        return 0;
    }
    SecureBuffer payload(kVaultPayloadBytes);
    if (payload) memset(payload.data(), 0, payload.size());
    if (!payload || !PKIVaultLoadLegacy(payload.data(), payload.size())) {
        VLOG_ERR("UpdateVelkPKIVaultKey fail (load)");
        return -1;
    }
    if (!PKIVaultFlush(payload.data(), payload.size())) {
        VLOG_ERR("UpdateVelkPKIVaultKey fail (flush)");
        return -1;
    }
    RemovePackageLibraryCopies();
    return 0;
}

}  // namespace

int UpdateVelkPKIVaultKey() {
    if (sodium_init() < 0) return -1;
    OpenedVault vault;
    int result;
    if (!vault.ok()) {
        VLOG_ERR("UpdateVelkPKIVaultKey fail (open)");
        result = -1;
    } else {
        result = RekeyMountedVault();
    }
    // Also after a failed open: every try has been undone, and this releases nothing more.
    if (!vault.Close()) VLOG_ERR("UpdateVelkPKIVaultKey fail (close)");
    return result;
}
