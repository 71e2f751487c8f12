// The appliance sandbox itself: what a run sees, and what a test reads back.
#include <gtest/gtest.h>

#include "tests/sandbox/appliance.h"

namespace {

using sandbox::Appliance;
using sandbox::FsKind;
using sandbox::RunOptions;

RunOptions Shell() {
    RunOptions options;
    options.program = "/bin/sh";
    return options;
}

TEST(SandboxNormalise, DropsSourceLineNumbers) {
    EXPECT_EQ(sandbox::Normalise("updater:123 Start of the updater..."),
              "updater: Start of the updater...");
    EXPECT_EQ(sandbox::Normalise("VELKBootInitPatch(45): failed to stat file x"),
              "VELKBootInitPatch(): failed to stat file x");
    EXPECT_EQ(sandbox::Normalise("updater:9 UPDTExecute(12): failed, ret = 3 (7)"),
              "updater: UPDTExecute(): failed, ret = 3 (7)");
    EXPECT_EQ(sandbox::Normalise("boot/boot_lock(80): failed to open f"),
              "boot/boot_lock(): failed to open f");
    EXPECT_EQ(sandbox::Normalise("no prefix: at all"), "no prefix: at all");
}

TEST(Sandbox, RunSeesTheApplianceAtItsRealPaths) {
    Appliance box;
    box.AddDevice("/dev/velkboot2", FsKind::kExt2, 8);
    box.WithDeviceFiles("/dev/velkboot2", [](const std::string& root) {
        FILE* f = fopen((root + "/zImage").c_str(), "w");
        fputs("kernel", f);
        fclose(f);
    });
    box.WriteFile("/etc.defaults/VERSION", "buildnumber=\"7321\"\n");
    auto r = box.Run({"-c",
                      "cat /etc.defaults/VERSION && echo 1 > /proc/sys/kernel/velk_install_flag && "
                      "mkdir -p /tmp/bootmnt && mount -t ext2 /dev/velkboot2 /tmp/bootmnt && "
                      "cat /tmp/bootmnt/zImage && test -d /initrd && logger -p user.info hello"},
                     Shell());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "buildnumber=\"7321\"\nkernel");
    EXPECT_EQ(box.ReadFile("/proc/sys/kernel/velk_install_flag"), "1\n");
    EXPECT_EQ(box.Syslog().SeverityOf("hello"), 6);
}

TEST(Sandbox, ToolsRecordTheirCallsAndVolumesAreRealFileSystems) {
    Appliance box;
    box.InstallTool("/sbin/sfdisk", "echo '/dev/sda1 2048 * 530082 83'");
    box.AddDevice("/dev/vol1", FsKind::kExt4, 16);
    box.MountDevice("/dev/vol1", "/volume1");
    box.SetNetworkInstall(true);
    auto r = box.Run({"-c",
                      "/sbin/sfdisk -l -uS -N1 /dev/sda; grep ' /volume1 ' /proc/mounts | "
                      "cut -d' ' -f3; test -e /initrd || echo no-initrd; "
                      "touch /usr/bin/x 2>/dev/null || echo usr-read-only; "
                      "touch /usr/velk/x && echo velk-writable"},
                     Shell());
    EXPECT_EQ(r.out, "/dev/sda1 2048 * 530082 83\next4\nno-initrd\nusr-read-only\nvelk-writable\n");
    EXPECT_EQ(box.ToolCalls("/sbin/sfdisk"),
              std::vector<std::string>{"/sbin/sfdisk -l -uS -N1 /dev/sda"});
    EXPECT_TRUE(box.Exists("/usr/velk/x"));
}

TEST(Sandbox, ChecksumStandInPrintsCrcSizeAndName) {
    Appliance box;
    box.WriteFile("/tmp/data", "123456789");
    RunOptions options;
    options.program = "/usr/bin/cksum";
    options.cwd = "/tmp";
    auto r = box.Run({"-o", "3", "data"}, options);
    EXPECT_EQ(r.out, "3421780262 9 data\n");  // the CRC-32 check value of "123456789"
}

}  // namespace
