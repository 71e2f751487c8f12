// The kernel files the vault's machine digests read: the serial number, the
// interface count, the MAC address list and /proc/cpuinfo. They stand at fixed
// paths: in a private mount namespace a tmpfs covers /proc/sys/kernel, where
// the fuzzed files are written, and a fuzzed file is bound over /proc/cpuinfo.
// Input: the digest length, then serial, count, addresses and cpuinfo,
// separated by NUL bytes.
// Properties: a digest outside 16 to 64 bytes fails; the MAC digest is the
// same for upper-case hexadecimal; the cpuinfo digest does not see the clock
// rate lines ("cpu MHz", "bogomips"), wherever they stand and whatever they say.
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/vault/machine_digest.h"

namespace {

constexpr char kKernelDir[] = "/proc/sys/kernel";
constexpr char kCpuinfoCopy[] = "/tmp/cpuinfo";
constexpr size_t kLargest = 64;

using Digest = std::vector<unsigned char>;

bool Take(int (*digest)(unsigned char*, size_t), size_t length, Digest& out) {
    out.assign(kLargest + 8, 0);
    return digest(out.data(), length) == 1;
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(toupper(c)); });
    return text;
}

// The cpuinfo text with a clock-rate line put in after its first line end.
std::string WithClockLines(const std::string& cpuinfo, const std::string& rate) {
    const size_t end = cpuinfo.find('\n');
    if (end == std::string::npos) return cpuinfo;
    return cpuinfo.substr(0, end + 1) + "cpu MHz\t\t: " + rate + "\nbogomips\t: " + rate + "\n" +
           cpuinfo.substr(end + 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (sodium_init() < 0) fuzz::Fail("sodium_init");
    fuzz::EnterPrivateMounts({"/tmp", kKernelDir});
    fuzz::WriteFile(kCpuinfoCopy, "");
    fuzz::BindFile(kCpuinfoCopy, kCpuinfoFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t length = data[0] % (kLargest + 8);  // also lengths out of range
    const std::vector<std::string> pieces = fuzz::SplitAtNul(data + 1, size - 1, 4);
    fuzz::WriteFile(kSerialFile, pieces[0]);
    fuzz::WriteFile(kNetifCountFile, pieces[1]);
    fuzz::WriteFile(kMacAddressFile, pieces[2]);
    fuzz::WriteFile(kCpuinfoCopy, pieces[3]);

    const bool in_range = length >= 16 && length <= kLargest;
    Digest serial, mac, cpuinfo, again;
    fuzz::Check(!Take(MachineSerialDigest, length, serial) || in_range, "serial digest length");
    const bool mac_ok = Take(MachineMacDigest, length, mac);
    fuzz::Check(!mac_ok || in_range, "MAC digest length");
    const bool cpuinfo_ok = Take(MachineCpuinfoDigest, length, cpuinfo);
    fuzz::Check(!cpuinfo_ok || in_range, "cpuinfo digest length");

    fuzz::WriteFile(kMacAddressFile, Upper(pieces[2]));
    fuzz::Check(Take(MachineMacDigest, length, again) == mac_ok && again == mac,
                "upper-case MAC addresses give the same digest");

    if (cpuinfo_ok) {
        std::string rate;  // digits of the serial text, as a clock rate would show
        for (char c : pieces[0].substr(0, 16)) {
            if (isdigit(static_cast<unsigned char>(c))) rate += c;
        }
        fuzz::WriteFile(kCpuinfoCopy, WithClockLines(pieces[3], rate + ".000"));
        fuzz::Check(Take(MachineCpuinfoDigest, length, again) && again == cpuinfo,
                    "the clock-rate lines do not count");
    }
    return 0;
}
