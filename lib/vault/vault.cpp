/*
 * Reads the vault file and opens it with a key derived from the machine, and mounts or unmounts
 * the boot partition it lives on. Each reader builds its key and nonce with VaultKeyAndNonce,
 * opens kVaultPath, has ReadVault check and fill a 512-byte ciphertext, then has Decrypt
 * authenticate it. Once the file is open, CloseVault closes it on every path. The path lies under
 * kBootMountPoint, which PKIVaultOpen mounts, so reads need a successful PKIVaultOpen first.
 */
#include "lib/vault/vault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/boot/boot_lock.h"
#include "lib/log.h"
#include "lib/raii.h"
#include "lib/vault/vault_internal.h"
#include "lib/vault/vault_key.h"

namespace {

// Used by both the mount loop and the unmount loop.
constexpr int kMountTries = 5;

// A vault that failed its checks while being loaded; a failed status query
// is not logged.
void LogLoadFailure(VaultRead read) {
    switch (read) {
        case VaultRead::kNotRegular:
            VLogPlain(LOG_CRIT, "invalid Vault: !S_ISREG");
            break;
        case VaultRead::kSize:
            VLogPlain(LOG_CRIT, "invalid Vault: st_size");
            break;
        case VaultRead::kShortRead:
            VLogPlain(LOG_ERR, "unable to read the Vault");
            break;
        case VaultRead::kOk:
        case VaultRead::kStat:
            break;
    }
}

// Closes the vault after reading it; a failed close is only logged.
void CloseVault(UniqueFd& fd) {
    if (::close(fd.release()) != 0) VLogPlain(LOG_CRIT, "unable to load the Vault (close), %m");
}

}  // namespace

// The type and size are checked before any byte is read, so a device or a file of another length
// never reaches Decrypt. A single read must return all 512 bytes. Only EINTR is retried, and any
// shorter count gives kShortRead.
VaultRead ReadVault(int fd, VaultCiphertext& cipher) {
    struct stat st;
    if (fstat(fd, &st) != 0) return VaultRead::kStat;
    if (!S_ISREG(st.st_mode)) return VaultRead::kNotRegular;
    if (st.st_size != static_cast<off_t>(kVaultFileBytes)) return VaultRead::kSize;
    ssize_t n;
    do {
        n = ::read(fd, cipher.data(), cipher.size());
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(cipher.size()) ? VaultRead::kOk : VaultRead::kShortRead;
}

// payload needs room for 496 bytes, which is 512 less the 16-byte tag; the result is false when
// the tag does not match the key and nonce.
bool Decrypt(const VaultCiphertext& cipher, const SecureBuffer& key, const SecureBuffer& nonce,
             unsigned char* payload) {
    return crypto_secretbox_open_easy(payload, cipher.data(), cipher.size(), nonce.data(),
                                      key.data()) == 0;
}

bool VaultKeyAndNonce(VaultKeyKind kind, const char* key_failure, SecureBuffer& key,
                      SecureBuffer& nonce) {
    key = SecureBuffer(kVaultKeyBytes);
    nonce = SecureBuffer(kVaultNonceBytes);
    // kind picks the derivation. A failed allocation of key is logged with the same key_failure
    // message as a failed derivation.
    int (*derive)(unsigned char*) =
        kind == VaultKeyKind::kCurrent ? PKIVaultKey : PKIVaultLegacyKey;
    if (!key || !derive(key.data())) {
        VLogPlain(LOG_ERR, "%s", key_failure);
        return false;
    }
    if (!nonce || !PKIVaultNonce(nonce.data())) {
        VLogPlain(LOG_ERR, "fail to get nonce");
        return false;
    }
    return true;
}

int PKIVaultOpen() {
    // Returns 1 on the first mount that succeeds. The unmount's result after each failure is
    // ignored, and 0 follows five failed tries.
    for (int attempt = 0; attempt < kMountTries; ++attempt) {
        if (VELKBootPartitionMount(nullptr) == 0) return 1;
        // A failed try has released what it took; this unmount touches nothing
        // of another holder's.
        static_cast<void>(VELKBootPartitionUmount(nullptr));
    }
    return 0;
}

int PKIVaultClose() {
    // Retries only while the unmount fails; the first success returns 1.
    for (int attempt = 0; attempt < kMountTries; ++attempt) {
        if (VELKBootPartitionUmount(nullptr) == 0) return 1;
    }
    return 0;
}

// A missing file, a failed stat, or a file of the wrong type or size gives 0 without a log line;
// only a short read is logged. A vault that does not authenticate is also an unlogged 0. The
// decrypted payload is discarded and wiped with its buffer.
int PKIVaultIsCurrent() {
    SecureBuffer key, nonce;
    // The current key's failure is reported under the legacy key's message.
    if (!VaultKeyAndNonce(VaultKeyKind::kCurrent, "fail to get legacy key", key, nonce)) return 0;
    UniqueFd fd(::open(kVaultPath, O_RDONLY | O_CLOEXEC));
    if (!fd) return 0;
    VaultCiphertext cipher;
    VaultRead read = ReadVault(fd.get(), cipher);
    if (read != VaultRead::kOk) {
        if (read == VaultRead::kShortRead) VLogPlain(LOG_ERR, "unable to read the Vault");
        CloseVault(fd);
        return 0;
    }
    SecureBuffer payload(kVaultPayloadBytes);
    int current = payload && Decrypt(cipher, key, nonce, payload.data()) ? 1 : 0;
    CloseVault(fd);
    return current;
}

int PKIVaultLoadLegacy(unsigned char* payload, size_t size) {
    // The size is checked before any key is derived, so a wrong size costs no hardware reads.
    if (!payload || size != kVaultPayloadBytes) return 0;
    SecureBuffer key, nonce;
    if (!VaultKeyAndNonce(VaultKeyKind::kLegacy, "fail to get legacy key", key, nonce)) return 0;
    UniqueFd fd(::open(kVaultPath, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        VLogPlain(LOG_CRIT, "unable to load the Vault (open), %m");
        return 0;
    }
    VaultCiphertext cipher;
    if (VaultRead read = ReadVault(fd.get(), cipher); read != VaultRead::kOk) {
        LogLoadFailure(read);
        CloseVault(fd);
        return 0;
    }
    if (!Decrypt(cipher, key, nonce, payload)) {
        VLogPlain(LOG_ERR, "fail to decrypt vault");
        CloseVault(fd);
        return 0;
    }
    CloseVault(fd);
    return 1;
}
