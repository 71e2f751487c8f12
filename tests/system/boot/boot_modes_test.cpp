// The job modes on the boot media: -a (recovery copy check) and -f (factory partition).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/sandbox/appliance.h"
#include "tests/sandbox/host_files.h"
#include "tests/sandbox/manifest.h"

namespace {

using sandbox::Appliance;
using sandbox::FsKind;

// The -a mode takes the root that holds .velk/patch, and WriteManifest records zImage and rd.gz as
// they are at this point, so any later change to either file must make the check fail.
TEST(RecoverCheck, VerifiesTheRecoveryCopy) {
    Appliance box;
    box.WriteFile("/volume1/rootfs/.velk/patch/zImage", std::string(3000, 'z'));
    box.WriteFile("/volume1/rootfs/.velk/patch/rd.gz", "ramdisk");
    std::string patch = box.HostPath("/volume1/rootfs/.velk/patch");
    sandbox::WriteManifest(patch, {"zImage", "rd.gz"});

    // The unchanged copy passes both on a normal system and in the network install.
    EXPECT_EQ(box.Run({"-a", "/volume1/rootfs"}).exit_status, 0);
    box.SetNetworkInstall(true);
    EXPECT_EQ(box.Run({"-a", "/volume1/rootfs"}).exit_status, 0);

    // The length stays the same and only one letter's case changes, so only the content differs,
    // and the run must still end with 255 and both failure lines.
    box.WriteFile("/volume1/rootfs/.velk/patch/rd.gz", "ramdisK");
    EXPECT_EQ(box.Run({"-a", "/volume1/rootfs"}).exit_status, 255);
    EXPECT_TRUE(box.Syslog().Has("VELKBootVerifyPatch(): fail to copy checksum file."));
    EXPECT_TRUE(
        box.Syslog().Has("updater: fail to verify recover patch at /volume1/rootfs/.velk/patch"))
        << box.Syslog().Dump();
    // A failed -a run still writes no progress record.
    EXPECT_FALSE(box.Exists("/tmp/update.progress"));
}

class FactoryMode : public testing::Test {
  protected:
    void SetUp() override {
        // The factory device gets a grub.conf whose kernel line ends in unit=1 and a GRUB_VER
        // equal to the archive's, while stage2 exists only in the archive and is the one file its
        // manifest lists.
        box.AddDevice("/dev/velkboot1", FsKind::kExt2, 8);
        box.WithDeviceFiles("/dev/velkboot1", [](const std::string& root) {
            std::filesystem::create_directories(root + "/boot/grub");
            sandbox::WriteHostFile(root + "/boot/grub/grub.conf", "kernel /zImage unit=1\n");
            sandbox::WriteHostFile(root + "/GRUB_VER", "GRUB_VERSION=\"5\"\n");
        });
        box.WriteFile("/etc.defaults/VERSION", "buildnumber=\"5000\"\n");
        box.WriteFile("/volume1/upd@te/stage2", "STAGE2-NEW");
        box.WriteFile("/volume1/upd@te/GRUB_VER", "GRUB_VERSION=\"5\"\n");
        sandbox::WriteManifest(box.HostPath("/volume1/upd@te"), {"stage2"});
    }
    // Returns a file of the factory device as text; a file that cannot be opened reads as an empty
    // string.
    std::string FactoryFile(const std::string& name) {
        std::string text;
        box.WithDeviceFiles("/dev/velkboot1", [&](const std::string& root) {
            std::ifstream in(root + "/" + name);
            text.assign(std::istreambuf_iterator<char>(in), {});
        });
        return text;
    }
    Appliance box;
};

TEST_F(FactoryMode, InstallsAndVerifiesGrub) {
    auto r = box.Run({"-f", "/volume1/upd@te"});
    EXPECT_EQ(r.exit_status, 0) << box.Syslog().Dump();
    EXPECT_EQ(FactoryFile("boot/grub/stage2"), "STAGE2-NEW");
    // The run rewrites unit=1 to unit=0 on the kernel line and leaves the rest of the line as it
    // was.
    EXPECT_EQ(FactoryFile("boot/grub/grub.conf"), "kernel /zImage unit=0\n");
    // Only the first character of the install flag is compared, so anything after it does not
    // matter.
    EXPECT_EQ(box.ReadFile("/proc/sys/kernel/velk_install_flag")[0], '0');
    EXPECT_FALSE(box.Exists("/tmp/update.progress"));
}

TEST_F(FactoryMode, GrubStepFailingFiveTimesEndsWith255) {
    // With grub.conf gone the factory step cannot succeed, so the run must give up with 255 after
    // its retries, the last of them logged as retry 4.
    box.WithDeviceFiles("/dev/velkboot1", [](const std::string& root) {
        std::filesystem::remove(root + "/boot/grub/grub.conf");
    });
    auto r = box.Run({"-f", "/volume1/upd@te"});
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_TRUE(box.Syslog().Has("updater: failed to update factory partition, retry 4"));
}

}  // namespace
