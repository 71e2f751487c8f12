// The partition-table tool's line, as the capacity check reads it: the start,
// the size in sectors and the type of one partition. The parser is fuzzed
// through its seam RCPartitionLineParse (it takes the line); one input in
// kThroughToolEvery also goes the whole way through RCPartitionConfigs, with a
// stand-in for "/sbin/sfdisk" that prints the fuzzed output, in a private mount
// namespace (/usr an overlay, so the tool can stand there whether or not the
// machine has one).
// Properties: the whole way and the seam agree on the tool's first line (cut
// to 255 bytes as the reader cuts it), and the results do not depend on
// whether the caller asks for the start and type.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "updater/checks/capacity_check.h"

namespace {

constexpr char kToolPath[] = "/sbin/sfdisk";
constexpr char kToolOutput[] = "/tmp/sfdisk.out";
constexpr char kToolScript[] = "#!/bin/sh\nexec /bin/cat /tmp/sfdisk.out\n";
constexpr size_t kLineSize = 256;  // the reader's line buffer, NUL included
constexpr unsigned kThroughToolEvery = 16;

struct Partition {
    int64_t sectors;
    uint64_t start;
    uint64_t type;
    bool operator==(const Partition&) const = default;
};

Partition Parse(const char* line) {
    Partition p{0, 0, 0};
    p.sectors = RCPartitionLineParse(line, &p.start, &p.type);
    fuzz::Check(RCPartitionLineParse(line, nullptr, nullptr) == p.sectors,
                "the size does not depend on the out-arguments");
    return p;
}

// What fgets gives of the output: its first line, cut to the buffer.
std::string FirstLine(std::string_view output) {
    std::string line(output.substr(0, kLineSize - 1));
    size_t newline = line.find('\n');
    if (newline != std::string::npos) line.resize(newline + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::EnterPrivateMounts({"/tmp"});
    fuzz::MakeUsrWritable();
    struct stat st;
    if (lstat(kToolPath, &st) == 0) {
        fuzz::WriteFile("/tmp/sfdisk", kToolScript);
        chmod("/tmp/sfdisk", 0755);
        fuzz::BindFile("/tmp/sfdisk", kToolPath);
    } else {
        fuzz::WriteFile(kToolPath, kToolScript);  // /sbin lies in /usr here
        chmod(kToolPath, 0755);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string output(reinterpret_cast<const char*>(data), size);
    Parse(output.c_str());

    static unsigned inputs = 0;
    if (inputs++ % kThroughToolEvery != 0) return 0;
    fuzz::WriteFile(kToolOutput, output);
    Partition whole{0, 0, 0};
    whole.sectors = RCPartitionConfigs(1, "/dev/sda", &whole.start, &whole.type);
    // The whole way reads what the tool printed, NUL bytes ending the text; a
    // size that reads as negative is passed on as it is (callers take any
    // negative result for a failure).
    Partition expected = Parse(FirstLine(output).c_str());
    fuzz::Check(whole == expected, "the tool's line reads as the parser reads it",
                std::to_string(whole.sectors) + " vs " + std::to_string(expected.sectors));
    return 0;
}
