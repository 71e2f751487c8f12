// A power cut at any moment of an update: the disks as the cut leaves them
// (every write not yet flushed lost), repaired with e2fsck -fy, hold a boot
// partition with its whole old or whole new set, a factory partition whose GRUB
// files are each whole and agree with each other, a staged image only beside a
// manifest that matches it, and everything the run reported as done; they boot
// the set the boot partition holds; the same update, run again on them,
// completes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/sandbox/boot_check.h"
#include "tests/sandbox/host_files.h"
#include "tests/sandbox/interruption.h"
#include "tests/sandbox/power_cut.h"
#include "tests/sandbox/update_scenario.h"

namespace {

using sandbox::CutPoint;
using sandbox::CutResult;
using sandbox::UpdateScenario;

const std::string kOldStage2 = "GRUB stage2 version 5\n";
const std::string kNewStage2 = "GRUB stage2 version 6\n" + sandbox::NoiseBytes(120000, 9);
constexpr char kGrubVersion6[] = "GRUB_VERSION=\"6\"\n";

// What the cut-off disks must show besides the invariants every cut keeps.
enum class Expect { kNothingMore, kBootOld, kBootNew, kStagedAndReported };

struct PowerCutCase {
    const char* name;
    std::vector<std::string> args;
    Expect expect;
    void (*prepare)(UpdateScenario&);
    CutPoint point = {sandbox::kAtPausingTool, {}};
};

void Pause(UpdateScenario& s, const char* tool, const std::string& condition,
           const std::string& before = "") {
    sandbox::InstallPausingTool(s.box(), tool, condition, before);
}

// The cut comes after the kernel wrote back what the paused copy had written
// ("$3", or the file of that name in the folder "$3"): a cut may always come
// that late.
const std::string kFlushTarget = "t=\"$3\"; [ -d \"$t\" ] && t=\"$t/${2##*/}\"; sync \"$t\"";
const std::string kCopyAndFlush = "/usr/libexec/real-cp \"$@\"; " + kFlushTarget;
std::string CopyPartAndFlush(int bytes) {
    return "t=\"$3\"; [ -d \"$t\" ] && t=\"$t/${2##*/}\"; head -c " + std::to_string(bytes) +
           " \"$2\" > \"$t\"; sync \"$t\"";
}

// The move is chosen when the volume cannot keep 10 MB beyond what the archive unpacks.
void ChooseTheMove(UpdateScenario& s) {
    s.SetArchiveVersion({.package_kb = 60000});
}

// Copies of the staging step fail in the first run (so that it rolls back),
// not in the run after the cut.
void FailTheFirstStaging(UpdateScenario& s) {
    sandbox::KeepRealTool(s.box(), "xz");
    s.box().InstallTool("/usr/bin/xz",
                        "[ -e /.sandbox/resume ] || exit 1\nexec /usr/libexec/real-xz \"$@\"");
}

const PowerCutCase kCases[] = {
    {"MidBackup",
     {},
     Expect::kBootOld,
     [](UpdateScenario& s) {
         Pause(s, "cp", "[ \"$2\" = /tmp/bootmnt/rd.gz ] && [ \"$3\" = /volume1/velkb@ckup ]",
               "head -c 1000 \"$2\" > \"$3/rd.gz\"; sync \"$3/rd.gz\"");
     }},
    {"MidInstallOfTheFirstBootFile",
     {},
     Expect::kBootOld,
     [](UpdateScenario& s) {
         Pause(s, "cp", "[ \"$2\" = zImage ] && [ \"${3#/tmp/bootmnt/}\" != \"$3\" ]",
               CopyPartAndFlush(100000));
     }},
    {"MidInstallOfALaterBootFile",
     {},
     Expect::kBootOld,
     [](UpdateScenario& s) {
         Pause(s, "cp", "[ \"$2\" = rd.gz ] && [ \"${3#/tmp/bootmnt/}\" != \"$3\" ]",
               CopyPartAndFlush(50000));
     }},
    {"AfterTheInstallBeforeTheVerification",
     {},
     Expect::kBootNew,
     [](UpdateScenario&) {},
     {"grep -q '^P:60:' /tmp/update.progress", {}}},
    {"MidCopyOfStage2",
     {},
     Expect::kBootNew,
     [](UpdateScenario& s) { Pause(s, "cp", "[ \"$2\" = stage2 ]", CopyPartAndFlush(30000)); }},
    {"RightAfterTheCopyOfStage2",
     {},
     Expect::kBootNew,
     [](UpdateScenario& s) { Pause(s, "cp", "[ \"$2\" = stage2 ]", kCopyAndFlush); }},
    {"RightAfterTheRewriteOfGrubConf",
     {},
     Expect::kBootNew,
     [](UpdateScenario& s) { Pause(s, "cp", "[ \"$2\" = /tmp/checksum.velk.boot1 ]"); }},
    {"RightAfterTheCopyOfTheGrubManifest",
     {},
     Expect::kBootNew,
     [](UpdateScenario& s) {
         Pause(s, "cp", "[ \"$2\" = /tmp/checksum.velk.boot1 ]", kCopyAndFlush);
     }},
    {"RightAfterTheCopyOfGrubVer",
     {},
     Expect::kBootNew,
     [](UpdateScenario& s) {
         Pause(s, "cp", "[ \"$2\" = GRUB_VER ] && [ \"${3#/tmp/bootmnt/GRUB_VER}\" != \"$3\" ]",
               kCopyAndFlush);
     }},
    {"FactoryRunRightAfterTheCopyOfGrubVer",
     {"-f", "/volume1/upd@te"},
     Expect::kBootOld,
     [](UpdateScenario& s) {
         Pause(s, "cp", "[ \"$2\" = GRUB_VER ] && [ \"${3#/tmp/bootmnt/GRUB_VER}\" != \"$3\" ]",
               kCopyAndFlush);
     }},
    {"MidRestoreInARollback",
     {"-x"},
     Expect::kNothingMore,
     [](UpdateScenario& s) {
         FailTheFirstStaging(s);
         Pause(s, "cp", "[ \"$2\" = /volume1/velkb@ckup/rd.gz ]", CopyPartAndFlush(10000));
     }},
    {"MidDecompression",
     {"-x"},
     Expect::kBootNew,
     [](UpdateScenario& s) {
         Pause(s, "xz", "[ \"$1\" = -cd ]",
               "/usr/libexec/real-xz -cd \"$2\" | head -c 300000; sync -f /volume1");
     }},
    {"BeforeTheManifestOfTheDecompressedImage",
     {"-x"},
     Expect::kBootNew,
     [](UpdateScenario& s) {
         Pause(s, "cksum", "case \"$3\" in VelkUpgrade.tar*) true;; *) false;; esac");
     }},
    {"AtTheRenameOfTheDecompressedImage",
     {"-x"},
     Expect::kBootNew,
     [](UpdateScenario&) {},
     {"",
      {"-P", "/volume1/VelkUpgrade.tar.part", "-e", "trace=rename,renameat,renameat2", "-e",
       "inject=rename,renameat,renameat2:signal=SIGKILL"}}},
    {"BeforeTheManifestOfTheMovedImage",
     {},
     Expect::kBootNew,
     [](UpdateScenario& s) {
         ChooseTheMove(s);
         Pause(s, "cksum", "case \"$3\" in VelkUpgrade.tar*|hda1.tgz) true;; *) false;; esac");
     }},
    {"RightAfterASuccessfulRun",
     {},
     Expect::kStagedAndReported,
     [](UpdateScenario& s) { ChooseTheMove(s); },
     {"", {}}},
};

void PrintTo(const PowerCutCase& c, std::ostream* out) {
    *out << c.name;
}

class PowerCut : public testing::TestWithParam<PowerCutCase> {
  protected:
    PowerCut() : scenario(sandbox::BootMedia::kBootable) {
        // An archive with a newer GRUB, so that every run installs it.
        scenario.WriteArchiveFile("stage2", kNewStage2);
        scenario.WriteArchiveFile("GRUB_VER", kGrubVersion6);
    }

    std::string Dump() { return scenario.box().Syslog().Dump(); }

    // The boot partition holds one whole set, and the set verifies; true when
    // it is the new one.
    bool ExpectOneBootSet(Expect expect) {
        const std::string kernel = scenario.BootFile("zImage");
        const bool is_new = kernel == scenario.NewKernel();
        EXPECT_TRUE(is_new || kernel == scenario.OldKernel()) << "zImage is cut";
        const std::string ramdisk = scenario.BootFile("rd.gz");
        const std::string grub_sums = scenario.BootFile("grub_cksum.velk");
        if (is_new) {
            EXPECT_TRUE(ramdisk == scenario.NewRamdisk()) << "new kernel, but not the new ramdisk";
            EXPECT_EQ(grub_sums, "new grub checksums\n");
        } else {
            EXPECT_TRUE(ramdisk == scenario.OldRamdisk()) << "old kernel, but not the old ramdisk";
            EXPECT_EQ(grub_sums, "old grub checksums\n");
        }
        EXPECT_TRUE(scenario.BootPartitionVerifies()) << "the boot set does not verify";
        if (expect == Expect::kBootOld) {
            EXPECT_FALSE(is_new);
        }
        if (expect == Expect::kBootNew || expect == Expect::kStagedAndReported) {
            EXPECT_TRUE(is_new);
        }
        return is_new;
    }

    // The loader, its configuration, its manifest and GRUB_VER agree.
    void ExpectOneGrubSet() {
        const std::string stage2 = scenario.FactoryFile("boot/grub/stage2");
        EXPECT_TRUE(stage2 == kOldStage2 || stage2 == kNewStage2)
            << "stage2 is cut: " << stage2.size() << " bytes";
        const std::string conf = scenario.FactoryFile("boot/grub/grub.conf");
        std::string installed = scenario.GrubConf();
        installed.replace(installed.find("unit=1"), 6, "unit=0");
        EXPECT_TRUE(conf == scenario.GrubConf() || conf == installed) << conf;
        const std::string version = scenario.FactoryFile("GRUB_VER");
        EXPECT_TRUE(version == "GRUB_VERSION=\"5\"\n" || version == kGrubVersion6) << version;
        if (version == kGrubVersion6) {
            EXPECT_TRUE(stage2 == kNewStage2) << "GRUB_VER vouches for a loader that is not there";
        }
        EXPECT_TRUE(scenario.VerifiesWithUpdater([&](const std::string& target) {
            scenario.box().WithDeviceFiles(
                "/dev/velkboot1",
                [&](const std::string& root) {
                    for (const char* name : {"stage2", "checksum.velk"}) {
                        std::filesystem::copy(root + "/boot/grub/" + name, target + "/" + name);
                    }
                },
                true);
        })) << "the GRUB folder does not verify";
    }

    // A staged image stands only beside a manifest that matches it, and the
    // archive's image is never lost.
    void ExpectNoImageWithoutItsManifest() {
        auto& box = scenario.box();
        for (const char* image : {"VelkUpgrade.tar", "VelkUpgrade.tar.gz"}) {
            const std::string path = std::string("/volume1/") + image;
            if (!box.Exists(path)) continue;
            EXPECT_NE(box.ReadFile("/volume1/checksum.velk").find(std::string(" ") + image + " "),
                      std::string::npos)
                << image << " is staged without its manifest";
            EXPECT_TRUE(scenario.VerifiesWithUpdater([&](const std::string& target) {
                std::filesystem::copy(box.HostPath(path), target + "/" + image);
                std::filesystem::copy(box.HostPath("/volume1/checksum.velk"),
                                      target + "/checksum.velk");
            })) << image
                << " does not match its manifest";
        }
        EXPECT_TRUE(box.Exists(scenario.ArchivePath("hda1.tgz")) ||
                    box.Exists("/volume1/VelkUpgrade.tar.gz"))
            << "the system image is lost";
    }

    // What a run that ended with success reported is on the disk.
    void ExpectStagedAsReported() {
        auto& box = scenario.box();
        EXPECT_TRUE(box.Exists("/volume1/VelkUpgrade.tar.gz"));
        EXPECT_TRUE(box.Exists("/volume1/VelkUpgradePackages/Example.spk"));
        EXPECT_TRUE(box.Exists("/volume1/VelkUpgradeIndexdb.txz"));
        EXPECT_TRUE(box.Exists("/volume1/VelkUpgradeVelkhdpackImg.txz"));
        EXPECT_FALSE(box.Exists(scenario.ArchivePath("packages")));
        EXPECT_FALSE(box.Exists("/volume1/velkb@ckup")) << "the backup folder came back";
    }

    void ExpectUpdated(bool factory_only) {
        auto& box = scenario.box();
        EXPECT_TRUE(scenario.FactoryFile("boot/grub/stage2") == kNewStage2)
            << "the new loader is not installed";
        EXPECT_EQ(scenario.FactoryFile("GRUB_VER"), kGrubVersion6);
        if (factory_only) return;
        EXPECT_TRUE(scenario.BootFile("zImage") == scenario.NewKernel())
            << "the new kernel is not installed";
        for (const std::string& name : scenario.BootFiles()) {
            EXPECT_EQ(name.find(".part"), std::string::npos) << name;
        }
        bool tar = box.Exists("/volume1/VelkUpgrade.tar"),
             gz = box.Exists("/volume1/VelkUpgrade.tar.gz");
        EXPECT_NE(tar, gz);
        EXPECT_TRUE(box.Exists("/volume1/VelkUpgradePackages/Example.spk"));
        EXPECT_FALSE(box.Exists("/volume1/velkb@ckup"));
    }

    UpdateScenario scenario;
};

TEST_P(PowerCut, LeavesDisksThatBootAndTheRerunCompletes) {
    const PowerCutCase& c = GetParam();
    c.prepare(scenario);
    CutResult cut = sandbox::CutPowerAndReboot(scenario.box(), c.point, c.args);
    if (c.expect == Expect::kStagedAndReported) {
        ASSERT_EQ(cut.ended_status, 0) << Dump();
    } else {
        ASSERT_TRUE(cut.reached) << "ended with " << cut.ended_status << "\n" << Dump();
    }
    for (const auto& [device, status] : cut.fsck_status) {
        EXPECT_LT(status, 4) << device << " cannot be repaired";
    }
    const bool is_new = ExpectOneBootSet(c.expect);
    ExpectOneGrubSet();
    // The appliance starts the set its boot partition holds.
    if (sandbox::BootChecksEnabled()) {
        const sandbox::BootOutcome boot = sandbox::BootAppliance(scenario.box());
        EXPECT_EQ(boot.booted, is_new ? sandbox::Booted::kNew : sandbox::Booted::kOld) << boot;
    }
    ExpectNoImageWithoutItsManifest();
    if (c.expect == Expect::kStagedAndReported) {
        ExpectStagedAsReported();
    }

    const bool factory_only = !c.args.empty() && c.args[0] == "-f";
    EXPECT_EQ(scenario.Run(c.args).exit_status, 0) << Dump();
    ExpectUpdated(factory_only);
}

INSTANTIATE_TEST_SUITE_P(Points, PowerCut, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PowerCutCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
