#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Vaults for tests, made with libsodium from a machine identity the test sets,
// with the tests' own derivation of the keys: the product's code never makes
// the fixtures it is tested against.
namespace sandbox {

struct MachineIdentity {
    std::string serial = "1930PQN012345";
    std::vector<std::string> macs = {"001132aabb01", "001132aabb02"};  // 12 hex digits each
    std::string cpuinfo;  // the /proc/cpuinfo the program sees
};

// The kernel files (names under /proc/sys/kernel) that present the identity.
std::vector<std::pair<std::string, std::string>> IdentityKernelFiles(const MachineIdentity& id);

// A /proc/cpuinfo of a two-core processor; the clock-rate lines show mhz.
std::string CpuinfoText(int mhz, const std::string& model = "Velk Test CPU @ 2.00GHz");

enum class VaultKey { kCurrent, kLegacy };

// The 496-byte payload of a vault, from a seed.
std::string VaultPayload(unsigned seed);

// The 512-byte vault holding payload under the key of kind.
std::string SealVault(const MachineIdentity& id, VaultKey kind, const std::string& payload);

// The payload of a vault that opens with the key of kind.
std::optional<std::string> OpenVault(const MachineIdentity& id, VaultKey kind,
                                     const std::string& vault);

// Unkeyed BLAKE2b digest of bytes, length bytes long.
std::string Blake2b(const std::string& bytes, size_t length);

// The machine digests as the tests derive them.
std::string SerialDigest(const MachineIdentity& id, size_t length);
std::string MacDigest(const MachineIdentity& id, size_t length);
std::string ProcessorDigest(size_t length);
std::string CpuinfoDigest(const MachineIdentity& id, size_t length);

}  // namespace sandbox
