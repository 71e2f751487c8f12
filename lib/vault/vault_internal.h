#pragma once

#include <array>

#include "lib/vault/secure_memory.h"
#include "lib/vault/vault.h"

// Pieces shared by the vault's reading and writing sides (lib/vault/vault*.cpp).

using VaultCiphertext = std::array<unsigned char, kVaultFileBytes>;

enum class VaultKeyKind { kCurrent, kLegacy };

// Builds the key of kind and the nonce into guarded memory. A key that cannot be
// built logs key_failure, a nonce "fail to get nonce"; false then.
bool VaultKeyAndNonce(VaultKeyKind kind, const char* key_failure, SecureBuffer& key,
                      SecureBuffer& nonce);
