// An update killed at any point, then run again: after the kill the boot
// partition holds its old set or a new set that verifies, and the appliance
// boots that set; the boot lock is free, nothing is staged half and no child of
// the program writes on; the rerun completes.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/sandbox/boot_check.h"
#include "tests/sandbox/interruption.h"
#include "tests/sandbox/update_scenario.h"

namespace {

using sandbox::Interruption;
using sandbox::UpdateScenario;

// The boot set the partition must hold right after the kill; it is checked from the files the
// interruption reports and, when boot checks are on, by booting the disk saved after the kill.
enum class BootAfterKill { kOld, kNew };

// One kill case: name labels the case, args go to the killed run, prepare runs before it, and a
// null rerun_logs skips the rerun's log check.
struct KillPoint {
    const char* name;
    std::vector<std::string> args;
    BootAfterKill boot;
    // Sets the scenario up so that trigger holds at the point.
    void (*prepare)(UpdateScenario&);
    // Either kAtPausingTool, the kill coming when the tool that prepare installed pauses, or a
    // shell condition; DuringTheVerificationPause waits for the "P:60:" progress record, then one
    // second more, so the kill lands inside that pause.
    const char* trigger = sandbox::kAtPausingTool;
    const char* rerun_logs = nullptr;  // a line the rerun logs as it repairs
};

// The condition is a shell test on the tool's arguments; before, when given, is a command run
// first, such as writing a cut copy so that a partial file exists when the kill comes.
void Pause(UpdateScenario& s, const char* tool, const std::string& condition,
           const std::string& before = "") {
    sandbox::InstallPausingTool(s.box(), tool, condition, before);
}

// The move is chosen when the volume cannot keep 10 MB beyond what the archive unpacks.
void ChooseTheMove(UpdateScenario& s) {
    // The larger package makes the run take the move path, which the last three points need
    // because they pause at mv or rm.
    s.SetArchiveVersion({.package_kb = 60000});
}

const KillPoint kKillPoints[] = {
    {.name = "DuringTheBackup",
     .args = {},
     .boot = BootAfterKill::kOld,
     .prepare =
         [](UpdateScenario& s) {
             // The backup copy gets only the first 1000 bytes of rd.gz, so the kill finds a cut
             // backup while the partition still holds the old set.
             Pause(s, "cp", "[ \"$2\" = /tmp/bootmnt/rd.gz ] && [ \"$3\" = /volume1/velkb@ckup ]",
                   "head -c 1000 \"$2\" > \"$3/rd.gz\"");
         },
     .trigger = sandbox::kAtPausingTool},
    {.name = "InstallingTheFirstBootFile",
     .args = {},
     .boot = BootAfterKill::kOld,
     .prepare =
         [](UpdateScenario& s) {
             // The kernel is cut while it still has its .part name, so the real zImage stays old;
             // the whole-file loop checks only the real names.
             Pause(s, "cp", "[ \"$3\" = /tmp/bootmnt/zImage.part ]",
                   "head -c 100000 \"$2\" > \"$3\"");
         }},
    {.name = "InstallingTheSecondBootFile",
     .args = {},
     .boot = BootAfterKill::kOld,
     .prepare =
         [](UpdateScenario& s) {
             Pause(s, "cp", "[ \"$3\" = /tmp/bootmnt/rd.gz.part ]",
                   "head -c 50000 \"$2\" > \"$3\"");
         }},
    {.name = "DuringTheVerificationPause",
     .args = {},
     .boot = BootAfterKill::kNew,
     .prepare = [](UpdateScenario&) {},
     .trigger = "grep -q '^P:60:' /tmp/update.progress && sleep 1"},
    {.name = "DuringTheDecompression",
     .args = {"-x"},
     .boot = BootAfterKill::kNew,
     .prepare =
         [](UpdateScenario& s) {
             // Decompression output is cut at 300000 bytes, so a partial image exists at the kill;
             // the test then checks that no VelkUpgrade.tar is staged.
             Pause(s, "xz", "[ \"$1\" = -cd ]", "/usr/libexec/real-xz -cd \"$2\" | head -c 300000");
         }},
    {.name = "AfterTheMoveBeforeTheManifest",
     .args = {},
     .boot = BootAfterKill::kNew,
     .prepare =
         [](UpdateScenario& s) {
             ChooseTheMove(s);
             Pause(s, "mv", "[ \"${2##*/}\" = hda1.tgz ]", "/usr/libexec/real-mv \"$@\"");
         },
     .trigger = sandbox::kAtPausingTool,
     .rerun_logs = "updater: /volume1/VelkUpgrade.tar.gz is the image of this archive, staged by "
                   "an interrupted "
                   "run"},
    {.name = "AtTheLastStagingMove",
     .args = {},
     .boot = BootAfterKill::kNew,
     .prepare =
         [](UpdateScenario& s) {
             ChooseTheMove(s);
             Pause(s, "mv", "[ \"${2##*/}\" = velkhdpack_img.txz ]", "/usr/libexec/real-mv \"$@\"");
         }},
    {.name = "JustBeforeTheEnd",
     .args = {},
     .boot = BootAfterKill::kNew,
     .prepare =
         [](UpdateScenario& s) {
             ChooseTheMove(s);
             Pause(s, "rm", "[ \"$2\" = /volume1/velkb@ckup ]");
         }},
};

// Lets googletest print a parameter by its name in failure messages.
void PrintTo(const KillPoint& point, std::ostream* out) {
    *out << point.name;
}

class KillAndRerun : public testing::TestWithParam<KillPoint> {
  protected:
    void ExpectBootFilesAfterKill(const Interruption& r, BootAfterKill expected) {
        // A missing zImage becomes an empty string, which matches neither kernel, so the check
        // fails instead of at() throwing.
        const std::string kernel = r.boot_files.count("zImage") ? r.boot_files.at("zImage") : "";
        switch (expected) {
            case BootAfterKill::kOld:
                EXPECT_TRUE(kernel == scenario.OldKernel());
                EXPECT_TRUE(r.boot_verifies);
                break;
            case BootAfterKill::kNew:
                EXPECT_TRUE(kernel == scenario.NewKernel());
                EXPECT_TRUE(r.boot_verifies);
                break;
        }
        // Whatever the point, every real name stands for a whole file.
        for (const auto& [name, content] : r.boot_files) {
            // Only the two boot images are compared; .part names and the checksum files are left
            // out.
            if (name == "zImage" || name == "rd.gz") {
                const bool kernel_file = name == "zImage";
                const std::string& old_file =
                    kernel_file ? scenario.OldKernel() : scenario.OldRamdisk();
                const std::string& new_file =
                    kernel_file ? scenario.NewKernel() : scenario.NewRamdisk();
                EXPECT_TRUE(content == old_file || content == new_file)
                    << name << " is cut: " << content.size() << " bytes";
            }
        }
    }

    void ExpectUpdated() {
        auto& box = scenario.box();
        EXPECT_TRUE(scenario.BootFile("zImage") == scenario.NewKernel());
        EXPECT_EQ(scenario.BootFile("grub_cksum.velk"), "new grub checksums\n");
        for (const std::string& name : scenario.BootFiles()) {
            EXPECT_EQ(name.find(".part"), std::string::npos) << name;
        }
        // Exactly one image, whole, with its manifest.
        bool tar = box.Exists("/volume1/VelkUpgrade.tar"),
             gz = box.Exists("/volume1/VelkUpgrade.tar.gz");
        // Fails when both images or neither exist.
        EXPECT_NE(tar, gz);
        std::string image = tar ? "VelkUpgrade.tar" : "VelkUpgrade.tar.gz";
        // The name is matched between spaces, as a manifest line holds it, so a longer name
        // containing it does not count.
        EXPECT_NE(box.ReadFile("/volume1/checksum.velk").find(" " + image + " "),
                  std::string::npos);
        EXPECT_FALSE(box.Exists("/volume1/VelkUpgrade.tar.part"));
        EXPECT_TRUE(box.Exists("/volume1/VelkUpgradePackages/Example.spk"));
        EXPECT_TRUE(box.Exists("/volume1/VelkUpgradeVelkhdpackImg.txz"));
        EXPECT_FALSE(box.Exists("/volume1/velkb@ckup"));
        EXPECT_TRUE(
            box.Syslog().Has("updater: Congratulations!! The update has been completed!! Do "
                             "configupdate when next bootup."));
    }

    // Bootable media, so the disks left by the kill can be booted when boot checks are on.
    UpdateScenario scenario{sandbox::BootMedia::kBootable};
};

TEST_P(KillAndRerun, LeavesNothingHalfAndTheRerunCompletes) {
    const KillPoint& point = GetParam();
    point.prepare(scenario);
    // The disks as the killed run left them, taken before the rerun.
    std::optional<sandbox::BootDisk> after_kill;
    std::function<void()> take_disk;
    // take_disk stays empty unless boot checks are on; the assertion below then proves the hook
    // was called.
    if (sandbox::BootChecksEnabled()) take_disk = [&] { after_kill.emplace(scenario.box()); };
    Interruption r =
        sandbox::KillAtPointAndRunAgain(scenario.box(), point.trigger, point.args, take_disk);
    ASSERT_TRUE(r.reached) << scenario.box().Syslog().Dump();
    // 128 plus signal 9: the run ended by SIGKILL.
    EXPECT_EQ(r.killed_status, 128 + 9);
    // A value of 1 means no holder is left on the lock.
    EXPECT_EQ(r.semaphore_value, 1) << "the boot lock is not free";
    // The mount lived in the run's own namespace, which ended with it.
    EXPECT_FALSE(r.boot_mounted) << "the boot partition stays mounted";
    EXPECT_EQ(r.survivors, "") << "a child outlived the program";
    ExpectBootFilesAfterKill(r, point.boot);
    if (sandbox::BootChecksEnabled()) {
        ASSERT_TRUE(after_kill.has_value());
        const sandbox::BootOutcome boot = after_kill->Boot();
        EXPECT_EQ(boot.booted,
                  point.boot == BootAfterKill::kNew ? sandbox::Booted::kNew : sandbox::Booted::kOld)
            << boot;
    }
    // The whole name VelkUpgrade.tar is only what a complete staging leaves, so finding it after
    // the kill means a cut image was staged.
    for (const std::string& name : r.volume_names) {
        EXPECT_NE(name, "VelkUpgrade.tar") << "a partial image is staged";
    }
    EXPECT_EQ(r.rerun_status, 0) << scenario.box().Syslog().Dump();
    if (point.rerun_logs) {
        EXPECT_TRUE(scenario.box().Syslog().Has(point.rerun_logs)) << point.rerun_logs;
    }
    ExpectUpdated();
}

// ValuesIn makes one case for each of the eight kill points.
INSTANTIATE_TEST_SUITE_P(Points, KillAndRerun, testing::ValuesIn(kKillPoints), CaseName());

}  // namespace
