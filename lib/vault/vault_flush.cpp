// Writing the vault. The vault is never rewritten in place: a crash or a power
// loss between a truncation and the write would lose the appliance's PKI
// secrets for good. The new vault is written to a temporary file in the same
// folder, synced, read back and opened with the new key, renamed over the old
// one, and the folder is synced, so the partition holds the old vault or the
// new one at every moment, and the new one only once it is known to open.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/boot/boot_lock.h"
#include "lib/files/durable.h"
#include "lib/log.h"
#include "lib/raii.h"
#include "lib/vault/vault.h"
#include "lib/vault/vault_internal.h"

namespace {

constexpr mode_t kVaultMode = 0400;
constexpr char kTempSuffix[] = ".XXXXXX";

// Temporaries of earlier runs that were stopped before their rename: the
// vault's name, a dot and six characters. Nothing else writes them, and the
// boot lock is held, so they are removed before a new one is made.
void RemoveStaleTemporaries() {
    DIR* dir = opendir(kBootMountPoint);
    if (!dir) return;
    const std::string stem = std::string(kVaultName) + ".";
    const size_t stale_length = strlen(kVaultName) + strlen(kTempSuffix);
    while (struct dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.size() == stale_length && name.starts_with(stem) &&
            unlinkat(dirfd(dir), entry->d_name, 0) != 0 && errno != ENOENT) {
            VLogPlain(LOG_CRIT, "unable to remove %s of an earlier run, %m", entry->d_name);
        }
    }
    closedir(dir);
}

// Whether the file at path, as the disk gives it back, holds a vault that
// opens with key and nonce.
bool VaultOpensWith(const char* path, const SecureBuffer& key, const SecureBuffer& nonce) {
    UniqueFd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    VaultCiphertext cipher;
    SecureBuffer payload(kVaultPayloadBytes);
    return fd && payload && ReadVault(fd.get(), cipher) == VaultRead::kOk &&
           Decrypt(cipher, key, nonce, payload.data());
}

// Writes cipher to a new file beside the vault and renames it over the vault,
// once the new file has been read back and opened with the key and nonce it
// was sealed with: the old vault goes only for one known to open.
bool ReplaceVault(const VaultCiphertext& cipher, const SecureBuffer& key,
                  const SecureBuffer& nonce) {
    RemoveStaleTemporaries();
    std::string temp_name = std::string(kVaultPath) + kTempSuffix;
    UniqueFd fd(mkostemp(temp_name.data(), O_CLOEXEC));
    if (!fd) {
        VLogPlain(LOG_CRIT, "unable to flush the Vault (open), %m");
        return false;
    }
    TempPath temp(temp_name);  // removed unless renamed into place
    if (fchmod(fd.get(), kVaultMode) != 0) {
        VLogPlain(LOG_CRIT, "unable to flush the Vault (open), %m");
        return false;
    }
    ssize_t written = ::write(fd.get(), cipher.data(), cipher.size());
    if (written != static_cast<ssize_t>(cipher.size())) {
        if (written >= 0) errno = ENOSPC;  // a regular file takes less only when full
        VLogPlain(LOG_CRIT, "unable to flush the Vault (write), %m");
        return false;
    }
    if (fsync(fd.get()) != 0) {
        VLogPlain(LOG_CRIT, "unable to flush the Vault (fsync), %m");
        return false;
    }
    if (::close(fd.release()) != 0) {
        VLogPlain(LOG_CRIT, "unable to flush the Vault (close), %m");
        return false;
    }
    if (!VaultOpensWith(temp.c_str(), key, nonce)) {
        VLogPlain(LOG_CRIT, "unable to flush the Vault (verify)");
        return false;
    }
    if (rename(temp.c_str(), kVaultPath) != 0) {
        VLogPlain(LOG_CRIT, "unable to flush the Vault (rename), %m");
        return false;
    }
    if (!SyncFolder(kBootMountPoint)) {
        VLogPlain(LOG_CRIT, "unable to flush the Vault (sync folder), %m");
        return false;
    }
    return true;
}

}  // namespace

int PKIVaultFlush(const unsigned char* payload, size_t size) {
    if (!payload || size != kVaultPayloadBytes) return 0;
    SecureBuffer key, nonce;
    if (!VaultKeyAndNonce(VaultKeyKind::kCurrent, "fail to get key", key, nonce)) return 0;
    VaultCiphertext cipher;
    if (crypto_secretbox_easy(cipher.data(), payload, size, nonce.data(), key.data()) != 0) {
        VLogPlain(LOG_CRIT, "unable to flush the Vault (encrypt)");
        return 0;
    }
    return ReplaceVault(cipher, key, nonce) ? 1 : 0;
}
