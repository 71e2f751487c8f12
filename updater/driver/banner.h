#pragma once

#include <cstdio>

// Prints the one-line banner of -h (nothing when the build date is empty):
// false when it could not be written.
[[nodiscard]] bool PrintBanner(FILE* out);

// Prints the nine usage lines: false when any could not be written.
[[nodiscard]] bool PrintUsage(FILE* out);
