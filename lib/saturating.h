#pragma once

#include <cstdint>
#include <limits>

// Sums of sizes read from outside files: a sum past the 64-bit range stays at
// the end of the range (a size no disk has) instead of wrapping around into a
// small or negative one.
[[nodiscard]] inline int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
