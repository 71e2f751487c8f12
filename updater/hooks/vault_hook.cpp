#include "updater/hooks/vault_hook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/log.h"
#include "lib/raii.h"
#include "lib/vault/secure_memory.h"
#include "lib/vault/vault.h"

namespace {

constexpr char kLogTag[] = "updater_hook_pre_lib";

// Removes one library copy from a package folder, which the package's own
// user may control: every folder on the way is opened without following a
// link and the file is removed from the last one, so a folder swapped for a
// link never leads the removal elsewhere. A link on the way is refused and
// logged; a removal that fails is logged and fails the clean-up, which the
// next run finishes. false then.
bool RemoveLibraryCopy(int packages, const std::string& relative) {
    UniqueFd folder(dup(packages));
    size_t start = 0;
    for (size_t slash; folder && (slash = relative.find('/', start)) != std::string::npos;
         start = slash + 1) {
        const std::string name = relative.substr(start, slash - start);
        UniqueFd next(
            openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (!next && (errno == ELOOP || errno == ENOTDIR) &&
            fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode)) {
            VLOG_ERR("Refused to remove %s%s: a link on its way", kPackagesFolder,
                     relative.c_str());
        }
        folder = std::move(next);
    }
    if (folder && unlinkat(folder.get(), relative.c_str() + start, 0) != 0 && errno != ENOENT) {
        VLOG_ERR("failed to remove %s%s [%m]", kPackagesFolder, relative.c_str());
        return false;
    }
    return true;
}

// false when a copy that is there could not be removed.
bool RemovePackageLibraryCopies() {
    const std::string_view packages_path(kPackagesFolder);
    const std::string folder(packages_path.substr(0, packages_path.size() - 1));  // no final "/"
    UniqueFd packages(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!packages) return true;
    bool removed = true;
    for (const char* package : kPkiLibraryPackages) {
        for (const char* copy : kPkiLibraryCopies) {
            removed =
                RemoveLibraryCopy(packages.get(), std::string(package) + "/" + copy) && removed;
        }
    }
    return removed;
}

int CleanUp() {
    if (RemovePackageLibraryCopies()) return 0;
    VLOG_ERR("UpdateVelkPKIVaultKey fail (clean-up)");
    return -1;
}

// With the vault's partition mounted: 0 when re-keyed or already current, -1.
// The package copies of the library go once the vault is current: a run that
// was stopped between the two, or whose removals failed, left some, and a
// later run that finds the vault current removes them.
int RekeyMountedVault() {
    if (PKIVaultIsCurrent()) {
        VLOG_ERR("new vault, skip update");
        return CleanUp();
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
    return CleanUp();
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
