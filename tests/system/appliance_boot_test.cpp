// The boot proof itself: an appliance made with the boot kit boots the set its
// boot partition holds, as the factory partition's grub.conf says; a kernel of
// one set with the ramdisk of the other shows as such; and a disk that cannot
// boot says so at once, whether its kernel is cut short, grub.conf names a file
// that is not there or there is no grub.conf.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/case_name.h"
#include "tests/sandbox/boot_check.h"
#include "tests/sandbox/host_files.h"
#include "tests/sandbox/update_scenario.h"

namespace {

using sandbox::Booted;
using sandbox::BootMedia;
using sandbox::UpdateScenario;

struct BootCase {
    const char* name;
    void (*change)(UpdateScenario&);
    Booted expected;
};

void WriteBootFile(UpdateScenario& s, const std::string& name, const std::string& bytes) {
    s.box().WithDeviceFiles("/dev/velkboot2", [&](const std::string& root) {
        sandbox::WriteHostFile(root + "/" + name, bytes);
    });
}

const BootCase kCases[] = {
    {.name = "AsMade", .change = [](UpdateScenario&) {}, .expected = Booted::kOld},
    {.name = "NewKernelWithTheOldRamdisk",
     .change = [](UpdateScenario& s) { WriteBootFile(s, "zImage", s.NewKernel()); },
     .expected = Booted::kMixed},
    {.name = "KernelCutShort",
     .change =
         [](UpdateScenario& s) {
             WriteBootFile(s, "zImage", s.OldKernel().substr(0, s.OldKernel().size() / 2));
         },
     .expected = Booted::kNothing},
    {.name = "GrubConfNamesAMissingKernel",
     .change =
         [](UpdateScenario& s) {
             std::string conf = s.GrubConf();
             conf.replace(conf.find("/zImage"), 7, "/zImage.missing");
             s.box().WithDeviceFiles("/dev/velkboot1", [&](const std::string& root) {
                 sandbox::WriteHostFile(root + "/boot/grub/grub.conf", conf);
             });
         },
     .expected = Booted::kNothing},
    {.name = "NoGrubConf",
     .change =
         [](UpdateScenario& s) {
             s.box().WithDeviceFiles("/dev/velkboot1", [](const std::string& root) {
                 std::filesystem::remove(root + "/boot/grub/grub.conf");
             });
         },
     .expected = Booted::kNothing},
};

void PrintTo(const BootCase& c, std::ostream* out) {
    *out << c.name;
}

class ApplianceBoot : public testing::TestWithParam<BootCase> {};

TEST_P(ApplianceBoot, SaysWhatBooted) {
    UpdateScenario scenario(BootMedia::kBootable);
    GetParam().change(scenario);
    const sandbox::BootOutcome boot = sandbox::BootAppliance(scenario.box());
    EXPECT_EQ(boot.booted, GetParam().expected) << boot;
    if (boot.booted != Booted::kNothing) {
        // The kernel line of grub.conf, as GRUB 2 hands it on.
        EXPECT_EQ(boot.command_line, "BOOT_IMAGE=/zImage console=ttyS0,115200 panic=-1 quiet");
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, ApplianceBoot, testing::ValuesIn(kCases), CaseName());

}  // namespace
