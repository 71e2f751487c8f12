/*
 * Reads the system's build number as text and as a number: the key-value read fills a zeroed
 * buffer, and the leading digits become a value capped at UINT32_MAX.
 */
#include "updater/base/build_number.h"

#include <cctype>
#include <limits>
#include <vector>

#include "lib/files/kv_file.h"
#include "updater/base/paths.h"

uint32_t LeadingDecimal(const char* text) {
    constexpr uint64_t kLargest = std::numeric_limits<uint32_t>::max();
    uint64_t value = 0;
    for (; isdigit(static_cast<unsigned char>(*text)); ++text) {
        value = value * 10 + static_cast<unsigned>(*text - '0');
        // Checked after each digit in 64 bits, before any overflow: "4294967296" gives 4294967295.
        if (value > kLargest) return kLargest;
    }
    return static_cast<uint32_t>(value);
}

SystemBuildNumber ReadSystemBuildNumber(size_t buffer_size) {
    std::vector<char> buffer(buffer_size, '\0');
    SystemBuildNumber build;
    build.result = VLIBCFileGetKeyValue(kSystemVersionFile, "buildnumber", buffer.data(),
                                        static_cast<int>(buffer.size()), 0);
    if (build.result >= 0) {
        build.text = buffer.data();
        build.number = LeadingDecimal(buffer.data());
    }
    return build;
}
