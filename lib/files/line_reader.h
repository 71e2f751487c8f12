#pragma once

#include <cstdio>
#include <string>

enum class LineRead { kLine, kEnd, kError };

// Reads one whole line of any length, its line feed included.
[[nodiscard]] LineRead ReadLine(FILE* f, std::string& line);

// Writes bytes as they are (a line may hold NUL bytes); false on a write error.
[[nodiscard]] bool WriteBytes(FILE* f, const std::string& bytes);
