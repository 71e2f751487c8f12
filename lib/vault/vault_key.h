#pragma once

#include <sodium.h>

#include <cstddef>

// The vault's keys and nonce, derived at run time from the machine's identity
// (lib/vault/machine_digest.h); nothing of them is stored. Each writes to the
// caller's buffer (guarded memory): 1, or 0 when a part cannot be built.

inline constexpr size_t kVaultKeyBytes = crypto_secretbox_KEYBYTES;
inline constexpr size_t kVaultNonceBytes = crypto_secretbox_NONCEBYTES;
static_assert(kVaultKeyBytes == 32 && kVaultNonceBytes == 24);

// The current key: serial, MAC and processor digests (16 bytes each), hashed.
[[nodiscard]] int PKIVaultKey(unsigned char* key);

// The legacy key: the same with the /proc/cpuinfo digest in place of the
// processor digest.
[[nodiscard]] int PKIVaultLegacyKey(unsigned char* key);

// The nonce, the same for both keys: the serial digest of 24 bytes.
[[nodiscard]] int PKIVaultNonce(unsigned char* nonce);
