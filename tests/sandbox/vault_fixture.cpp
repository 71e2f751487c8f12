/*
 * Makes and checks the test vault. The key is a BLAKE2b digest of three 16-byte digests: the
 * serial, the MAC addresses, and either this host's processor (read with cpuid) or the identity's
 * cpuinfo text without its frequency lines. SealVault and OpenVault use libsodium secretbox with a
 * 24-byte nonce taken from the serial. The same identity and kind therefore always give the same
 * key and nonce. The identity can also be rendered as kernel-file and cpuinfo text.
 */
#include "tests/sandbox/vault_fixture.h"

#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace sandbox {
namespace {

void Cpuid(uint32_t leaf, uint32_t regs[4]) {
    asm volatile("cpuid"
                 : "=a"(regs[0]), "=b"(regs[1]), "=c"(regs[2]), "=d"(regs[3])
                 : "a"(leaf), "c"(0));
}

std::string Key(const MachineIdentity& id, VaultKey kind) {
    // 16 + 16 + 16 bytes hashed to the 32-byte secretbox key.
    std::string third = kind == VaultKey::kCurrent ? ProcessorDigest(16) : CpuinfoDigest(id, 16);
    return Blake2b(SerialDigest(id, 16) + MacDigest(id, 16) + third, 32);
}

const unsigned char* Bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::vector<std::pair<std::string, std::string>> IdentityKernelFiles(const MachineIdentity& id) {
    std::string macs;
    for (const std::string& mac : id.macs) macs += mac + "\n";
    return {{"velk_serial", id.serial + "\n"},
            {"velk_internal_netif_num", std::to_string(id.macs.size()) + "\n"},
            {"velk_mac_addresses", macs}};
}

std::string CpuinfoText(int mhz, const std::string& model) {
    std::string text;
    for (int core = 0; core < 2; ++core) {
        text += "processor\t: " + std::to_string(core) + "\n";
        text += "vendor_id\t: VelkIntel\n";
        text += "model name\t: " + model + "\n";
        // Fractional tails are fixed; e.g. mhz 800 gives "800.125", with bogomips "1600.50".
        text += "cpu MHz\t\t: " + std::to_string(mhz) + ".125\n";
        text += "cache size\t: 8192 KB\n";
        text += "bogomips\t: " + std::to_string(mhz * 2) + ".50\n";
        text += "flags\t\t: fpu vme de pse tsc msr pae mce cx8 apic sep\n\n";
    }
    return text;
}

std::string VaultPayload(unsigned seed) {
    std::string payload(496, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>((seed + i * 7) % 251);
    return payload;
}

std::string Blake2b(const std::string& bytes, size_t length) {
    // sodium_init may be called repeatedly; it returns a negative value only on failure.
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    std::string out(length, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(out.data()), length, Bytes(bytes),
                       bytes.size(), nullptr, 0);
    return out;
}

std::string SerialDigest(const MachineIdentity& id, size_t length) {
    return Blake2b(id.serial.substr(0, 35), length);
}

std::string MacDigest(const MachineIdentity& id, size_t length) {
    std::string raw;
    for (const std::string& mac : id.macs) {
        // Each address must be 12 hex digits without separators, read as six bytes. A shorter or
        // non-hex address throws.
        for (size_t i = 0; i < 12; i += 2)
            raw += static_cast<char>(std::stoi(mac.substr(i, 2), nullptr, 16));
    }
    return Blake2b(raw, length);
}

std::string ProcessorDigest(size_t length) {
    uint32_t regs[4];
    Cpuid(1, regs);
    // Four bytes of leaf 1's EAX (the processor signature), followed by the 48-byte brand string
    // from three leaves. brand[48] stays zero, and the append stops at the brand's first NUL.
    std::string material(reinterpret_cast<const char*>(&regs[0]), 4);
    char brand[49] = {};
    for (uint32_t i = 0; i < 3; ++i) {
        Cpuid(0x80000002 + i, regs);
        memcpy(brand + 16 * i, regs, 16);
    }
    return Blake2b(material + brand, length);
}

std::string CpuinfoDigest(const MachineIdentity& id, size_t length) {
    std::string kept;
    std::istringstream lines(id.cpuinfo);
    for (std::string line; std::getline(lines, line);) {
        // Lines with cpu MHz or bogomips are dropped, so e.g. CpuinfoText(800) and
        // CpuinfoText(1200) give the same digest.
        if (line.find("cpu MHz\t\t:") != std::string::npos ||
            line.find("bogomips\t:") != std::string::npos) {
            continue;
        }
        kept += line;
        // eof is set only by a final line with no newline, so the original trailing newline is
        // kept exactly.
        if (!lines.eof()) kept += "\n";
    }
    return Blake2b(kept, length);
}

std::string SealVault(const MachineIdentity& id, VaultKey kind, const std::string& payload) {
    std::string key = Key(id, kind), nonce = SerialDigest(id, 24);
    // The vault is the payload plus the MAC, e.g. 496 + 16 = 512 bytes for VaultPayload.
    std::string vault(payload.size() + crypto_secretbox_MACBYTES, '\0');
    crypto_secretbox_easy(reinterpret_cast<unsigned char*>(vault.data()), Bytes(payload),
                          payload.size(), Bytes(nonce), Bytes(key));
    return vault;
}

std::optional<std::string> OpenVault(const MachineIdentity& id, VaultKey kind,
                                     const std::string& vault) {
    // Shorter than a MAC cannot be a vault. A wrong key or altered bytes fail authentication and
    // also give nullopt.
    if (vault.size() < crypto_secretbox_MACBYTES) return std::nullopt;
    std::string key = Key(id, kind), nonce = SerialDigest(id, 24);
    std::string payload(vault.size() - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(payload.data()), Bytes(vault),
                                   vault.size(), Bytes(nonce), Bytes(key)) != 0) {
        return std::nullopt;
    }
    return payload;
}

}  // namespace sandbox
