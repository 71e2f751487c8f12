#include "lib/vault/machine_digest.h"

#include <cpuid.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "lib/raii.h"
#include "lib/vault/secure_memory.h"

namespace {

constexpr size_t kSerialMaxBytes = 35;
constexpr unsigned long kMaxInterfaces = 65535;
constexpr size_t kMacBytes = 6;
constexpr size_t kMacLineBytes = 2 * kMacBytes + 1;  // hexadecimal digits and the line feed
constexpr size_t kCpuinfoMaxBytes = 8 << 20;         // far beyond any processor count
constexpr size_t kFirstReadBytes = 64 << 10;
constexpr std::string_view kClockRateLines[] = {"cpu MHz\t\t:", "bogomips\t:"};

constexpr unsigned kSignatureLeaf = 1;
constexpr unsigned kBrandLeaves[] = {0x80000002, 0x80000003, 0x80000004};
constexpr size_t kBrandBytes = 48;

enum class Extent {
    kPrefix,  // the first bytes, up to the limit
    kWhole,   // the whole file, which must not be longer than the limit
};

// Reads up to limit bytes of path into guarded memory, growing the block as the
// file turns out longer (kernel files tell no size). false when path cannot be
// opened or read, or (kWhole) is longer than limit.
bool ReadSecureFile(const char* path, size_t limit, Extent extent, SecureBuffer& out,
                    size_t& length) {
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    // One byte more than the limit tells a whole file that is too long.
    const size_t cap = extent == Extent::kWhole ? limit + 1 : limit;
    SecureBuffer buffer(std::min(cap, kFirstReadBytes));
    if (!buffer) return false;
    length = 0;
    while (length < cap) {
        if (length == buffer.size()) {
            SecureBuffer bigger(std::min(cap, buffer.size() * 2));
            if (!bigger) return false;
            memcpy(bigger.data(), buffer.data(), length);
            buffer = std::move(bigger);
        }
        ssize_t n = ::read(fd.get(), buffer.data() + length, buffer.size() - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        length += static_cast<size_t>(n);
    }
    if (length > limit) return false;
    out = std::move(buffer);
    return true;
}

int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The interface count as "%u" reads it; 0 when unreadable or out of range.
unsigned long InterfaceCount() {
    char text[32] = {};
    UniqueFd fd(::open(kNetifCountFile, O_RDONLY | O_CLOEXEC));
    if (!fd || ::read(fd.get(), text, sizeof(text) - 1) <= 0) return 0;
    errno = 0;
    char* end = nullptr;
    unsigned long count = strtoul(text, &end, 10);
    if (end == text || errno == ERANGE || count > kMaxInterfaces) return 0;
    return count;
}

// Decodes one line "xxxxxxxxxxxx\n" into six bytes; false for any other form.
bool DecodeMacLine(const unsigned char* line, unsigned char* mac) {
    if (line[kMacLineBytes - 1] != '\n') return false;
    for (size_t i = 0; i < kMacBytes; ++i) {
        int high = HexValue(line[2 * i]), low = HexValue(line[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        mac[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}

bool IsClockRateLine(std::string_view line) {
    return std::any_of(std::begin(kClockRateLines), std::end(kClockRateLines),
                       [&](std::string_view mark) { return line.find(mark) != line.npos; });
}

}  // namespace

int MachineSerialDigest(unsigned char* out, size_t length) {
    SecureHash hash(length);
    SecureBuffer text;
    size_t read = 0;
    if (!hash.ok() || !ReadSecureFile(kSerialFile, kSerialMaxBytes, Extent::kPrefix, text, read) ||
        read == 0) {
        return 0;
    }
    std::string_view serial = text.view(read);
    serial = serial.substr(0, serial.find('\n'));  // the first line, without its line end
    return hash.Update(serial) && hash.Final(out) ? 1 : 0;
}

int MachineMacDigest(unsigned char* out, size_t length) {
    SecureHash hash(length);
    unsigned long count = hash.ok() ? InterfaceCount() : 0;
    if (count == 0) return 0;
    // Exactly the first count lines; lines after them are not read.
    SecureBuffer text, macs(count * kMacBytes);
    size_t read = 0;
    if (!macs ||
        !ReadSecureFile(kMacAddressFile, count * kMacLineBytes, Extent::kPrefix, text, read) ||
        read < count * kMacLineBytes) {
        return 0;
    }
    for (unsigned long i = 0; i < count; ++i) {
        if (!DecodeMacLine(text.data() + i * kMacLineBytes, macs.data() + i * kMacBytes)) return 0;
    }
    return hash.Update(macs.data(), macs.size()) && hash.Final(out) ? 1 : 0;
}

int MachineCpuDigest(unsigned char* out, size_t length) {
    SecureHash hash(length);
    // Registers of leaf 1, then of the three brand leaves: the brand string's 48
    // bytes follow each other in the block as the processor returns them.
    SecureBuffer regs(16 * sizeof(unsigned));
    if (!hash.ok() || !regs) return 0;
    auto* r = reinterpret_cast<unsigned*>(regs.data());
    if (!__get_cpuid(kSignatureLeaf, &r[0], &r[1], &r[2], &r[3])) return 0;
    for (size_t i = 0; i < std::size(kBrandLeaves); ++i) {
        unsigned* leaf = &r[4 + 4 * i];
        if (!__get_cpuid(kBrandLeaves[i], &leaf[0], &leaf[1], &leaf[2], &leaf[3])) return 0;
    }
    const unsigned char* brand = regs.data() + 4 * sizeof(unsigned);
    size_t brand_length = strnlen(reinterpret_cast<const char*>(brand), kBrandBytes);
    return hash.Update(regs.data(), sizeof(unsigned)) && hash.Update(brand, brand_length) &&
                   hash.Final(out)
               ? 1
               : 0;
}

int MachineCpuinfoDigest(unsigned char* out, size_t length) {
    SecureHash hash(length);
    SecureBuffer text;
    size_t read = 0;
    if (!hash.ok() || !ReadSecureFile(kCpuinfoFile, kCpuinfoMaxBytes, Extent::kWhole, text, read)) {
        return 0;
    }
    std::string_view rest = text.view(read);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        size_t line_length = end == rest.npos ? rest.size() : end + 1;
        std::string_view line = rest.substr(0, line_length);
        if (!IsClockRateLine(line) && !hash.Update(line)) return 0;
        rest.remove_prefix(line_length);
    }
    return hash.Final(out) ? 1 : 0;
}
