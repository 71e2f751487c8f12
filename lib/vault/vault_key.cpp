#include "lib/vault/vault_key.h"

#include "lib/vault/machine_digest.h"
#include "lib/vault/secure_memory.h"

namespace {

constexpr size_t kPartBytes = 16;  // each digest that goes into a key

using Digest = int (*)(unsigned char* out, size_t length);

// The key over the serial digest, the MAC digest and the processor part.
int KeyOver(Digest processor_part, unsigned char* key) {
    const Digest parts[] = {MachineSerialDigest, MachineMacDigest, processor_part};
    SecureBuffer material(std::size(parts) * kPartBytes);
    SecureHash hash(kVaultKeyBytes);
    if (!material || !hash.ok()) return 0;
    for (size_t i = 0; i < std::size(parts); ++i) {
        if (!parts[i](material.data() + i * kPartBytes, kPartBytes)) return 0;
    }
    return hash.Update(material.data(), material.size()) && hash.Final(key) ? 1 : 0;
}

}  // namespace

int PKIVaultKey(unsigned char* key) {
    return KeyOver(MachineCpuDigest, key);
}

int PKIVaultLegacyKey(unsigned char* key) {
    return KeyOver(MachineCpuinfoDigest, key);
}

int PKIVaultNonce(unsigned char* nonce) {
    return MachineSerialDigest(nonce, kVaultNonceBytes);
}
