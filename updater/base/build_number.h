#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The running system's build number: "buildnumber" of /etc.defaults/VERSION.
// Each reader keeps the buffer size it has always had (a value that does not
// fit fails the read), and decides itself what a failed read means.
struct SystemBuildNumber {
    int result = -1;      // the key-value reader's: negative on failure, 0 when empty
    std::string text;     // the value as read
    uint32_t number = 0;  // its leading decimal digits (none: 0), at most UINT32_MAX
};

[[nodiscard]] SystemBuildNumber ReadSystemBuildNumber(size_t buffer_size);

// The number that the leading decimal digits of text spell, at most UINT32_MAX.
[[nodiscard]] uint32_t LeadingDecimal(const char* text);
