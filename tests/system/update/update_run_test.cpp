// Whole update runs: the boot media, the recovery copy, the staged image, the
// finish, and the variants chosen by the command line and the archive.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sandbox/boot_check.h"
#include "tests/sandbox/update_scenario.h"
#include "updater/base/exit_codes.h"

namespace {

using sandbox::UpdateScenario;
using Records = std::vector<std::string>;

const Records kBootMediaRecords = {"A:10", "P:0",  "P:10", "P:30", "P:40",
                                   "P:60", "P:70", "P:80", "P:100"};
constexpr char kSuccess[] =
    "Congratulations!! The update has been completed!! Do configupdate when next bootup.";

Records Concat(Records a, const Records& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Drops the records the decompression writes once a second after "C:0" (C:n,
// not decreasing, at most 70), so that the rest compares exactly. A second
// that ends with the whole image decompressed writes C:70 too, before the
// C:70 of the staged image, which is the one just before C:100.
Records DropDecompressionProgress(const Records& records, bool* in_order) {
    auto staged = [&](size_t i) {
        return records[i] == "C:70" && (i + 1 == records.size() || records[i + 1] == "C:100");
    };
    Records kept;
    *in_order = true;
    for (size_t i = 0; i < records.size(); ++i) {
        kept.push_back(records[i]);
        if (records[i] != "C:0") continue;
        int last = 0;
        while (i + 1 < records.size() && records[i + 1].rfind("C:", 0) == 0 &&
               records[i + 1] != "C:100" && !staged(i + 1)) {
            int value = std::stoi(records[++i].substr(2));
            *in_order = *in_order && value >= last && value <= 70;
            last = value;
        }
    }
    return kept;
}

class UpdateRun : public testing::Test {
  protected:
    explicit UpdateRun(sandbox::BootMedia media = sandbox::BootMedia::kSmall) : scenario(media) {}

    bool Logged(const std::string& line) { return scenario.box().Syslog().Has(line); }

    UpdateScenario scenario;
};

// Runs whose end is booted: the appliance carries a real kernel, ramdisk and loader.
class BootingUpdateRun : public UpdateRun {
  protected:
    BootingUpdateRun() : UpdateRun(sandbox::BootMedia::kBootable) {}
};

TEST_F(BootingUpdateRun, CompleteUpdate) {
    scenario.WriteArchiveFile("sas_fw_upgrade_tool", "#!/bin/sh\n", 0644);  // not executable
    scenario.box().RecordProgress();
    auto r = scenario.Run();
    ASSERT_EQ(r.exit_status, 0) << scenario.box().Syslog().Dump();

    bool in_order = false;
    Records records = DropDecompressionProgress(scenario.box().ProgressRecords(), &in_order);
    EXPECT_TRUE(in_order);
    EXPECT_EQ(records, Concat(kBootMediaRecords, {"C:0", "C:70", "C:100", "R:0", "R:0"}));
    auto& box = scenario.box();
    EXPECT_EQ(box.UpdateLog(),
              (std::vector<std::string>{"Start of the update...",
                                        "Upgrade from version 7.1.42218 to version 7.2.42962",
                                        kSuccess}));
    EXPECT_TRUE(Logged(std::string("updater: ") + kSuccess));
    EXPECT_TRUE(Logged("updater: ==== Finish flash update ===="));
    EXPECT_EQ(box.ReadFile("/proc/sys/kernel/velk_install_flag")[0], '0');

    // The boot partition holds the new files and a manifest that verifies.
    EXPECT_TRUE(scenario.BootFile("zImage") == scenario.NewKernel());
    EXPECT_EQ(scenario.BootFile("grub_cksum.velk"), "new grub checksums\n");
    EXPECT_EQ(scenario.BootFiles(),
              (std::vector<std::string>{"checksum.velk", "grub_cksum.velk", "rd.gz", "zImage"}));
    EXPECT_TRUE(scenario.BootPartitionVerifies());

    // The image is decompressed (the volume has room) with its manifest line.
    EXPECT_TRUE(box.Exists("/volume1/VelkUpgrade.tar"));
    EXPECT_FALSE(box.Exists("/volume1/VelkUpgrade.tar.gz"));
    EXPECT_EQ(box.ReadFile("/volume1/VelkUpgrade.tar").size(), 1024u * 1024u);
    std::string manifest = box.ReadFile("/volume1/checksum.velk");
    EXPECT_NE(manifest.find(" 1048576 VelkUpgrade.tar "), std::string::npos) << manifest;
    EXPECT_TRUE(box.Exists("/volume1/upd@te/hda1.tgz"));  // decompression leaves it
    EXPECT_TRUE(box.Exists("/volume1/VelkUpgradePackages/Example.spk"));
    EXPECT_TRUE(box.Exists("/volume1/VelkUpgradeIndexdb.txz"));
    EXPECT_TRUE(box.Exists("/volume1/VelkUpgradeVelkhdpackImg.txz"));
    EXPECT_FALSE(box.Exists("/volume1/upd@te/packages"));
    EXPECT_FALSE(box.Exists("/volume1/sas_fw_upgrade_tool"));
    EXPECT_FALSE(box.Exists("/volume1/velkb@ckup"));

    // The recovery copy on the root partition verifies.
    EXPECT_TRUE(
        Logged("updater: successfully backup image for System Migration in path "
               "(/tmpRoot/.velk/patch)."));
    EXPECT_TRUE(scenario.RecoveryCopyVerifies());

    // The appliance starts the new set.
    if (sandbox::BootChecksEnabled()) {
        const sandbox::BootOutcome boot = sandbox::BootAppliance(box);
        EXPECT_EQ(boot.booted, sandbox::Booted::kNew) << boot;
    }
}

TEST_F(UpdateRun, FinalLetterSAndTheMoveOfTheImage) {
    // The volume cannot keep 10 MB beyond what the archive unpacks: move.
    scenario.SetArchiveVersion({.package_kb = 60000});
    // An executable SAS tool replaces the one staged before.
    scenario.WriteArchiveFile("sas_fw_upgrade_tool", "#!/bin/sh\necho new\n", 0755);
    scenario.box().WriteFile("/volume1/sas_fw_upgrade_tool", "old tool");
    auto r = scenario.Run({"-s"});
    ASSERT_EQ(r.exit_status, 0) << scenario.box().Syslog().Dump();
    EXPECT_EQ(scenario.box().Progress(), "S:0:        ");  // the tail of "C:100:      " stays
    EXPECT_TRUE(scenario.box().Exists("/volume1/VelkUpgrade.tar.gz"));
    EXPECT_FALSE(scenario.box().Exists("/volume1/VelkUpgrade.tar"));
    EXPECT_FALSE(scenario.box().Exists("/volume1/upd@te/hda1.tgz"));
    EXPECT_NE(scenario.box().ReadFile("/volume1/checksum.velk").find(" VelkUpgrade.tar.gz "),
              std::string::npos);
    EXPECT_TRUE(scenario.box().Syslog().Contains("Require "));
    EXPECT_EQ(scenario.box().ReadFile("/volume1/sas_fw_upgrade_tool"), "#!/bin/sh\necho new\n");
}

// The sizes the staging adds up come from the archive's VERSION: a sum past the
// 64-bit range needs more than the volume has, so the image is moved.
TEST_F(UpdateRun, SizesSummingPastTheNumberRangeMoveTheImage) {
    scenario.SetArchiveVersion({.indexdb_kb = INT64_MAX});
    ASSERT_EQ(scenario.Run().exit_status, 0) << scenario.box().Syslog().Dump();
    EXPECT_TRUE(scenario.box().Exists("/volume1/VelkUpgrade.tar.gz"));
    EXPECT_TRUE(scenario.box().Syslog().Contains("Require 9223372036854786047 KB > free space"));
}

TEST_F(UpdateRun, StartedThroughPathUsesTheVolumesArchiveFolder) {
    sandbox::RunOptions options;
    options.program = "updater";
    options.path_env = "/volume1/upd@te:/usr/sbin:/usr/bin:/sbin:/bin";
    options.cwd = "/tmp";
    auto r = scenario.Run({"-v", "/volume1"}, options);
    EXPECT_EQ(r.exit_status, 0) << scenario.box().Syslog().Dump();
    EXPECT_TRUE(scenario.box().Exists("/volume1/VelkUpgrade.tar"));
}

// Nothing is reported as done before it is on the disk: every progress record
// is synced before the next one is written (and a new progress file's folder
// once it took the name), as strace sees the program's calls.
TEST_F(UpdateRun, EveryProgressRecordIsSyncedBeforeTheNextOne) {
    const char* asan = getenv("ASAN_OPTIONS");
    sandbox::RunOptions options;
    options.program = "/usr/bin/strace";
    auto r = scenario.Run({"-qq", "-o", "/tmp/strace.txt", "-E",
                           "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0",
                           "-e", "trace=write,pwrite64,fsync,rename", "-e", "signal=none", "-y",
                           "-s", "64", sandbox::kUpdaterPath},
                          options);
    ASSERT_EQ(r.exit_status, 0) << r.err << scenario.box().Syslog().Dump();
    const std::regex record(R"re(^(?:write|pwrite64)\((\d+)</tmp/update\.progress(\.\w{6})?>)re");
    const std::regex file_synced(R"re(^fsync\((\d+)</tmp/update\.progress(\.\w{6})?>\)\s+= 0)re");
    const std::regex renamed(
        R"re(^rename\("/tmp/update\.progress\.\w{6}", "/tmp/update\.progress"\)\s+= 0)re");
    const std::regex folder_synced(R"re(^fsync\(\d+</tmp>\)\s+= 0)re");
    std::stringstream trace(scenario.box().ReadFile("/tmp/strace.txt"));
    int records = 0;
    bool record_unsynced = false, name_unsynced = false;
    for (std::string line; std::getline(trace, line);) {
        std::smatch match;
        if (std::regex_search(line, match, record)) {
            EXPECT_FALSE(record_unsynced || name_unsynced) << "record " << records << ": " << line;
            record_unsynced = true;
            ++records;
        } else if (std::regex_search(line, file_synced)) {
            record_unsynced = false;
        } else if (std::regex_search(line, renamed)) {
            EXPECT_FALSE(record_unsynced) << line;
            name_unsynced = true;
        } else if (std::regex_search(line, folder_synced)) {
            name_unsynced = false;
        }
    }
    EXPECT_FALSE(record_unsynced || name_unsynced);
    EXPECT_GE(records, 15);
}

TEST_F(UpdateRun, SmallUpdateInstallsBootFilesOnly) {
    scenario.box().RecordProgress();
    auto r = scenario.Run({"-r", "/volume1"});
    ASSERT_EQ(r.exit_status, 0) << scenario.box().Syslog().Dump();
    EXPECT_EQ(scenario.box().ProgressRecords(),
              Concat(kBootMediaRecords, {"C:0", "C:100", "R:0", "R:0"}));
    EXPECT_EQ(scenario.BootFile("zImage"), scenario.NewKernel());
    // The boot manifest stays as it was, and nothing is staged or backed up.
    EXPECT_NE(scenario.BootFile("checksum.velk").find(" zImage "), std::string::npos);
    EXPECT_FALSE(scenario.box().Exists("/volume1/VelkUpgrade.tar"));
    EXPECT_FALSE(
        Logged("updater: successfully backup image for System Migration in path "
               "(/tmpRoot/.velk/patch)."));
    EXPECT_FALSE(scenario.box().Syslog().Contains("orgBuildNumber"));  // no capacity check
}

TEST_F(UpdateRun, SmallUpdateWithRecoverBackup) {
    auto r = scenario.Run({"-r", "/volume1", "-i"});
    ASSERT_EQ(r.exit_status, 0) << scenario.box().Syslog().Dump();
    EXPECT_TRUE(
        Logged("updater: successfully backup image for System Migration in path "
               "(/tmpRoot/.velk/patch)."));
}

TEST_F(UpdateRun, SmallUpdateForAnotherModelIsCode12) {
    scenario.SetArchiveVersion({.unique = "kos_x86_64_ks900"});
    auto r = scenario.Run({"-r", "/volume1"});
    EXPECT_EQ(r.exit_status, UPDT_ERR_PLATFORM);
    EXPECT_EQ(scenario.box().Progress(), "A:-12:      ");
    EXPECT_TRUE(Logged("updater: fail to analyze smallupdate Unique"));
    EXPECT_TRUE(scenario.BootFile("zImage") == scenario.OldKernel());
}

// A group update on an eMMC model works on /tmp as its volume: the end of the
// run removes /tmp/velkb@ckup, not the one on /volume1.
TEST_F(UpdateRun, GroupUpdateOnAnEmmcModel) {
    scenario.SetModel({.emmc = true});
    scenario.WriteArchiveFile("uboot_do_upd.sh", "exit 3\n");
    scenario.box().MakeDir("/tmp/velkb@ckup");
    scenario.box().MakeDir("/volume1/velkb@ckup");
    scenario.box().RecordProgress();
    auto r = scenario.Run({"-v", "/volume1", "-g"});
    ASSERT_EQ(r.exit_status, 0) << scenario.box().Syslog().Dump();
    EXPECT_EQ(scenario.box().ProgressRecords(),
              Concat(kBootMediaRecords, {"C:0", "C:100", "R:0", "R:0"}));
    // The boot-loader script's exit status does not matter.
    EXPECT_FALSE(scenario.box().Exists("/tmp/velkb@ckup"));
    EXPECT_TRUE(scenario.box().Exists("/volume1/velkb@ckup"));
    EXPECT_FALSE(scenario.box().Syslog().Contains("orgBuildNumber"));
    EXPECT_FALSE(scenario.box().Exists("/volume1/VelkUpgrade.tar"));
    // An eMMC appliance keeps the system image on its boot partition.
    EXPECT_EQ(scenario.BootFile("hda1.tgz"), scenario.box().ReadFile("/volume1/upd@te/hda1.tgz"));
}

TEST_F(UpdateRun, GroupUpdateCallsTheBootLoaderScriptWithG) {
    scenario.WriteArchiveFile("uboot_do_upd.sh", "echo \"$@\" > /volume1/uboot-args\n");
    scenario.box().MakeDir("/tmp/velkb@ckup");
    ASSERT_EQ(scenario.Run({"-g"}).exit_status, 0) << scenario.box().Syslog().Dump();
    EXPECT_EQ(scenario.box().ReadFile("/volume1/uboot-args"), "-g\n");
    EXPECT_TRUE(
        scenario.box().Exists("/tmp/velkb@ckup"));  // not an eMMC model: /volume1 stays the volume
    ASSERT_EQ(scenario.Run({"-r", "/volume1"}).exit_status, 0);
    EXPECT_EQ(scenario.box().ReadFile("/volume1/uboot-args"), "\n");
}

TEST_F(UpdateRun, BootPartitionLosesUpdaterVersionAndImageOffEmmc) {
    scenario.box().WithDeviceFiles("/dev/velkboot2", [](const std::string& root) {
        for (const char* name : {"updater", "VERSION", "hda1.tgz"})
            std::ofstream(root + "/" + name) << "stale";
    });
    ASSERT_EQ(scenario.Run().exit_status, 0) << scenario.box().Syslog().Dump();
    EXPECT_EQ(scenario.BootFiles(),
              (std::vector<std::string>{"checksum.velk", "grub_cksum.velk", "rd.gz", "zImage"}));
}

TEST_F(UpdateRun, NoFlashUpdateMarkerSkipsTheBootMedia) {
    scenario.WriteArchiveFile("noflashupdate", "");
    scenario.box().RecordProgress();
    ASSERT_EQ(scenario.Run().exit_status, 0) << scenario.box().Syslog().Dump();
    bool in_order = false;
    EXPECT_EQ(DropDecompressionProgress(scenario.box().ProgressRecords(), &in_order),
              (Records{"C:0", "C:70", "C:100", "R:0", "R:0"}));
    EXPECT_TRUE(Logged("updater: ==== Skip flash update ===="));
    EXPECT_TRUE(scenario.BootFile("zImage") == scenario.OldKernel());
}

TEST_F(UpdateRun, ManufacturingHookGetsTheArchiveAndTheVolume) {
    scenario.WriteArchiveFile("updater_manutil",
                              "#!/bin/sh\necho \"$@\" > /volume1/manutil-args\nexit 4\n", 0755);
    ASSERT_EQ(scenario.Run().exit_status, 0) << scenario.box().Syslog().Dump();
    EXPECT_EQ(scenario.box().ReadFile("/volume1/manutil-args"), "/volume1/upd@te /volume1\n");
    EXPECT_TRUE(Logged("updater: updater_manutil exist, execute updater_manutil"));
    EXPECT_TRUE(Logged("updater: Fail to execute /volume1/upd@te/updater_manutil"));
}

// Old systems dump their PostgreSQL data at the end (small updates skip the
// version rules that would refuse such a system).
class PgsqlDump : public UpdateRun, public testing::WithParamInterface<int> {};

TEST_P(PgsqlDump, OnlyUpToBuild5873) {
    scenario.SetSystemVersion({.major = 5, .minor = 2, .build = GetParam()});
    scenario.box().InstallTool("/usr/velk/etc.defaults/rc.sysv/S20pgsql.sh",
                               "cp /tmp/.@DDPGDUMP.sh /volume1/dump-script");
    scenario.box().InstallTool("/usr/bin/pg_dumpall", "exit 0");
    ASSERT_EQ(scenario.Run({"-r", "/volume1"}).exit_status, 0) << scenario.box().Syslog().Dump();
    bool dumped = GetParam() <= 5873;
    EXPECT_EQ(scenario.box().ToolCalls("/usr/bin/pg_dumpall").size(), dumped ? 1u : 0u);
    EXPECT_FALSE(scenario.box().Exists("/tmp/.@DDPGDUMP.sh"));
    if (dumped) {
        std::string script = scenario.box().ReadFile("/volume1/dump-script");
        EXPECT_EQ(script.size(), 431u);
        EXPECT_EQ(script.substr(0, 11), "#!/bin/sh \n");
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, PgsqlDump, testing::Values(5873, 5874),
                         testing::PrintToStringParamName());

TEST_F(UpdateRun, FailedDumpDoesNotFailTheUpdate) {
    scenario.SetSystemVersion({.major = 5, .minor = 2, .build = 5000});
    scenario.box().InstallTool("/usr/velk/etc.defaults/rc.sysv/S20pgsql.sh", "exit 1");
    scenario.box().InstallTool("/usr/bin/pg_dumpall", "exit 0");
    ASSERT_EQ(scenario.Run({"-r", "/volume1"}).exit_status, 0);
    EXPECT_TRUE(scenario.box().Syslog().Contains("failed to dump database["));
    EXPECT_TRUE(Logged("updater: Failed to dump pgsql database."));
    EXPECT_FALSE(scenario.box().Exists("/tmp/.@DDPGDUMP.sh"));
}

}  // namespace
