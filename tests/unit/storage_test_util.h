#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/sz_list.h"

// Helpers of the storage and service-configuration tests.
namespace storagetest {

// Mounts made by a test, undone in reverse order when the owner goes.
class Mounts {
  public:
    Mounts() = default;
    Mounts(const Mounts&) = delete;
    Mounts& operator=(const Mounts&) = delete;
    ~Mounts() { UnmountAll(); }

    // Creates dir when needed and mounts there; false with errno on failure.
    bool Add(const std::string& source, const std::string& dir, const std::string& type,
             unsigned long flags = 0, const char* data = nullptr) {
        std::error_code ignored;
        std::filesystem::create_directories(dir, ignored);
        if (mount(source.c_str(), dir.c_str(), type.c_str(), flags | MS_SILENT, data) != 0) {
            return false;
        }
        dirs_.push_back(dir);
        return true;
    }

    // Makes the mount at dir read-only (it must be the last one made there).
    bool MakeReadOnly(const std::string& dir) {
        return mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

    void UnmountAll() {
        for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
        dirs_.clear();
    }

  private:
    std::vector<std::string> dirs_;
};

inline std::vector<std::string> Entries(const SzList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.size(); ++i) out.emplace_back(list[i]);
    return out;
}

// Recreates an empty folder.
inline void FreshFolder(const std::string& dir) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
}

}  // namespace storagetest
