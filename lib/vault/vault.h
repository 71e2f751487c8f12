#pragma once

#include <sodium.h>

#include <cstddef>
#include <string_view>

#include "lib/boot/boot_lock.h"

// The PKI vault: the file Sone.9 on the boot partition, 512 bytes in
// libsodium's combined secret-box format (a 16-byte Poly1305 tag, then the
// encrypted 496-byte payload), with no header and no stored nonce. The payload
// is never interpreted here. The vault opens either with the legacy key or
// with the current one (lib/vault/vault_key.h).
//
// The functions give 1 when done and 0 on failure, and log their failures
// without a source tag.

inline constexpr char kVaultName[] = "Sone.9";
inline constexpr char kVaultPath[] = "/tmp/bootmnt/Sone.9";
static_assert(std::string_view(kVaultPath).starts_with(kBootMountPoint) &&
              std::string_view(kVaultPath).ends_with(kVaultName));
inline constexpr size_t kVaultFileBytes = 512;
inline constexpr size_t kVaultPayloadBytes = kVaultFileBytes - crypto_secretbox_MACBYTES;
static_assert(kVaultPayloadBytes == 496);

// Mounts the boot partition at /tmp/bootmnt under the boot lock: up to five
// tries, each failed one followed by an unmount.
[[nodiscard]] int PKIVaultOpen();

// Unmounts it and releases the lock: up to five tries while that fails.
[[nodiscard]] int PKIVaultClose();

// The vault's partition opened (PKIVaultOpen) for the life of the owner and
// closed (PKIVaultClose) when it goes, also after a failed open, whose tries
// have released everything already; Close() closes it earlier.
class OpenedVault {
  public:
    OpenedVault() : opened_(PKIVaultOpen() == 1) {}
    OpenedVault(const OpenedVault&) = delete;
    OpenedVault& operator=(const OpenedVault&) = delete;
    ~OpenedVault() { static_cast<void>(Close()); }  // early ways out: the vault was not written

    [[nodiscard]] bool ok() const { return opened_; }

    // Closes now: true when done (or done before).
    [[nodiscard]] bool Close() {
        if (!closed_) closed_result_ = PKIVaultClose() == 1;
        closed_ = true;
        return closed_result_;
    }

  private:
    bool opened_;
    bool closed_ = false;
    bool closed_result_ = false;
};

// 1 when the vault opens with the current key.
[[nodiscard]] int PKIVaultIsCurrent();

// Decrypts the vault with the legacy key into payload (size must be 496).
[[nodiscard]] int PKIVaultLoadLegacy(unsigned char* payload, size_t size);

// Encrypts payload (size must be 496) with the current key and replaces the
// vault whole: a new file beside it, synced, renamed over it, and the folder
// synced, so that the vault on the partition is at every moment either the old
// one or the new one.
[[nodiscard]] int PKIVaultFlush(const unsigned char* payload, size_t size);
