// A power cut at any moment of an update: the disks as the cut leaves them
// (every write not yet flushed lost), repaired with e2fsck -fy, hold a boot
// partition with its whole old or whole new set, a factory partition whose GRUB
// files are each whole and agree with each other, a staged image only beside a
// manifest that matches it, and everything the run reported as done; they boot
// the set the boot partition holds; the same update, run again on them,
// completes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/sandbox/boot_check.h"
#include "tests/sandbox/end_state.h"
#include "tests/sandbox/host_files.h"
#include "tests/sandbox/interruption.h"
#include "tests/sandbox/power_cut.h"
#include "tests/sandbox/update_scenario.h"

namespace {

using sandbox::CutPoint;
using sandbox::CutResult;
using sandbox::Report;
using sandbox::UpdateScenario;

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
    {.name = "MidBackup",
     .args = {},
     .expect = Expect::kBootOld,
     .prepare =
         [](UpdateScenario& s) {
             Pause(s, "cp", "[ \"$2\" = /tmp/bootmnt/rd.gz ] && [ \"$3\" = /volume1/velkb@ckup ]",
                   "head -c 1000 \"$2\" > \"$3/rd.gz\"; sync \"$3/rd.gz\"");
         }},
    {.name = "MidInstallOfTheFirstBootFile",
     .args = {},
     .expect = Expect::kBootOld,
     .prepare =
         [](UpdateScenario& s) {
             Pause(s, "cp", "[ \"$2\" = zImage ] && [ \"${3#/tmp/bootmnt/}\" != \"$3\" ]",
                   CopyPartAndFlush(100000));
         }},
    {.name = "MidInstallOfALaterBootFile",
     .args = {},
     .expect = Expect::kBootOld,
     .prepare =
         [](UpdateScenario& s) {
             Pause(s, "cp", "[ \"$2\" = rd.gz ] && [ \"${3#/tmp/bootmnt/}\" != \"$3\" ]",
                   CopyPartAndFlush(50000));
         }},
    {.name = "AfterTheInstallBeforeTheVerification",
     .args = {},
     .expect = Expect::kBootNew,
     .prepare = [](UpdateScenario&) {},
     .point = {"grep -q '^P:60:' /tmp/update.progress", {}}},
    {.name = "MidCopyOfStage2",
     .args = {},
     .expect = Expect::kBootNew,
     .prepare =
         [](UpdateScenario& s) { Pause(s, "cp", "[ \"$2\" = stage2 ]", CopyPartAndFlush(30000)); }},
    {.name = "RightAfterTheCopyOfStage2",
     .args = {},
     .expect = Expect::kBootNew,
     .prepare = [](UpdateScenario& s) { Pause(s, "cp", "[ \"$2\" = stage2 ]", kCopyAndFlush); }},
    {.name = "RightAfterTheRewriteOfGrubConf",
     .args = {},
     .expect = Expect::kBootNew,
     .prepare = [](UpdateScenario& s) { Pause(s, "cp", "[ \"$2\" = /tmp/checksum.velk.boot1 ]"); }},
    {.name = "RightAfterTheCopyOfTheGrubManifest",
     .args = {},
     .expect = Expect::kBootNew,
     .prepare =
         [](UpdateScenario& s) {
             Pause(s, "cp", "[ \"$2\" = /tmp/checksum.velk.boot1 ]", kCopyAndFlush);
         }},
    {.name = "RightAfterTheCopyOfGrubVer",
     .args = {},
     .expect = Expect::kBootNew,
     .prepare =
         [](UpdateScenario& s) {
             Pause(s, "cp", "[ \"$2\" = GRUB_VER ] && [ \"${3#/tmp/bootmnt/GRUB_VER}\" != \"$3\" ]",
                   kCopyAndFlush);
         }},
    {.name = "FactoryRunRightAfterTheCopyOfGrubVer",
     .args = {"-f", "/volume1/upd@te"},
     .expect = Expect::kBootOld,
     .prepare =
         [](UpdateScenario& s) {
             Pause(s, "cp", "[ \"$2\" = GRUB_VER ] && [ \"${3#/tmp/bootmnt/GRUB_VER}\" != \"$3\" ]",
                   kCopyAndFlush);
         }},
    {.name = "MidRestoreInARollback",
     .args = {"-x"},
     .expect = Expect::kNothingMore,
     .prepare =
         [](UpdateScenario& s) {
             FailTheFirstStaging(s);
             Pause(s, "cp", "[ \"$2\" = /volume1/velkb@ckup/rd.gz ]", CopyPartAndFlush(10000));
         }},
    {.name = "MidDecompression",
     .args = {"-x"},
     .expect = Expect::kBootNew,
     .prepare =
         [](UpdateScenario& s) {
             Pause(s, "xz", "[ \"$1\" = -cd ]",
                   "/usr/libexec/real-xz -cd \"$2\" | head -c 300000; sync -f /volume1");
         }},
    {.name = "BeforeTheManifestOfTheDecompressedImage",
     .args = {"-x"},
     .expect = Expect::kBootNew,
     .prepare =
         [](UpdateScenario& s) {
             Pause(s, "cksum", "case \"$3\" in VelkUpgrade.tar*) true;; *) false;; esac");
         }},
    {.name = "AtTheRenameOfTheDecompressedImage",
     .args = {"-x"},
     .expect = Expect::kBootNew,
     .prepare = [](UpdateScenario&) {},
     .point = {"",
               {"-P", "/volume1/VelkUpgrade.tar.part", "-e", "trace=rename,renameat,renameat2",
                "-e", "inject=rename,renameat,renameat2:signal=SIGKILL"}}},
    {.name = "BeforeTheManifestOfTheMovedImage",
     .args = {},
     .expect = Expect::kBootNew,
     .prepare =
         [](UpdateScenario& s) {
             ChooseTheMove(s);
             Pause(s, "cksum", "case \"$3\" in VelkUpgrade.tar*|hda1.tgz) true;; *) false;; esac");
         }},
    {.name = "RightAfterASuccessfulRun",
     .args = {},
     .expect = Expect::kStagedAndReported,
     .prepare = [](UpdateScenario& s) { ChooseTheMove(s); },
     .point = {"", {}}},
};

void PrintTo(const PowerCutCase& c, std::ostream* out) {
    *out << c.name;
}

class PowerCut : public testing::TestWithParam<PowerCutCase> {
  protected:
    PowerCut() : scenario(sandbox::BootMedia::kBootable) { sandbox::GiveArchiveNewGrub(scenario); }

    std::string Dump() { return scenario.box().Syslog().Dump(); }

    // The boot partition holds one whole set, and the set verifies; the
    // loader, its configuration, its manifest and GRUB_VER agree; a staged
    // image stands only beside a manifest that matches it, and nothing of the
    // archive is lost. True when the boot set is the new one.
    bool ExpectWholeSets(Expect expect) {
        const sandbox::ExpectedSet which = expect == Expect::kBootOld ? sandbox::ExpectedSet::kOld
                                           : expect == Expect::kNothingMore
                                               ? sandbox::ExpectedSet::kEither
                                               : sandbox::ExpectedSet::kNew;
        EXPECT_EQ(Report(sandbox::BootSetProblems(scenario, which)), "");
        EXPECT_EQ(Report(sandbox::GrubSetProblems(scenario)), "");
        EXPECT_EQ(Report(sandbox::ArchiveKeptProblems(scenario)), "");
        return scenario.BootFile("zImage") == scenario.NewKernel();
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
    const bool is_new = ExpectWholeSets(c.expect);
    // The appliance starts the set its boot partition holds.
    if (sandbox::BootChecksEnabled()) {
        const sandbox::BootOutcome boot = sandbox::BootAppliance(scenario.box());
        EXPECT_EQ(boot.booted, is_new ? sandbox::Booted::kNew : sandbox::Booted::kOld) << boot;
    }
    if (c.expect == Expect::kStagedAndReported) {
        ExpectStagedAsReported();
    }

    const bool factory_only = !c.args.empty() && c.args[0] == "-f";
    EXPECT_EQ(scenario.Run(c.args).exit_status, 0) << Dump();
    EXPECT_EQ(Report(factory_only ? sandbox::GrubUpdatedProblems(scenario)
                                  : sandbox::UpdatedProblems(scenario)),
              "");
}

INSTANTIATE_TEST_SUITE_P(Points, PowerCut, testing::ValuesIn(kCases), CaseName());

}  // namespace
