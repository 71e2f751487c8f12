#pragma once

#include <cstdio>

// Prints the one-line banner of -h (nothing when the build date is empty).
void PrintBanner(FILE* out);

// Prints the nine usage lines.
void PrintUsage(FILE* out);
