// The vault's derivations against answers computed once, outside the program
// and its test fixtures (tests/data/vault/make_known_answers.py): for each
// machine there, its kernel files and /proc/cpuinfo are shown to the program,
// which must derive the same digests, nonce and legacy key, and open the
// checked-in vault to the checked-in payload. The current key hashes the
// processor's CPUID answers, which no file can fix; the other vault tests
// compare it with the fixture's derivation.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "lib/vault/machine_digest.h"
#include "lib/vault/vault.h"
#include "lib/vault/vault_key.h"
#include "tests/case_name.h"
#include "tests/sandbox/in_sandbox_main.h"
#include "tests/unit/test_files.h"

namespace {

constexpr char kMachines[] = "/data/vault/";  // in the test program's folder
constexpr const char* kKernelFiles[] = {"velk_serial", "velk_internal_netif_num",
                                        "velk_mac_addresses"};
constexpr char kShownCpuinfo[] = "/tmp/cpuinfo";

using DigestFunction = int (*)(unsigned char*, size_t);
const std::map<std::string, DigestFunction> kDigests = {
    {"serial", MachineSerialDigest},
    {"mac", MachineMacDigest},
    {"cpuinfo", MachineCpuinfoDigest},
};

std::string Hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) hex += {kDigits[c >> 4], kDigits[c & 15]};
    return hex;
}

std::optional<std::string> Derived(int (*derive)(unsigned char*, size_t), size_t length) {
    std::string out(length, '\0');
    if (!derive(reinterpret_cast<unsigned char*>(out.data()), length)) return std::nullopt;
    return Hex(out);
}

std::optional<std::string> Derived(int (*derive)(unsigned char*), size_t length) {
    std::string out(length, '\0');
    if (!derive(reinterpret_cast<unsigned char*>(out.data()))) return std::nullopt;
    return Hex(out);
}

// /proc/cpuinfo shows a file of the test's for as long as it lives.
class ShownCpuinfo {
  public:
    explicit ShownCpuinfo(const std::string& text) {
        testfiles::Write(kShownCpuinfo, text);
        bound_ = mount(kShownCpuinfo, kCpuinfoFile, nullptr, MS_BIND, nullptr) == 0;
    }
    ShownCpuinfo(const ShownCpuinfo&) = delete;
    ShownCpuinfo& operator=(const ShownCpuinfo&) = delete;
    ~ShownCpuinfo() {
        if (bound_) umount2(kCpuinfoFile, 0);
    }
    bool bound() const { return bound_; }

  private:
    bool bound_ = false;
};

class KnownAnswers : public testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        folder_ = std::string(sandbox::kTestProgramFolder) + kMachines + GetParam() + "/";
        ASSERT_TRUE(testfiles::Exists(folder_ + "answers")) << folder_;
        for (const char* name : kKernelFiles) {
            testfiles::Write(std::string("/proc/sys/kernel/") + name, Data(name));
        }
    }

    std::string Data(const std::string& name) const { return testfiles::Read(folder_ + name); }

    // (name, length) -> hex, from the lines "NAME LENGTH HEX".
    std::map<std::pair<std::string, size_t>, std::string> Answers() const {
        std::map<std::pair<std::string, size_t>, std::string> answers;
        std::istringstream lines(Data("answers"));
        std::string name, hex;
        size_t length = 0;
        while (lines >> name >> length >> hex) answers[{name, length}] = hex;
        return answers;
    }

    std::string folder_;
};

TEST_P(KnownAnswers, DigestsNonceAndLegacyKey) {
    ShownCpuinfo cpuinfo(Data("cpuinfo"));
    ASSERT_TRUE(cpuinfo.bound());
    const auto answers = Answers();
    size_t digests = 0;
    for (const auto& [what, hex] : answers) {
        const auto& [name, length] = what;
        if (name == "nonce") {
            EXPECT_EQ(Derived(PKIVaultNonce, length), hex);
        } else if (name == "legacy_key") {
            EXPECT_EQ(Derived(PKIVaultLegacyKey, length), hex);
        } else {
            ASSERT_EQ(kDigests.count(name), 1u) << name;
            EXPECT_EQ(Derived(kDigests.at(name), length), hex) << name << " " << length;
            ++digests;
        }
    }
    EXPECT_GT(digests, 0u);
    EXPECT_EQ(answers.count({"nonce", kVaultNonceBytes}), 1u);
    EXPECT_EQ(answers.count({"legacy_key", kVaultKeyBytes}), 1u);
}

TEST_P(KnownAnswers, LegacyVaultOpensToItsPayload) {
    ShownCpuinfo cpuinfo(Data("cpuinfo"));
    ASSERT_TRUE(cpuinfo.bound());
    ASSERT_EQ(PKIVaultOpen(), 1);
    const std::string vault = Data("Sone.9");
    ASSERT_EQ(vault.size(), kVaultFileBytes);
    testfiles::Write(kVaultPath, vault, 0400);

    std::string payload(kVaultPayloadBytes, '\0');
    EXPECT_EQ(PKIVaultLoadLegacy(reinterpret_cast<unsigned char*>(payload.data()), payload.size()),
              1);
    EXPECT_EQ(Hex(payload), Hex(Data("payload")));
    EXPECT_EQ(PKIVaultIsCurrent(), 0);  // sealed with the legacy key only

    unlink(kVaultPath);
    EXPECT_EQ(PKIVaultClose(), 1);
}

INSTANTIATE_TEST_SUITE_P(Machines, KnownAnswers, testing::Values("two_ports", "edges"), CaseName());

}  // namespace
