/*
 * Builds the appliance of a vault test and reads the vault partition back. The constructor makes
 * the vault device, writes a build number, shows a fixed machine identity through kernel files and
 * a read-only /proc/cpuinfo, and writes a placeholder file for every PKI library copy. Each reader
 * mounts the vault device only for one callback. OpeningKey decrypts with the fixture's identity
 * under each key kind.
 */
#include "tests/sandbox/vault_appliance.h"

#include <sys/stat.h>

#include "tests/sandbox/boot_kit.h"
#include "tests/sandbox/host_files.h"
#include "updater/hooks/vault_hook.h"

namespace sandbox {

VaultAppliance::VaultAppliance(bool bootable) {
    if (bootable) {
        AddBootableBootMedia(box);
    } else {
        // Without boot media the vault device is a bare 8 MiB ext2 partition.
        box.AddDevice(kVaultDevice, FsKind::kExt2, 8);
    }
    box.WriteFile("/etc.defaults/VERSION", "buildnumber=\"23722\"\n");
    id.cpuinfo = CpuinfoText(800);
    // Must come before the bind, which needs the host file that SetIdentity writes.
    SetIdentity(id);
    box.BindReadOnly(box.HostPath("/.sandbox/cpuinfo"), "/proc/cpuinfo");
    for (const char* package : kPkiLibraryPackages) {
        for (const char* copy : kPkiLibraryCopies) {
            // Every package gets every copy, so LibraryCopies starts at packages × copies.
            box.WriteFile(std::string(kPackagesFolder) + package + "/" + copy, "library");
        }
    }
}

void VaultAppliance::SetIdentity(const MachineIdentity& shown) {
    for (const auto& [name, content] : IdentityKernelFiles(shown)) {
        box.WriteFile("/proc/sys/kernel/" + name, content);
    }
    box.WriteFile("/.sandbox/cpuinfo", shown.cpuinfo);
}

void VaultAppliance::WriteVault(const std::string& bytes) {
    box.WithDeviceFiles(kVaultDevice, [&](const std::string& root) {
        WriteHostFile(root + "/Sone.9", bytes, 0400);
    });
}

std::string VaultAppliance::VaultBytes() {
    std::string bytes;
    box.WithDeviceFiles(kVaultDevice,
                        [&](const std::string& root) { bytes = ReadHostFile(root + "/Sone.9"); });
    return bytes;
}

mode_t VaultAppliance::VaultMode() {
    // Zero-initialised, so a missing vault reports mode 0.
    struct stat st {};
    box.WithDeviceFiles(kVaultDevice,
                        [&](const std::string& root) { stat((root + "/Sone.9").c_str(), &st); });
    // 07777 keeps the permission bits plus setuid, setgid and sticky, e.g. 0400 as WriteVault
    // leaves it.
    return st.st_mode & 07777;
}

std::vector<std::string> VaultAppliance::PartitionFiles() {
    std::vector<std::string> names;
    box.WithDeviceFiles(kVaultDevice, [&](const std::string& root) { names = ListHostDir(root); });
    return names;
}

int VaultAppliance::LibraryCopies() {
    int present = 0;
    for (const char* package : kPkiLibraryPackages) {
        for (const char* copy : kPkiLibraryCopies) {
            present += box.Exists(std::string(kPackagesFolder) + package + "/" + copy);
        }
    }
    return present;
}

std::optional<VaultKey> VaultAppliance::OpeningKey(const std::string& payload) {
    const std::string vault = VaultBytes();
    // The legacy key is tried first; a failed open yields nullopt, which never equals payload.
    for (VaultKey kind : {VaultKey::kLegacy, VaultKey::kCurrent}) {
        if (OpenVault(id, kind, vault) == payload) return kind;
    }
    return std::nullopt;
}

}  // namespace sandbox
