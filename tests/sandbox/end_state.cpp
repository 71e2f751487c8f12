/*
 * Checks the disks an update scenario leaves behind and returns each broken rule as a line of
 * text, so a test can expect an empty list after a kill, a power cut or an error.
 * GiveArchiveNewGrub puts the version 6 loader and GRUB_VER texts into the archive, and
 * GrubSetProblems and GrubUpdatedProblems compare the factory partition with them byte for byte.
 * BootSetProblems tells the old set from the new one by the kernel alone. ArchiveKeptProblems
 * accepts each archive item either in the archive or staged on the volume, and UpdatedProblems
 * adds the staging rules of a finished run to those checks.
 */
#include "tests/sandbox/end_state.h"

#include <filesystem>

namespace sandbox {

// A loader cut short anywhere in its long body no longer equals this text, so GrubSetProblems
// reports it as cut along with its size.
const std::string kNewStage2 = "GRUB stage2 version 6\n" + NoiseBytes(120000, 9);
const std::string kGrubVersion6 = "GRUB_VERSION=\"6\"\n";

namespace {

// Besides the new texts, these are the only loader and GRUB_VER contents that GrubSetProblems
// accepts.
const std::string kOldStage2 = "GRUB stage2 version 5\n";
const std::string kGrubVersion5 = "GRUB_VERSION=\"5\"\n";

// Staged name on the volume of each add-on item of the archive, by a file it holds.
constexpr std::pair<const char*, const char*> kAddOns[] = {
    {"packages/Example.spk", "VelkUpgradePackages/Example.spk"},
    {"indexdb.txz", "VelkUpgradeIndexdb.txz"},
    {"velkhdpack_img.txz", "VelkUpgradeVelkhdpackImg.txz"},
};

}  // namespace

// These are the same texts that GrubUpdatedProblems later requires on the factory partition.
void GiveArchiveNewGrub(UpdateScenario& scenario) {
    scenario.WriteArchiveFile("stage2", kNewStage2);
    scenario.WriteArchiveFile("GRUB_VER", kGrubVersion6);
}

std::vector<std::string> BootSetProblems(UpdateScenario& scenario, ExpectedSet which) {
    std::vector<std::string> problems;
    const std::string kernel = scenario.BootFile("zImage");
    // Any kernel that is not exactly the new one is judged as the old set below, so a cut kernel
    // also has its ramdisk and checksums checked against the old ones.
    const bool is_new = kernel == scenario.NewKernel();
    if (!is_new && kernel != scenario.OldKernel()) problems.push_back("zImage is cut");
    const std::string ramdisk = scenario.BootFile("rd.gz");
    const std::string sums = scenario.BootFile("grub_cksum.velk");
    if (is_new) {
        if (ramdisk != scenario.NewRamdisk())
            problems.push_back("new kernel, but not the new ramdisk");
        if (sums != "new grub checksums\n") problems.push_back("new kernel, old grub_cksum.velk");
    } else {
        if (ramdisk != scenario.OldRamdisk()) problems.push_back("old kernel, not the old ramdisk");
        if (sums != "old grub checksums\n") problems.push_back("old kernel, new grub_cksum.velk");
    }
    // This is checked for every value of which, after the agreement checks above.
    if (!scenario.BootPartitionVerifies()) problems.push_back("the boot set does not verify");
    // With kEither, neither of these two lines can add a problem.
    if (which == ExpectedSet::kOld && is_new) problems.push_back("the new boot set is installed");
    if (which == ExpectedSet::kNew && !is_new) problems.push_back("the old boot set is installed");
    return problems;
}

std::vector<std::string> GrubSetProblems(UpdateScenario& scenario) {
    std::vector<std::string> problems;
    const std::string stage2 = scenario.FactoryFile("boot/grub/stage2");
    if (stage2 != kOldStage2 && stage2 != kNewStage2) {
        problems.push_back("stage2 is cut: " + std::to_string(stage2.size()) + " bytes");
    }
    // The configuration may also be the expected one with its first "unit=1" turned into "unit=0":
    // for example, "... unit=1 ..." is accepted as "... unit=0 ...".
    const std::string conf = scenario.FactoryFile("boot/grub/grub.conf");
    std::string installed = scenario.GrubConf();
    installed.replace(installed.find("unit=1"), 6, "unit=0");
    if (conf != scenario.GrubConf() && conf != installed) {
        problems.push_back("grub.conf is neither old nor new: " + conf);
    }
    const std::string version = scenario.FactoryFile("GRUB_VER");
    if (version != kGrubVersion5 && version != kGrubVersion6) {
        problems.push_back("GRUB_VER is neither old nor new: " + version);
    }
    // A version 5 file beside the new loader passes, but a version 6 file beside an old or cut
    // loader does not.
    if (version == kGrubVersion6 && stage2 != kNewStage2) {
        problems.push_back("GRUB_VER vouches for a loader that is not there");
    }
    // The updater verifies a folder that the callback fills with stage2 and checksum.velk, copied
    // out of boot/grub on /dev/velkboot1.
    const bool verifies = scenario.VerifiesWithUpdater([&](const std::string& target) {
        scenario.box().WithDeviceFiles(
            "/dev/velkboot1",
            [&](const std::string& root) {
                for (const char* name : {"stage2", "checksum.velk"}) {
                    std::filesystem::copy(root + "/boot/grub/" + name, target + "/" + name);
                }
            },
            true);
    });
    if (!verifies) problems.push_back("the GRUB folder does not verify");
    return problems;
}

// Whether the folder holds every add-on package of the archive, byte for byte.
bool PackagesWholeIn(UpdateScenario& scenario, const std::string& folder) {
    // Returns false at the first package that is missing or differs, and true when the archive has
    // no packages.
    Appliance& box = scenario.box();
    for (const auto& [name, content] : scenario.ArchivePackages()) {
        const std::string path = folder + "/" + name;
        if (!box.Exists(path) || box.ReadFile(path) != content) return false;
    }
    return true;
}

std::vector<std::string> ArchiveKeptProblems(UpdateScenario& scenario) {
    std::vector<std::string> problems;
    Appliance& box = scenario.box();
    const std::string volume = scenario.StagingVolume();
    // Each staged name is checked on its own, so when both are staged, both must match the
    // manifest.
    for (const char* image : {"VelkUpgrade.tar", "VelkUpgrade.tar.gz"}) {
        const std::string path = volume + "/" + image;
        if (!box.Exists(path)) continue;
        // The manifest line must name the image with a space on each side, so " VelkUpgrade.tar "
        // does not match a line that names VelkUpgrade.tar.gz.
        if (box.ReadFile(volume + "/checksum.velk").find(std::string(" ") + image + " ") ==
            std::string::npos) {
            problems.push_back(std::string(image) + " is staged without its manifest");
            continue;
        }
        // The image and the manifest are verified as copies, in a folder of their own.
        const bool matches = scenario.VerifiesWithUpdater([&](const std::string& target) {
            std::filesystem::copy(box.HostPath(path), target + "/" + image);
            std::filesystem::copy(box.HostPath(volume + "/checksum.velk"),
                                  target + "/checksum.velk");
        });
        if (!matches) problems.push_back(std::string(image) + " does not match its manifest");
    }
    // A staged VelkUpgrade.tar alone does not count as keeping the system image; only hda1.tgz in
    // the archive or the staged .tar.gz does.
    if (!box.Exists(scenario.ArchivePath("hda1.tgz")) &&
        !box.Exists(volume + "/VelkUpgrade.tar.gz")) {
        problems.push_back("the system image is lost");
    }
    for (const auto& [archived, staged] : kAddOns) {
        if (!box.Exists(scenario.ArchivePath(archived)) && !box.Exists(volume + "/" + staged)) {
            problems.push_back(std::string(archived) + " is lost");
        }
    }
    // The packages pass when they are whole in either place, even if they are cut in the other.
    if (!PackagesWholeIn(scenario, scenario.ArchivePath("packages")) &&
        !PackagesWholeIn(scenario, volume + "/VelkUpgradePackages")) {
        problems.push_back("the add-on packages are whole neither in the archive nor staged");
    }
    return problems;
}

// Only the factory partition is checked; the boot set is left to BootSetProblems.
std::vector<std::string> GrubUpdatedProblems(UpdateScenario& scenario) {
    std::vector<std::string> problems;
    if (scenario.FactoryFile("boot/grub/stage2") != kNewStage2) {
        problems.push_back("the new loader is not installed");
    }
    if (scenario.FactoryFile("GRUB_VER") != kGrubVersion6)
        problems.push_back("GRUB_VER is not new");
    return problems;
}

std::vector<std::string> UpdatedProblems(UpdateScenario& scenario, bool strict) {
    std::vector<std::string> problems = GrubUpdatedProblems(scenario);
    for (const std::string& problem : BootSetProblems(scenario, ExpectedSet::kNew)) {
        problems.push_back(problem);
    }
    // On the boot partition, ".part" anywhere in a name counts, whereas on the volume below only a
    // name ending in it counts.
    for (const std::string& name : scenario.BootFiles()) {
        if (name.find(".part") != std::string::npos)
            problems.push_back("left on the boot partition: " + name);
    }
    Appliance& box = scenario.box();
    const std::string volume = scenario.StagingVolume();
    const bool tar = box.Exists(volume + "/VelkUpgrade.tar");
    const bool gz = box.Exists(volume + "/VelkUpgrade.tar.gz");
    // Having both names staged, or neither, is wrong: exactly one is expected.
    if (tar == gz) problems.push_back(tar ? "both image names are staged" : "no image is staged");
    for (const std::string& problem : ArchiveKeptProblems(scenario)) problems.push_back(problem);
    for (const auto& [archived, staged] : kAddOns) {
        // When not strict, an add-on item still in the archive counts as kept; when strict, every
        // item must be staged.
        const bool stayed = !strict && box.Exists(scenario.ArchivePath(archived));
        if (!stayed && !box.Exists(volume + "/" + staged)) {
            problems.push_back(std::string(staged) + " is not staged");
        }
    }
    // A packages folder that is not staged at all is already reported by the loop above.
    if (box.Exists(volume + "/VelkUpgradePackages") &&
        !PackagesWholeIn(scenario, volume + "/VelkUpgradePackages")) {
        problems.push_back("the staged add-on packages are not whole");
    }
    for (const std::string& name : box.ListDir(volume)) {
        // The size test skips a name that is just ".part" and keeps compare within the string.
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) {
            problems.push_back("left on the volume: " + name);
        }
    }
    // The backup folder is checked only when strict.
    if (strict && box.Exists(volume + "/velkb@ckup")) problems.push_back("the backup folder stays");
    return problems;
}

// Each problem starts a new indented line of its own, so an empty list gives "".
std::string Report(const std::vector<std::string>& problems) {
    std::string text;
    for (const std::string& problem : problems) text += "\n  - " + problem;
    return text;
}

}  // namespace sandbox
