#pragma once

#include <unistd.h>

#include <string>

// The existence test of the program: anything at path, links followed.
[[nodiscard]] inline bool PathExists(const char* path) {
    return access(path, F_OK) == 0;
}
[[nodiscard]] inline bool PathExists(const std::string& path) {
    return PathExists(path.c_str());
}
