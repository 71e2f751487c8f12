#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/sandbox/appliance.h"
#include "tests/sandbox/binary_under_test.h"
#include "tests/sandbox/boot_kit.h"

namespace sandbox {

struct SystemVersionSpec {
    int major = 7, minor = 1, phase = 2, build = 42218;
    std::string product = "7.1";  // "" leaves the key out
    std::string unique = "kos_x86_64_ks400";
    std::string os_name = "";  // "" leaves the key out
};

struct ModelSpec {
    bool raid = true;
    bool emmc = false;
    bool dual_head = false;
    bool usbstation = false;
    std::string hw_version = "KX-400";
};

struct ArchiveVersionSpec {
    int major = 7, minor = 2, phase = 1, build = 42962;
    std::string product = "7.2";
    std::string unique = "kos_x86_64_ks400";
    long long extract_kb = -1;  // -1: the real size of the unpacked image
    long long package_kb = 1024, indexdb_kb = 512, hdpack_kb = 64;
};

// The running system's version: /etc.defaults/VERSION, and unique and os_name
// in /etc.defaults/velkinfo.conf (its other lines kept).
void WriteSystemVersion(Appliance& box, const SystemVersionSpec& system);

// The text of an archive's VERSION.
std::string ArchiveVersionText(const ArchiveVersionSpec& archive, long long extract_kb);

// The appliance of an update-run test: a RAID model one build behind the
// archive unpacked in /volume1/upd@te, with its boot partition (/dev/velkboot2)
// and factory partition (/dev/velkboot1) holding the current boot files, a
// system partition at /dev/md0 and a real ext4 file system at /volume1.
// What the archive's system image holds: noise (fast to make, decompresses at
// copying speed) or bytes that compress like a real system (xz takes its time).
enum class ImageKind { kNoise, kSystemLike };
// The boot files of the partitions and the archive: small stand-ins, or the
// boot kit's kernels, ramdisks and loader files, with which the appliance boots
// (boot_check.h) the old set before the update and the new one after it.
enum class BootMedia { kSmall, kBootable };

class UpdateScenario {
  public:
    explicit UpdateScenario(int volume_mib = 64, int image_kb = 1024,
                            ImageKind image = ImageKind::kNoise,
                            BootMedia boot_media = BootMedia::kSmall);
    explicit UpdateScenario(BootMedia boot_media)
        : UpdateScenario(64, 1024, ImageKind::kNoise, boot_media) {}
    UpdateScenario(const UpdateScenario&) = delete;
    UpdateScenario& operator=(const UpdateScenario&) = delete;

    Appliance& box() { return box_; }

    void SetSystemVersion(const SystemVersionSpec& system);
    void SetModel(const ModelSpec& model);
    void SetArchiveVersion(const ArchiveVersionSpec& archive);

    // Archive files; every change rewrites the archive's manifest, which lists
    // every regular file of the archive but itself.
    void WriteArchiveFile(const std::string& name, const std::string& content, mode_t mode = 0644);
    void RemoveArchiveFile(const std::string& name);
    void RewriteArchiveManifest();
    std::string ArchivePath(const std::string& name) const;  // path inside the appliance

    // Files of the partitions as they are between runs ("" when missing).
    std::string BootFile(const std::string& name);
    std::vector<std::string> BootFiles();
    std::string FactoryFile(const std::string& name);

    // Whether "updater -a" verifies the files that copy_into puts into the
    // folder it is given (a host path): a folder against its own manifest.
    bool VerifiesWithUpdater(const std::function<void(const std::string&)>& copy_into);
    // Whether the boot partition verifies against its own manifest.
    bool BootPartitionVerifies();
    // Whether the recovery copy on the root partition verifies against its own
    // manifest.
    bool RecoveryCopyVerifies();

    // The boot files on the boot partition before the update, and the
    // archive's new ones, as installed.
    const std::string& OldKernel() const { return old_set_.kernel; }
    const std::string& OldRamdisk() const { return old_set_.ramdisk; }
    const std::string& NewKernel() const { return new_set_.kernel; }
    const std::string& NewRamdisk() const { return new_set_.ramdisk; }
    // The factory partition's boot/grub/grub.conf before the update.
    const std::string& GrubConf() const { return grub_conf_; }

    // A second volume on a disk of its own, mounted at folder, for runs that
    // stage there ("-v folder"): the archive stays on /volume1, so that its
    // moves cross file systems. Checks of the staging look there from now on.
    void AddStagingVolume(const std::string& folder, int size_mib);

    // The add-on packages of the archive (in its folder packages): name and bytes.
    void AddArchivePackage(const std::string& name, const std::string& content);
    const std::map<std::string, std::string>& ArchivePackages() const { return packages_; }
    // Where the staging goes: /volume1, or the volume added above.
    const std::string& StagingVolume() const { return staging_volume_; }

    RunResult Run(const std::vector<std::string>& args = {}, const RunOptions& options = {});

  private:
    std::string PartitionFile(const char* device, const std::string& name);
    // Whether the regular files of folder on device verify with "updater -a".
    bool DeviceFolderVerifies(const std::string& device, const std::string& folder);

    Appliance box_;
    BootSet old_set_, new_set_;
    std::string grub_conf_;
    ArchiveVersionSpec archive_version_;
    long long image_kb_;
    std::string staging_volume_ = "/volume1";
    std::map<std::string, std::string> packages_;
};

// Bytes that do not compress, from a seed.
std::string NoiseBytes(size_t size, unsigned seed);

// Bytes that compress like a system image: path-like runs with some noise.
std::string SystemLikeBytes(size_t size, unsigned seed);

}  // namespace sandbox
