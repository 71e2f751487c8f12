/*
 * Compares the program's machine digests with the sandbox fixture's own derivations from the same
 * machine identity. Before each test, the fixture writes that identity's kernel files under
 * /proc/sys/kernel. Every digest is then checked at lengths that must match and at lengths that
 * must fail. Later tests rewrite one kernel file at a time to fix the parsing rules for the serial
 * line and for the MAC address count and list. Each of those tests ends by removing the file,
 * after which the digest must fail.
 */
#include "lib/vault/machine_digest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/sandbox/vault_fixture.h"
#include "tests/unit/test_files.h"

namespace {

using sandbox::MachineIdentity;

using DigestFunction = int (*)(unsigned char*, size_t);

// Returns the raw digest bytes, or nullopt when the function returns zero. Success and failure can
// then be checked in a single EXPECT_EQ against the fixture's expectation.
std::optional<std::string> Digest(DigestFunction fn, size_t length) {
    std::string out(length, '\0');
    if (!fn(reinterpret_cast<unsigned char*>(out.data()), length)) return std::nullopt;
    return out;
}

void WriteKernelFile(const std::string& name, const std::string& content) {
    testfiles::Write(std::string("/proc/sys/kernel/") + name, content);
}

class MachineDigests : public testing::Test {
  protected:
    // The kernel files are written first. id.cpuinfo is then taken from the live file the program
    // reads, so the fixture's cpuinfo digest starts from the same text.
    void SetUp() override {
        for (const auto& [name, content] : sandbox::IdentityKernelFiles(id)) {
            WriteKernelFile(name, content);
        }
        id.cpuinfo = testfiles::Read(kCpuinfoFile);
    }
    MachineIdentity id;
};

TEST_F(MachineDigests, MatchTheMachineIdentity) {
    // Every digest must succeed at each of these lengths. The processor digest is given only the
    // length, not the identity.
    for (size_t length : {16u, 24u, 32u, 64u}) {
        EXPECT_EQ(Digest(MachineSerialDigest, length), sandbox::SerialDigest(id, length));
        EXPECT_EQ(Digest(MachineMacDigest, length), sandbox::MacDigest(id, length));
        EXPECT_EQ(Digest(MachineCpuDigest, length), sandbox::ProcessorDigest(length));
        // The clock-rate lines of the live /proc/cpuinfo change between reads;
        // the digest leaves them out.
        EXPECT_EQ(Digest(MachineCpuinfoDigest, length), sandbox::CpuinfoDigest(id, length));
    }
    // 0, 15 and 65 lie just outside the lengths accepted above. At each of them, all four digest
    // functions must fail.
    for (size_t length : {0u, 15u, 65u}) {
        for (DigestFunction fn :
             {MachineSerialDigest, MachineMacDigest, MachineCpuDigest, MachineCpuinfoDigest}) {
            EXPECT_EQ(Digest(fn, length), std::nullopt) << length;
        }
    }
}

TEST_F(MachineDigests, SerialIsItsFirstLineUpTo35Bytes) {
    struct Case {
        const char* file;
        const char* serial;  // null: the digest fails
    };
    const std::string long_serial(40, 'S');
    // The serial is the first line without its '\n'. A '\r' stays part of it. A lone newline gives
    // an empty serial that still digests, while an empty file fails. The 40-byte line is handed to
    // the fixture whole, so the program and the fixture must agree on where it is cut.
    for (const Case& c : {Case{"ABC123\n", "ABC123"}, Case{"ABC123", "ABC123"},
                          Case{"ABC\r\n", "ABC\r"}, Case{"AB\nCD\n", "AB"}, Case{"\n", ""},
                          Case{long_serial.c_str(), long_serial.c_str()}, Case{"", nullptr}}) {
        // Each case overwrites the same file, so no case depends on the one before it.
        WriteKernelFile("velk_serial", c.file);
        MachineIdentity expected;
        if (c.serial) expected.serial = c.serial;
        EXPECT_EQ(Digest(MachineSerialDigest, 16),
                  c.serial ? std::optional(sandbox::SerialDigest(expected, 16)) : std::nullopt)
            << c.file;
    }
    // With the file removed, the digest fails just as it does for an empty file.
    unlink(kSerialFile);
    EXPECT_EQ(Digest(MachineSerialDigest, 16), std::nullopt);
}

TEST_F(MachineDigests, MacAddressesFollowStrictLineRules) {
    MachineIdentity first_only, most;
    first_only.macs = {"001132aabb01"};
    // 65535 lines are the largest count accepted here; the same list with a count of 65536 fails
    // below.
    most.macs.assign(65535, "001132aabb01");
    const std::string many_lines = [] {
        std::string text;
        for (int i = 0; i < 65535; ++i) text += "001132aabb01\n";
        return text;
    }();
    struct Case {
        const char* count;
        std::string lines;
        std::optional<std::string> digest;
    };
    const std::optional<std::string> both = sandbox::MacDigest(id, 16);
    const std::optional<std::string> fails;
    // The count line must be a decimal number from 1 to 65535. Each of the first count lines must
    // hold twelve hex digits and end in '\n'. Lines past the count are not read. A colon-separated
    // address, a short line, a non-hex digit, too few lines, or a missing final newline each make
    // the digest fail.
    for (const Case& c : {
             Case{"2\n", "001132aabb01\n001132aabb02\n", both},
             Case{"2\n", "001132AABB01\n001132aAbB02\n", both},  // upper case parses alike
             Case{"1\n", "001132aabb01\nnot read\n", sandbox::MacDigest(first_only, 16)},
             Case{"65535\n", many_lines, sandbox::MacDigest(most, 16)},
             Case{"0\n", "001132aabb01\n", fails},
             Case{"65536\n", many_lines, fails},
             Case{"-1\n", "001132aabb01\n", fails},
             Case{"two\n", "001132aabb01\n", fails},
             Case{"2\n", "00:11:32:aa:bb:01\n00:11:32:aa:bb:02\n", fails},
             Case{"2\n", "001132aabb01\n001132aabb0\n001132aabb03\n", fails},
             Case{"2\n", "001132aabb01\n", fails},
             Case{"2\n", "001132aabb01\n001132aabbzz\n", fails},
             Case{"1\n", "001132aabb01", fails},
         }) {
        WriteKernelFile("velk_internal_netif_num", c.count);
        WriteKernelFile("velk_mac_addresses", c.lines);
        EXPECT_EQ(Digest(MachineMacDigest, 16), c.digest) << c.count << c.lines.substr(0, 40);
    }
    // Without the address list the MAC digest fails.
    unlink(kMacAddressFile);
    EXPECT_EQ(Digest(MachineMacDigest, 16), std::nullopt);
}

}  // namespace
