#pragma once

#include <string>

namespace sandbox {

enum class FsKind { kExt2, kExt4, kVfat, kNone };

// Creates an image file of size_mib MiB holding an empty file system of kind.
void MakeImage(const std::string& path, int size_mib, FsKind kind);

// True when the running kernel can mount kind.
bool KernelSupports(FsKind kind);

// A loop device over an image file. It is attached with auto-clear, so the kernel
// detaches it when its last user goes: this owner, or a mount still using it.
// Even a test that crashes leaves no device behind.
class LoopDevice {
  public:
    explicit LoopDevice(const std::string& image);
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    ~LoopDevice();

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
};

// A mount made by the test process in its private mount namespace, undone when
// the owner goes.
class HostMount {
  public:
    HostMount(const std::string& device, const std::string& dir, FsKind kind, bool read_only);
    HostMount(const HostMount&) = delete;
    HostMount& operator=(const HostMount&) = delete;
    ~HostMount();

    const std::string& dir() const { return dir_; }

  private:
    std::string dir_;
};

const char* FsTypeName(FsKind kind);

}  // namespace sandbox
