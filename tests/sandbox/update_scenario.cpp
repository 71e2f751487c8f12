/*
 * Builds the appliance for an update run and reads its state back. The constructor lays out the
 * boot, factory, system and data devices, writes the current version and model, and fills the
 * archive folder with the new boot files, one package, the compressed system image, VERSION and a
 * manifest. The setters rewrite those files. Every change made through WriteArchiveFile or
 * RemoveArchiveFile rebuilds the manifest from the folder's current top-level regular files. The
 * readers mount a partition only for the duration of one callback. The verify helpers copy files
 * into a scratch tree and judge them by the updater's exit status.
 */
#include "tests/sandbox/update_scenario.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "tests/sandbox/host_files.h"
#include "tests/sandbox/host_process.h"
#include "tests/sandbox/manifest.h"

namespace sandbox {
namespace {

// The archive folder inside the appliance; ArchivePath and the manifest listing are both built on
// it.
constexpr char kArchive[] = "/volume1/upd@te";

// One shell-style assignment line, e.g. Quoted("buildnumber", "42218") gives buildnumber="42218"
// and a newline.
std::string Quoted(const std::string& key, const std::string& value) {
    return key + "=\"" + value + "\"\n";
}

// The system image, xz-compressed as the archive ships it. Its bytes follow
// from its kind and size alone, so each is compressed once per process (made
// in scratch, off the volume, which may be too small for both forms).
const std::string& CompressedImage(ImageKind image, size_t size, const std::string& scratch) {
    // The cache lives for the whole process, so later scenarios with the same kind and size reuse
    // the bytes; map nodes never move, so the returned reference stays valid. An empty entry means
    // the image is not made yet; operator[] inserts it.
    static std::map<std::pair<ImageKind, size_t>, std::string> made;
    std::string& bytes = made[{image, size}];
    if (bytes.empty()) {
        const std::string raw = scratch + "/hda1.raw";
        // xz replaces raw with raw.xz (-f overwrites a leftover), so only the .xz needs removing
        // afterwards. Noise gets the fastest level on one thread, since it barely compresses
        // anyway.
        if (image == ImageKind::kNoise) {
            WriteHostFile(raw, NoiseBytes(size, 8));
            RunHostProgramOrThrow({"xz", "-z", "-0", "-T1", "-f", raw});
        } else {
            WriteHostFile(raw, SystemLikeBytes(size, 8));
            RunHostProgramOrThrow({"xz", "-z", "-1", "-T2", "-f", raw});
        }
        bytes = ReadHostFile(raw + ".xz");
        std::filesystem::remove(raw + ".xz");
    }
    return bytes;
}

}  // namespace

// A 32-bit linear congruential generator; each byte is bits 16 to 23 of the new state. The same
// size and seed always give the same bytes, which the image cache relies on. The seed is taken by
// value, so the caller's seed is left unchanged.
std::string NoiseBytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    return bytes;
}

std::string SystemLikeBytes(size_t size, unsigned seed) {
    static constexpr char kRun[] = "usr/lib/x86_64/";
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        // About one byte in five (when bits 20 and up of the state are divisible by 5) is noise;
        // the rest cycle through the 15-character run by position, e.g. i = 17 takes kRun[2], 'r'.
        bytes[i] = (seed >> 20) % 5 == 0 ? static_cast<char>(seed >> 16) : kRun[i % 15];
    }
    return bytes;
}

void WriteSystemVersion(Appliance& box, const SystemVersionSpec& system) {
    std::string version = Quoted("majorversion", std::to_string(system.major)) +
                          Quoted("minorversion", std::to_string(system.minor)) +
                          Quoted("buildphase", std::to_string(system.phase)) +
                          Quoted("buildnumber", std::to_string(system.build));
    if (!system.product.empty()) version += Quoted("productversion", system.product);
    box.WriteFile("/etc.defaults/VERSION", version);
    // Existing unique= and os_name= lines are dropped by prefix and the new ones are put first, so
    // repeated calls never duplicate those keys; all other lines are kept in order.
    std::string conf = box.ReadFile("/etc.defaults/velkinfo.conf");
    std::stringstream lines(conf);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("unique=", 0) != 0 && line.rfind("os_name=", 0) != 0) kept += line + "\n";
    }
    std::string named = system.os_name.empty() ? "" : Quoted("os_name", system.os_name);
    box.WriteFile("/etc.defaults/velkinfo.conf", Quoted("unique", system.unique) + named + kept);
}

std::string ArchiveVersionText(const ArchiveVersionSpec& archive, long long extract_kb) {
    return Quoted("unique", archive.unique) +
           Quoted("majorversion", std::to_string(archive.major)) +
           Quoted("minorversion", std::to_string(archive.minor)) +
           Quoted("productversion", archive.product) +
           Quoted("buildphase", std::to_string(archive.phase)) +
           Quoted("buildnumber", std::to_string(archive.build)) +
           Quoted("extractsize", std::to_string(extract_kb)) +
           Quoted("packageextractsize", std::to_string(archive.package_kb)) +
           Quoted("indexdbextractsize", std::to_string(archive.indexdb_kb)) +
           Quoted("velkhdpackimgextractsize", std::to_string(archive.hdpack_kb));
}

UpdateScenario::UpdateScenario(int volume_mib, int image_kb, ImageKind image, BootMedia boot_media)
    : image_kb_(image_kb) {
    // Small sets are noise behind a readable first line, with distinct seeds; the new kernel is
    // 200000 bytes against the old one's 50000, so old and new never compare equal.
    const bool bootable = boot_media == BootMedia::kBootable;
    if (bootable) {
        old_set_ = OldBootSet();
        new_set_ = NewBootSet();
        grub_conf_ = ApplianceGrubConf();
    } else {
        old_set_ = {"old kernel\n" + NoiseBytes(50000, 1), "old ramdisk\n" + NoiseBytes(30000, 2)};
        new_set_ = {"new kernel\n" + NoiseBytes(200000, 3),
                    "new ramdisk\n" + NoiseBytes(100000, 5)};
        grub_conf_ = "root (hd0,0)\nkernel /zImage unit=1\n";
    }
    box_.AddDevice("/dev/velkboot1", FsKind::kExt2, bootable ? kBootableFactoryMib : 16);
    box_.AddDevice("/dev/velkboot2", FsKind::kExt2, bootable ? kBootablePartitionMib : 16);
    // The system partition holds the unpacked image with room to spare.
    box_.AddDevice("/dev/md0", FsKind::kExt4, std::max(64, image_kb / 1024 + 32));
    box_.AddDevice("/dev/vol1", FsKind::kExt4, volume_mib);
    box_.MountDevice("/dev/vol1", "/volume1");

    // Version before model: SetModel keeps only the unique line written here.
    SetSystemVersion({});
    SetModel({});

    // The boot partition starts with the old set and a manifest of exactly those three files.
    box_.WithDeviceFiles("/dev/velkboot2", [&](const std::string& root) {
        WriteHostFile(root + "/zImage", old_set_.kernel);
        WriteHostFile(root + "/rd.gz", old_set_.ramdisk);
        WriteHostFile(root + "/grub_cksum.velk", "old grub checksums\n");
        WriteManifest(root, {"zImage", "rd.gz", "grub_cksum.velk"});
    });
    box_.WithDeviceFiles("/dev/velkboot1", [&](const std::string& root) {
        std::filesystem::create_directories(root + "/boot/grub");
        if (bootable) WriteBootableFactoryFiles(root);
        WriteHostFile(root + "/boot/grub/grub.conf", grub_conf_);
        WriteHostFile(root + "/boot/grub/stage2", "GRUB stage2 version 5\n");
        WriteManifest(root + "/boot/grub", {"stage2"});
        WriteHostFile(root + "/GRUB_VER", Quoted("GRUB_VERSION", "5"));
    });

    box_.MakeDir(std::string(kArchive) + "/packages");
    packages_["Example.spk"] = NoiseBytes(4000, 4);
    box_.WriteFile(ArchivePath("packages/Example.spk"), packages_["Example.spk"]);
    box_.WriteFile(ArchivePath("updater"), "", 0755);  // the program is bound here when it runs
    box_.WriteFile(ArchivePath("zImage"), new_set_.kernel);
    box_.WriteFile(ArchivePath("rd.gz"), new_set_.ramdisk);
    box_.WriteFile(ArchivePath("grub_cksum.velk"), "new grub checksums\n");
    box_.WriteFile(ArchivePath("stage2"), "GRUB stage2 version 5\n");
    box_.WriteFile(ArchivePath("GRUB_VER"), Quoted("GRUB_VERSION", "5"));
    box_.WriteFile(ArchivePath("indexdb.txz"), NoiseBytes(3000, 6));
    box_.WriteFile(ArchivePath("velkhdpack_img.txz"), NoiseBytes(2000, 7));

    // The size is widened to size_t before multiplying, so large image_kb values cannot overflow
    // int. The scratch is the appliance's /tmp, not the volume.
    WriteHostFile(
        box_.HostPath(ArchivePath("hda1.tgz")),
        CompressedImage(image, static_cast<size_t>(image_kb) * 1024, box_.HostPath("/tmp")));
    // Last, so that the manifest it rewrites covers every top-level archive file written above.
    SetArchiveVersion({});
}

void UpdateScenario::AddStagingVolume(const std::string& folder, int size_mib) {
    box_.AddDevice("/dev/vol2", FsKind::kExt4, size_mib);
    // Later runs and staging checks read staging_volume_, so this must be called before them.
    box_.MountDevice("/dev/vol2", folder);
    staging_volume_ = folder;
}

// Packages sit in the packages subfolder, which the manifest does not list (it covers only
// top-level regular files), so no manifest rewrite is needed.
void UpdateScenario::AddArchivePackage(const std::string& name, const std::string& content) {
    packages_[name] = content;
    box_.WriteFile(ArchivePath("packages/" + name), content);
}

void UpdateScenario::SetSystemVersion(const SystemVersionSpec& system) {
    WriteSystemVersion(box_, system);
}

void UpdateScenario::SetModel(const ModelSpec& model) {
    // Only the last unique= line survives; everything else in velkinfo.conf, including an os_name
    // written by SetSystemVersion, is replaced by the four model keys.
    std::string unique;
    std::stringstream lines(box_.ReadFile("/etc.defaults/velkinfo.conf"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("unique=", 0) == 0) unique = line + "\n";
    }
    auto yes_no = [](bool on) { return std::string(on ? "yes" : "no"); };
    box_.WriteFile("/etc.defaults/velkinfo.conf",
                   unique + Quoted("supportraid", yes_no(model.raid)) +
                       Quoted("support_emmc_boot", yes_no(model.emmc)) +
                       Quoted("support_dual_head", yes_no(model.dual_head)) +
                       Quoted("usbstation", yes_no(model.usbstation)));
    box_.WriteFile("/proc/sys/kernel/velk_hw_version", model.hw_version);
}

void UpdateScenario::SetArchiveVersion(const ArchiveVersionSpec& archive) {
    archive_version_ = archive;
    // -1 stands for the image's real size, e.g. 1024 for the default scenario.
    long long extract = archive.extract_kb >= 0 ? archive.extract_kb : image_kb_;
    WriteArchiveFile("VERSION", ArchiveVersionText(archive, extract));
}

std::string UpdateScenario::ArchivePath(const std::string& name) const {
    return std::string(kArchive) + "/" + name;
}

void UpdateScenario::WriteArchiveFile(const std::string& name, const std::string& content,
                                      mode_t mode) {
    box_.WriteFile(ArchivePath(name), content, mode);
    RewriteArchiveManifest();
}

void UpdateScenario::RemoveArchiveFile(const std::string& name) {
    box_.Remove(ArchivePath(name));
    RewriteArchiveManifest();
}

void UpdateScenario::RewriteArchiveManifest() {
    const std::string folder = box_.HostPath(kArchive);
    std::string manifest;
    for (const std::string& name : box_.ListDir(kArchive)) {
        struct stat st;
        // Skips the manifest itself, anything lstat cannot read, and anything that is not a
        // regular file, such as the packages folder or symlinks.
        if (name == "checksum.velk" || lstat((folder + "/" + name).c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode)) {
            continue;
        }
        // The program itself is bound into the archive when it runs: its line
        // is made from the built binary.
        static const std::string updater_line = [&] {
            // The archive's updater is an empty placeholder, so its line is taken from the built
            // binary's folder. It is computed once per process and reused for every manifest.
            std::string binary = UpdaterBinaryPath();
            return ManifestLine(binary.substr(0, binary.rfind('/')), "updater");
        }();
        manifest += (name == "updater" ? updater_line : ManifestLine(folder, name)) + "\n";
    }
    box_.WriteFile(ArchivePath("checksum.velk"), manifest);
}

std::string UpdateScenario::PartitionFile(const char* device, const std::string& name) {
    std::string text;
    box_.WithDeviceFiles(
        device, [&](const std::string& root) { text = ReadHostFile(root + "/" + name); }, true);
    return text;
}

std::string UpdateScenario::BootFile(const std::string& name) {
    return PartitionFile("/dev/velkboot2", name);
}

std::string UpdateScenario::FactoryFile(const std::string& name) {
    return PartitionFile("/dev/velkboot1", name);
}

std::vector<std::string> UpdateScenario::BootFiles() {
    std::vector<std::string> names;
    box_.WithDeviceFiles(
        "/dev/velkboot2",
        [&](const std::string& root) {
            for (const auto& entry : std::filesystem::directory_iterator(root)) {
                std::string name = entry.path().filename();
                // lost+found is made by the ext file system, not by the scenario or the update, so
                // it is left out of the listing.
                if (name != "lost+found") names.push_back(name);
            }
        },
        true);
    // Sorted so that tests can compare against a fixed list regardless of directory order.
    std::sort(names.begin(), names.end());
    return names;
}

bool UpdateScenario::VerifiesWithUpdater(const std::function<void(const std::string&)>& copy_into) {
    // In /tmp, which is not short of room as the volume may be.
    constexpr char kCheckRoot[] = "/tmp/check";
    const std::string target = box_.HostPath(std::string(kCheckRoot) + "/.velk/patch");
    // Cleared both before and after, so each check sees only the files copy_into puts there.
    std::filesystem::remove_all(box_.HostPath(kCheckRoot));
    std::filesystem::create_directories(target);
    copy_into(target);
    // The updater gets the root; the files sit under .velk/patch inside it. Exit status 0 is taken
    // to mean the files verify.
    bool verifies = box_.Run({"-a", kCheckRoot}).exit_status == 0;
    std::filesystem::remove_all(box_.HostPath(kCheckRoot));
    return verifies;
}

bool UpdateScenario::DeviceFolderVerifies(const std::string& device, const std::string& folder) {
    return VerifiesWithUpdater([&](const std::string& target) {
        box_.WithDeviceFiles(
            device,
            [&](const std::string& root) {
                for (const auto& entry : std::filesystem::directory_iterator(root + folder)) {
                    // Only top-level regular files are copied; subfolders and lost+found are left
                    // out.
                    if (entry.is_regular_file()) {
                        std::filesystem::copy(entry.path(),
                                              target + "/" + entry.path().filename().string());
                    }
                }
            },
            true);
    });
}

bool UpdateScenario::BootPartitionVerifies() {
    return DeviceFolderVerifies("/dev/velkboot2", "");
}

bool UpdateScenario::RecoveryCopyVerifies() {
    return DeviceFolderVerifies("/dev/md0", "/.velk/patch");
}

RunResult UpdateScenario::Run(const std::vector<std::string>& args, const RunOptions& options) {
    return box_.Run(args, options);
}

}  // namespace sandbox
