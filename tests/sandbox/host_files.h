#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

// Host files of tests: written whole (folders made as needed), read whole ("" when missing).
void WriteHostFile(const std::string& path, std::string_view content, mode_t mode = 0644);
std::string ReadHostFile(const std::string& path);

// The names in a host folder, sorted, without ".", ".." and a file system's
// lost+found; empty when the folder cannot be read.
std::vector<std::string> ListHostDir(const std::string& path);

// Creates every folder of path that is missing.
void MakeHostDirs(const std::string& path, mode_t mode = 0755);

}  // namespace sandbox
