// The PKI vault's re-keying in -k pre: a vault under the legacy key (from
// /proc/cpuinfo) is written again under the current key (from the processor's
// identification), whole, on the real boot partition; the vault fixtures are
// made with libsodium from the sandbox's kernel files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/sandbox/appliance.h"
#include "tests/sandbox/boot_check.h"
#include "tests/sandbox/boot_kit.h"
#include "tests/sandbox/host_files.h"
#include "tests/sandbox/host_process.h"
#include "tests/sandbox/other_user.h"
#include "tests/sandbox/power_cut.h"
#include "tests/sandbox/vault_appliance.h"
#include "tests/sandbox/vault_fixture.h"
#include "updater/hooks/vault_hook.h"

namespace {

using sandbox::Appliance;
using sandbox::FsKind;
using sandbox::MachineIdentity;
using sandbox::VaultKey;

using sandbox::kVaultDevice;
constexpr char kSkipped[] = "updater_hook_pre_lib: new vault, skip update";
constexpr char kLoadFailed[] = "updater_hook_pre_lib: UpdateVelkPKIVaultKey fail (load)";
constexpr char kRowFailed[] = "updater_hook: failed to execute action: 23722";
const std::string kPayload = sandbox::VaultPayload(42);

class VaultRekey : public testing::Test, protected sandbox::VaultAppliance {
  protected:
    explicit VaultRekey(bool bootable = false) : VaultAppliance(bootable) {}
    std::optional<VaultKey> OpeningKey() { return VaultAppliance::OpeningKey(kPayload); }
};

// A boot partition with a set that boots, and a factory partition.
class VaultRekeyOnABootableAppliance : public VaultRekey {
  protected:
    VaultRekeyOnABootableAppliance() : VaultRekey(true) {}
};

TEST_F(VaultRekey, LegacyVaultBecomesCurrentAndLibraryCopiesGo) {
    WriteVault(sandbox::SealVault(id, VaultKey::kLegacy, kPayload));
    auto r = RunPreHook();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_TRUE(box.Syslog().Has("updater_hook: execute hook action for version: 23722"));
    EXPECT_FALSE(box.Syslog().Has(kRowFailed)) << box.Syslog().Dump();
    EXPECT_EQ(sandbox::OpenVault(id, VaultKey::kCurrent, VaultBytes()), kPayload);
    EXPECT_EQ(VaultMode(), 0400u);
    EXPECT_EQ(PartitionFiles(), std::vector<std::string>{"Sone.9"});
    EXPECT_EQ(LibraryCopies(), 0);
    EXPECT_EQ(box.ReadFile("/proc/sys/kernel/velk_install_flag")[0], '0');

    const std::string current = VaultBytes();
    box.Syslog().Clear();
    EXPECT_EQ(RunPreHook().exit_status, 0);
    EXPECT_TRUE(box.Syslog().Has(kSkipped)) << box.Syslog().Dump();
    EXPECT_EQ(VaultBytes(), current);
}

// A power cut during the rewrite leaves the old vault or the new one, never
// neither, on a boot partition that still boots; the next re-keying completes.
TEST_F(VaultRekeyOnABootableAppliance, PowerCutLeavesTheOldVaultOrTheNewOne) {
    struct Case {
        const char* name;
        std::vector<std::string> strace;    // where the program is killed
        std::optional<VaultKey> after_cut;  // none: either vault may stand
    };
    const Case cases[] = {
        // The new vault is renamed into place; its folder is not synced yet.
        {"at the sync of the vault's folder",
         {"-P", "/tmp/bootmnt", "-e", "trace=fsync", "-e", "inject=fsync:signal=SIGKILL"},
         std::nullopt},
        {"at the unmount after it",
         {"-P", "/tmp/bootmnt", "-e", "trace=umount2", "-e", "inject=umount2:signal=SIGKILL"},
         VaultKey::kCurrent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteVault(sandbox::SealVault(id, VaultKey::kLegacy, kPayload));
        sandbox::CutResult cut = sandbox::CutPowerAndReboot(box, {"", c.strace}, {"-k", "pre"});
        ASSERT_TRUE(cut.reached) << "ended with " << cut.ended_status << "\n"
                                 << box.Syslog().Dump();
        EXPECT_LT(cut.fsck_status[kVaultDevice], 4);
        std::optional<VaultKey> opening = OpeningKey();
        ASSERT_TRUE(opening.has_value()) << "no vault opens";
        if (c.after_cut) {
            EXPECT_EQ(opening, c.after_cut);
        }
        if (sandbox::BootChecksEnabled()) {
            const sandbox::BootOutcome boot = sandbox::BootAppliance(box);
            EXPECT_EQ(boot.booted, sandbox::Booted::kOld) << boot;
        }
        EXPECT_EQ(RunPreHook().exit_status, 0);
        EXPECT_EQ(OpeningKey(), VaultKey::kCurrent);
        box.Remove("/.sandbox/resume");
    }
}

// A current vault is left as it is; library copies beside it are what a
// re-keying stopped before its clean-up left, and go.
// A cut after the new vault is in place and synced, before the packages'
// copies of the library go: the next run finds the vault current and removes
// them, instead of stopping at the current vault for good.
TEST_F(VaultRekey, CutBeforeTheCleanUpLeavesItToTheNextRun) {
    WriteVault(sandbox::SealVault(id, VaultKey::kLegacy, kPayload));
    const std::string first_copies =
        std::string(kPackagesFolder) + kPkiLibraryPackages[0] + "/target/lib";
    sandbox::CutResult cut = sandbox::CutPowerAndReboot(
        box,
        {"", {"-P", first_copies, "-e", "trace=unlinkat", "-e", "inject=unlinkat:signal=SIGKILL"}},
        {"-k", "pre"});
    ASSERT_TRUE(cut.reached) << "ended with " << cut.ended_status << "\n" << box.Syslog().Dump();
    EXPECT_EQ(OpeningKey(), VaultKey::kCurrent);
    EXPECT_EQ(LibraryCopies(), sandbox::kPkiLibraryCopyCount);
    EXPECT_EQ(RunPreHook().exit_status, 0);
    EXPECT_EQ(LibraryCopies(), 0);
}

TEST_F(VaultRekey, CurrentVaultIsLeftAloneAndLeftoverCopiesGo) {
    const std::string current = sandbox::SealVault(id, VaultKey::kCurrent, kPayload);
    WriteVault(current);
    EXPECT_EQ(RunPreHook().exit_status, 0);
    EXPECT_EQ(box.Syslog().SeverityOf(kSkipped), LOG_ERR) << box.Syslog().Dump();
    EXPECT_EQ(VaultBytes(), current);
    EXPECT_EQ(LibraryCopies(), 0);
}

TEST_F(VaultRekey, ClockRateLinesOfCpuinfoDoNotChangeTheLegacyKey) {
    struct Case {
        std::string cpuinfo;
        bool rekeyed;
    };
    const Case cases[] = {
        {sandbox::CpuinfoText(3600), true},
        {sandbox::CpuinfoText(800, "Velk Test CPU @ 2.10GHz"), false},
    };
    for (const Case& c : cases) {
        box.Syslog().Clear();
        const std::string legacy = sandbox::SealVault(id, VaultKey::kLegacy, kPayload);
        WriteVault(legacy);
        MachineIdentity shown = id;
        shown.cpuinfo = c.cpuinfo;
        SetIdentity(shown);
        EXPECT_EQ(RunPreHook().exit_status, 0);
        EXPECT_EQ(OpeningKey(), c.rekeyed ? VaultKey::kCurrent : VaultKey::kLegacy);
        EXPECT_EQ(box.Syslog().Has("fail to decrypt vault"), !c.rekeyed) << box.Syslog().Dump();
        EXPECT_EQ(box.Syslog().Has(kLoadFailed), !c.rekeyed);
        if (!c.rekeyed) {
            EXPECT_EQ(VaultBytes(), legacy);
        }
    }
}

TEST_F(VaultRekey, UnusableVaultFailsTheRowAndStaysAsItWas) {
    struct Case {
        std::optional<std::string> vault;
        std::string netif_count;
        const char* line;
    };
    MachineIdentity other = id;
    other.serial = "1930PQN099999";
    const std::string legacy = sandbox::SealVault(id, VaultKey::kLegacy, kPayload);
    const Case cases[] = {
        {legacy.substr(0, 511), "2\n", "invalid Vault: st_size"},
        {legacy + "x", "2\n", "invalid Vault: st_size"},
        {std::nullopt, "2\n", "unable to load the Vault (open), No such file or directory"},
        {sandbox::SealVault(other, VaultKey::kLegacy, kPayload), "2\n", "fail to decrypt vault"},
        {legacy, "0\n", "fail to get legacy key"},
    };
    for (const Case& c : cases) {
        box.Syslog().Clear();
        box.WithDeviceFiles(kVaultDevice,
                            [](const std::string& root) { unlink((root + "/Sone.9").c_str()); });
        if (c.vault) WriteVault(*c.vault);
        box.WriteFile("/proc/sys/kernel/velk_internal_netif_num", c.netif_count);
        EXPECT_EQ(RunPreHook().exit_status, 0) << c.line;
        EXPECT_TRUE(box.Syslog().Has(c.line)) << c.line << box.Syslog().Dump();
        EXPECT_TRUE(box.Syslog().Has(kLoadFailed)) << c.line;
        EXPECT_TRUE(box.Syslog().Has(kRowFailed)) << c.line;
        EXPECT_EQ(VaultBytes(), c.vault.value_or("")) << c.line;
        EXPECT_EQ(LibraryCopies(), sandbox::kPkiLibraryCopyCount) << c.line;
    }
}

TEST_F(VaultRekey, FullBootPartitionLeavesTheLegacyVault) {
    const std::string legacy = sandbox::SealVault(id, VaultKey::kLegacy, kPayload);
    WriteVault(legacy);
    box.WithDeviceFiles(kVaultDevice, [](const std::string& root) {
        int filler = open((root + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(filler, 0);
        const std::string block(4096, 'f');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        while (write(filler, "f", 1) > 0) {
        }
        close(filler);
    });
    EXPECT_EQ(RunPreHook().exit_status, 0);
    EXPECT_EQ(box.Syslog().SeverityOf("unable to flush the Vault (write), No space left on device"),
              LOG_CRIT)
        << box.Syslog().Dump();
    EXPECT_TRUE(box.Syslog().Has("updater_hook_pre_lib: UpdateVelkPKIVaultKey fail (flush)"));
    EXPECT_EQ(VaultBytes(), legacy);
    EXPECT_EQ(PartitionFiles(), (std::vector<std::string>{"Sone.9", "filler"}));
    EXPECT_EQ(LibraryCopies(), sandbox::kPkiLibraryCopyCount);
}

// The hook child is killed (by strace, on entering a system call) at each step
// of the rewrite. The killed action counts as done, the vault opens with one of
// the two keys, and the next run finishes the job. strace counts calls per
// process: the program's own first write and fsync (the update log) come
// before the child's.
TEST_F(VaultRekey, KilledRekeyingLeavesAVaultThatOpens) {
    struct Case {
        const char* syscall;
        int nth;
        const char* path;  // only calls on this path count; "" for all
        VaultKey left;
    };
    const Case cases[] = {
        {"fchmod", 1, "", VaultKey::kLegacy},              // the new file is empty
        {"write", 2, "", VaultKey::kLegacy},               // ... and being written
        {"rename", 1, "", VaultKey::kLegacy},              // written and synced, not in place
        {"fsync", 1, "/tmp/bootmnt", VaultKey::kCurrent},  // in place, its folder not synced
        {"unlinkat", 1, "", VaultKey::kCurrent},           // removing the library copies
        {"umount2", 1, "", VaultKey::kCurrent},            // done, partition still mounted
    };
    const char* asan = getenv("ASAN_OPTIONS");
    // LeakSanitizer cannot stop a process that strace traces.
    const std::string asan_options = std::string(asan ? asan : "") + ":detect_leaks=0";
    for (const Case& c : cases) {
        const std::string what = std::string(c.syscall) + " #" + std::to_string(c.nth);
        box.Syslog().Clear();
        WriteVault(sandbox::SealVault(id, VaultKey::kLegacy, kPayload));
        std::vector<std::string> strace = {"-f", "-o", "/tmp/strace.txt", "-E",
                                           "ASAN_OPTIONS=" + asan_options};
        if (*c.path) strace.insert(strace.end(), {"-P", c.path});
        strace.insert(strace.end(), {"-e",
                                     std::string("inject=") + c.syscall +
                                         ":signal=SIGKILL:when=" + std::to_string(c.nth),
                                     sandbox::kUpdaterPath, "-k", "pre"});
        sandbox::RunOptions options;
        options.program = "/usr/bin/strace";
        auto r = box.Run(strace, options);
        const std::string trace = box.ReadFile("/tmp/strace.txt");
        EXPECT_EQ(r.exit_status, 0) << what << r.err << trace;
        EXPECT_NE(trace.find("+++ killed by SIGKILL +++"), std::string::npos) << what;
        // The action counts as done, but the log tells that it never finished.
        EXPECT_TRUE(box.Syslog().Has("updater_hook: hook action killed by signal 9 (Killed)"))
            << what << box.Syslog().Dump();
        EXPECT_EQ(OpeningKey(), c.left) << what << trace;

        EXPECT_EQ(RunPreHook().exit_status, 0) << what;
        EXPECT_EQ(OpeningKey(), VaultKey::kCurrent) << what;
        EXPECT_EQ(PartitionFiles(), std::vector<std::string>{"Sone.9"}) << what;
    }
}

// A write that the device reports done but that never landed (strace makes
// the vault's write return its full length without writing): the new vault is
// read back and does not open with the new key, so it never replaces the old.
TEST_F(VaultRekey, NewVaultThatDoesNotOpenNeverReplacesTheOld) {
    const std::string legacy = sandbox::SealVault(id, VaultKey::kLegacy, kPayload);
    WriteVault(legacy);
    const char* asan = getenv("ASAN_OPTIONS");
    sandbox::RunOptions options;
    options.program = "/usr/bin/strace";
    auto r = box.Run({"-f", "-o", "/tmp/strace.txt", "-E",
                      "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0", "-e",
                      "inject=write:retval=512:when=2", sandbox::kUpdaterPath, "-k", "pre"},
                     options);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(box.Syslog().SeverityOf("unable to flush the Vault (verify)"), LOG_CRIT)
        << box.Syslog().Dump() << box.ReadFile("/tmp/strace.txt");
    EXPECT_TRUE(box.Syslog().Has("updater_hook_pre_lib: UpdateVelkPKIVaultKey fail (flush)"));
    EXPECT_EQ(VaultBytes(), legacy);
    EXPECT_EQ(PartitionFiles(), std::vector<std::string>{"Sone.9"});
    EXPECT_EQ(LibraryCopies(), sandbox::kPkiLibraryCopyCount);
}

// Another user (uid 1000) owns a package folder and makes its lib folder a
// link to a folder of root holding the system's own library: the removal of
// the package's copies never follows it.
TEST_F(VaultRekey, PackageFolderOfAnotherUserNeverLeadsTheRemovalElsewhere) {
    const std::string package = std::string(kPackagesFolder) + kPkiLibraryPackages[1];
    ASSERT_EQ(
        sandbox::RunHostProgram({"chown", "-R", "1000:1000", box.HostPath(package)}).exit_status,
        0);
    for (const char* copy : {"libvelkpki.so", "libvelkpki.so.6"}) {
        box.WriteFile(std::string("/usr/velk/lib/") + copy, "the system's own");
    }
    WriteVault(sandbox::SealVault(id, VaultKey::kLegacy, kPayload));
    sandbox::RunOptions options;
    options.before = sandbox::AsOtherUser(
        "rm -rf " + package + "/target/lib && ln -s /usr/velk/lib " + package + "/target/lib");
    options.timeout = std::chrono::seconds(90);
    auto r = box.Run({"-k", "pre"}, options);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(OpeningKey(), VaultKey::kCurrent) << box.Syslog().Dump();
    for (const char* copy : {"libvelkpki.so", "libvelkpki.so.6"}) {
        EXPECT_EQ(box.ReadFile(std::string("/usr/velk/lib/") + copy), "the system's own") << copy;
        EXPECT_TRUE(box.Syslog().Has("updater_hook_pre_lib: Refused to remove " + package +
                                     "/target/lib/" + copy + ": a link on its way"))
            << copy << box.Syslog().Dump();
    }
    EXPECT_EQ(LibraryCopies(), 0);  // the other packages' copies went
}

// The boot mount point taken by another user: moved aside, and the re-keying
// goes on.
TEST_F(VaultRekey, BootMountPointOfAnotherUserDoesNotStopTheRekeying) {
    WriteVault(sandbox::SealVault(id, VaultKey::kLegacy, kPayload));
    sandbox::RunOptions options;
    options.before = sandbox::AsOtherUser("mkdir -m 777 /tmp/bootmnt");
    options.timeout = std::chrono::seconds(90);
    EXPECT_EQ(box.Run({"-k", "pre"}, options).exit_status, 0);
    EXPECT_FALSE(box.Syslog().Contains("UpdateVelkPKIVaultKey fail")) << box.Syslog().Dump();
    EXPECT_EQ(OpeningKey(), VaultKey::kCurrent);
}

}  // namespace
