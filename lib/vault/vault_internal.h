#pragma once

#include <array>

#include "lib/vault/secure_memory.h"
#include "lib/vault/vault.h"

// Pieces shared by the vault's reading and writing sides (lib/vault/vault*.cpp).

using VaultCiphertext = std::array<unsigned char, kVaultFileBytes>;

enum class VaultKeyKind { kCurrent, kLegacy };

// Builds the key of kind and the nonce into guarded memory. A key that cannot be
// built logs key_failure, a nonce "fail to get nonce"; false then.
[[nodiscard]] bool VaultKeyAndNonce(VaultKeyKind kind, const char* key_failure, SecureBuffer& key,
                                    SecureBuffer& nonce);

enum class VaultRead { kOk, kStat, kNotRegular, kSize, kShortRead };

// Checks an opened vault file (a regular file of 512 bytes) and reads it.
[[nodiscard]] VaultRead ReadVault(int fd, VaultCiphertext& cipher);

// Opens cipher with key and nonce into payload (496 bytes): false when it does
// not authenticate.
[[nodiscard]] bool Decrypt(const VaultCiphertext& cipher, const SecureBuffer& key,
                           const SecureBuffer& nonce, unsigned char* payload);
