#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/sandbox/appliance.h"
#include "tests/sandbox/vault_fixture.h"

namespace sandbox {

// The appliance of a vault re-keying (-k pre): a boot partition that holds the
// vault, a build whose hook table re-keys, the machine identity in the kernel
// files and /proc/cpuinfo, and the packages' copies of the PKI library.
class VaultAppliance {
  public:
    // bootable: the boot partition holds a set that boots, beside a factory
    // partition (tests/sandbox/boot_check.h).
    explicit VaultAppliance(bool bootable = false);

    // What the machine shows the program: kernel files and /proc/cpuinfo.
    void SetIdentity(const MachineIdentity& shown);

    void WriteVault(const std::string& bytes);
    std::string VaultBytes();
    mode_t VaultMode();
    std::vector<std::string> PartitionFiles();
    int LibraryCopies();  // how many of the packages' copies are there
    // Which key opens the vault now, when it holds payload.
    std::optional<VaultKey> OpeningKey(const std::string& payload);

    RunResult RunPreHook(const RunOptions& options = {}) { return box.Run({"-k", "pre"}, options); }

    Appliance box;
    MachineIdentity id;
};

inline constexpr char kVaultDevice[] = "/dev/velkboot2";
inline constexpr int kPkiLibraryCopyCount = 8;

}  // namespace sandbox
