/*
 * Drives the vault's open, load, flush and is-current calls inside the sandbox. The vaults are
 * sealed and opened by the fixture with the legacy or the current key of one machine identity.
 * Every test starts with the identity's kernel files written, the vault opened and the boot
 * partition at /tmp/bootmnt emptied. Every test ends with the partition emptied and the vault
 * closed, so PKIVaultOpen and PKIVaultClose bracket all other calls. Outcomes are read from the
 * bytes at kVaultPath, the files left on the partition, and the lines and severities sent to the
 * test syslog.
 */
#include "lib/vault/vault.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/vault/machine_digest.h"
#include "tests/sandbox/in_sandbox_main.h"
#include "tests/sandbox/vault_fixture.h"
#include "tests/unit/test_files.h"

namespace {

using sandbox::MachineIdentity;
using sandbox::TestSyslog;
using sandbox::VaultKey;

const std::string kPayload = sandbox::VaultPayload(7);

class Vault : public testing::Test {
  protected:
    void SetUp() override {
        for (const auto& [name, content] : sandbox::IdentityKernelFiles(id)) {
            testfiles::Write(std::string("/proc/sys/kernel/") + name, content);
        }
        id.cpuinfo = testfiles::Read(kCpuinfoFile);
        ASSERT_EQ(PKIVaultOpen(), 1);
        ClearPartition();
        TestSyslog().Clear();
    }
    void TearDown() override {
        ClearPartition();
        EXPECT_EQ(PKIVaultClose(), 1);
    }
    static void ClearPartition() {
        // The shell glob does not match names that begin with a dot, so hidden entries on the
        // partition are left in place.
        testfiles::InChild([] { return system("rm -rf /tmp/bootmnt/*"); });
    }
    // The vault is written with mode 0400. A later flush must still replace it and keep that mode.
    void WriteVault(const std::string& bytes) { testfiles::Write(kVaultPath, bytes, 0400); }
    std::string VaultBytes() { return testfiles::Read(kVaultPath); }
    // Loads through the legacy entry point into a buffer of exactly kVaultPayloadBytes. Returns
    // nullopt when the call returns 0, which happens for vaults the legacy key cannot open.
    std::optional<std::string> Load() {
        std::string payload(kVaultPayloadBytes, '\0');
        if (!PKIVaultLoadLegacy(reinterpret_cast<unsigned char*>(payload.data()), payload.size())) {
            return std::nullopt;
        }
        return payload;
    }
    int Flush(const std::string& payload) {
        return PKIVaultFlush(reinterpret_cast<const unsigned char*>(payload.data()),
                             payload.size());
    }
    // Reads a listing that ls writes to a file, one name per line. lost+found is dropped so the
    // expected lists only name files the tests create.
    std::vector<std::string> PartitionFiles() {
        std::vector<std::string> names;
        testfiles::InChild([] { return system("ls -A /tmp/bootmnt > /tmp/partition.list"); });
        std::stringstream list(testfiles::Read("/tmp/partition.list"));
        for (std::string name; std::getline(list, name);) {
            if (name != "lost+found") names.push_back(name);
        }
        return names;
    }

    MachineIdentity id;
};

TEST_F(Vault, LegacyVaultLoadsAndIsWrittenBackWithTheCurrentKey) {
    WriteVault(sandbox::SealVault(id, VaultKey::kLegacy, kPayload));
    EXPECT_EQ(PKIVaultIsCurrent(), 0);
    std::optional<std::string> payload = Load();
    ASSERT_EQ(payload, kPayload);

    // Flushing rewrites the vault with the current key. The result must keep the file size and the
    // 0400 mode, log nothing, and leave no other file on the partition.
    ASSERT_EQ(Flush(*payload), 1);
    std::string vault = VaultBytes();
    EXPECT_EQ(vault.size(), kVaultFileBytes);
    EXPECT_EQ(sandbox::OpenVault(id, VaultKey::kCurrent, vault), kPayload);
    EXPECT_EQ(PKIVaultIsCurrent(), 1);
    EXPECT_TRUE(TestSyslog().Lines().empty()) << TestSyslog().Dump();
    EXPECT_EQ(Load(), std::nullopt);  // the legacy key no longer opens it
    struct stat st;
    ASSERT_EQ(stat(kVaultPath, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    EXPECT_EQ(PartitionFiles(), std::vector<std::string>{"Sone.9"});
}

// Flush writes a vault where none existed. It removes Sone.9.a1B2c3, but Sone.9.keep and unrelated
// files must survive.
TEST_F(Vault, FlushCreatesAMissingVaultAndRemovesStaleTemporaries) {
    testfiles::Write("/tmp/bootmnt/Sone.9.a1B2c3", "left by a stopped run");
    testfiles::Write("/tmp/bootmnt/Sone.9.keep", "not a temporary of the vault");
    testfiles::Write("/tmp/bootmnt/zImage", "kernel");
    ASSERT_EQ(Flush(kPayload), 1);
    EXPECT_EQ(sandbox::OpenVault(id, VaultKey::kCurrent, VaultBytes()), kPayload);
    EXPECT_EQ(PartitionFiles(), (std::vector<std::string>{"Sone.9", "Sone.9.keep", "zImage"}));
}

TEST_F(Vault, UnusableVaultsFailToLoadWithTheirMessage) {
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* line;
        int severity;
    };
    // other carries its own serial, so the vault it seals opens with neither of id's keys.
    MachineIdentity other;
    other.serial = "1930PQN099999";
    const std::string legacy = sandbox::SealVault(id, VaultKey::kLegacy, kPayload);
    const Case cases[] = {
        {"511 bytes", [&] { WriteVault(legacy.substr(0, 511)); }, "invalid Vault: st_size",
         LOG_CRIT},
        {"513 bytes", [&] { WriteVault(legacy + "x"); }, "invalid Vault: st_size", LOG_CRIT},
        {"a folder", [] { mkdir(kVaultPath, 0700); }, "invalid Vault: !S_ISREG", LOG_CRIT},
        {"missing", [] {}, "unable to load the Vault (open), No such file or directory", LOG_CRIT},
        {"neither key", [&] { WriteVault(sandbox::SealVault(other, VaultKey::kLegacy, kPayload)); },
         "fail to decrypt vault", LOG_ERR},
    };
    // Each case starts from an empty partition and a cleared log. The vault bytes before and after
    // the load are compared, so a failed load must not touch the file, and the vault must never
    // count as current.
    for (const Case& c : cases) {
        ClearPartition();
        TestSyslog().Clear();
        c.make();
        std::string before = VaultBytes();
        EXPECT_EQ(PKIVaultIsCurrent(), 0) << c.what;
        EXPECT_EQ(Load(), std::nullopt) << c.what;
        EXPECT_EQ(TestSyslog().SeverityOf(c.line), c.severity) << c.what << TestSyslog().Dump();
        EXPECT_EQ(VaultBytes(), before) << c.what;
    }
    // A buffer one byte shorter than the payload is refused by both load and flush.
    std::string small(kVaultPayloadBytes - 1, '\0');
    EXPECT_EQ(PKIVaultLoadLegacy(reinterpret_cast<unsigned char*>(small.data()), small.size()), 0);
    EXPECT_EQ(Flush(small), 0);
}

TEST_F(Vault, KeysThatCannotBeBuiltAreReported) {
    WriteVault(sandbox::SealVault(id, VaultKey::kLegacy, kPayload));
    const std::string before = VaultBytes();
    // A count of 0 makes the MAC digest fail. After that, neither the legacy key nor the key used
    // by flush can be built, and each failure logs its own line at LOG_ERR.
    testfiles::Write(kNetifCountFile, "0\n");
    EXPECT_EQ(PKIVaultIsCurrent(), 0);
    EXPECT_TRUE(TestSyslog().Has("fail to get legacy key"));
    TestSyslog().Clear();
    EXPECT_EQ(Load(), std::nullopt);
    EXPECT_EQ(TestSyslog().SeverityOf("fail to get legacy key"), LOG_ERR);
    EXPECT_EQ(Flush(kPayload), 0);
    EXPECT_EQ(TestSyslog().SeverityOf("fail to get key"), LOG_ERR);
    // None of these failures may change the vault.
    EXPECT_EQ(VaultBytes(), before);
}

TEST_F(Vault, FlushOnAFullPartitionLeavesTheOldVaultWhole) {
    const std::string legacy = sandbox::SealVault(id, VaultKey::kLegacy, kPayload);
    WriteVault(legacy);
    // The filler first takes whole 4096-byte blocks, then single bytes, until writes stop. This
    // leaves the partition with no free byte before the flush runs.
    int filler = open("/tmp/bootmnt/filler", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'f');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    while (write(filler, "f", 1) > 0) {
    }
    close(filler);

    // The flush must fail with the write error at LOG_CRIT. It must leave the legacy vault byte
    // for byte and no temporary beside it.
    EXPECT_EQ(Flush(kPayload), 0);
    EXPECT_EQ(TestSyslog().SeverityOf("unable to flush the Vault (write), No space left on device"),
              LOG_CRIT)
        << TestSyslog().Dump();
    EXPECT_EQ(VaultBytes(), legacy);
    EXPECT_EQ(PartitionFiles(), (std::vector<std::string>{"Sone.9", "filler"}));
}

}  // namespace
