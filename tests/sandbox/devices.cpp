/*
 * Wraps the host tools and kernel calls the tests use for disks. truncate and mkfs make images,
 * /proc/filesystems tells which kinds mount, LoopDevice attaches an image to a free loop device,
 * and HostMount mounts a device and lazily unmounts it on destruction. A mount goes on a
 * LoopDevice's path(), so it is made after the device and destroyed before it.
 */
#include "tests/sandbox/devices.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "tests/sandbox/host_process.h"

namespace sandbox {

const char* FsTypeName(FsKind kind) {
    switch (kind) {
        case FsKind::kExt2:
            return "ext2";
        case FsKind::kExt4:
            return "ext4";
        case FsKind::kVfat:
            return "vfat";
        case FsKind::kNone:
            return "";
    }
    // Reached only for a value outside the enum, and treated as kNone.
    return "";
}

void MakeImage(const std::string& path, int size_mib, FsKind kind) {
    // Extending the file with truncate leaves it zero-filled; with kNone it gets no file system.
    RunHostProgramOrThrow({"truncate", "-s", std::to_string(size_mib) + "M", path});
    switch (kind) {
        case FsKind::kExt2:
            // -F makes mkfs work on a regular file without asking.
            RunHostProgramOrThrow({"mkfs.ext2", "-q", "-F", path});
            break;
        case FsKind::kExt4:
            RunHostProgramOrThrow({"mkfs.ext4", "-q", "-F", path});
            break;
        case FsKind::kVfat:
            RunHostProgramOrThrow({"mkfs.vfat", path});
            break;
        case FsKind::kNone:
            break;
    }
}

bool KernelSupports(FsKind kind) {
    std::ifstream list("/proc/filesystems");
    std::string line;
    while (std::getline(list, line)) {
        // Lines look like "nodev\tproc" or "\text4", so the name is what follows the tab. With no
        // tab, npos + 1 is 0 and the whole line is compared. The size check skips blank lines.
        if (line.size() > 1 && line.substr(line.find('\t') + 1) == FsTypeName(kind)) return true;
    }
    return false;
}

LoopDevice::LoopDevice(const std::string& image) {
    int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) throw std::runtime_error("cannot open /dev/loop-control");
    // LOOP_CTL_GET_FREE only names a free device; another process may configure it first. Each
    // failure tries again, up to 64 times, until fd_ is set.
    for (int attempt = 0; attempt < 64 && fd_ < 0; ++attempt) {
        int number = ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) break;
        std::string path = "/dev/loop" + std::to_string(number);
        int dev = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        // Reopened on every attempt and closed after LOOP_CONFIGURE, which holds its own reference
        // to the file.
        int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
        if (dev < 0 || backing < 0) {
            if (dev >= 0) ::close(dev);
            if (backing >= 0) ::close(backing);
            continue;
        }
        struct loop_config config;
        memset(&config, 0, sizeof(config));
        config.fd = static_cast<__u32>(backing);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        // The zeroed struct and LO_NAME_SIZE - 1 keep the name terminated; longer paths are cut
        // short.
        strncpy(reinterpret_cast<char*>(config.info.lo_file_name), image.c_str(), LO_NAME_SIZE - 1);
        int rc = ioctl(dev, LOOP_CONFIGURE, &config);
        ::close(backing);
        if (rc == 0) {
            fd_ = dev;
            path_ = path;
        } else {
            ::close(dev);  // taken by another process meanwhile: try the next one
        }
    }
    ::close(control);
    if (fd_ < 0) throw std::runtime_error("cannot attach a loop device to " + image);
}

LoopDevice::~LoopDevice() {
    if (fd_ >= 0) ::close(fd_);
}

HostMount::HostMount(const std::string& device, const std::string& dir, FsKind kind, bool read_only)
    : dir_(dir) {
    // MS_SILENT keeps the kernel from logging a failed mount.
    unsigned long flags = MS_SILENT | (read_only ? MS_RDONLY : 0);
    if (mount(device.c_str(), dir.c_str(), FsTypeName(kind), flags, nullptr) != 0) {
        throw std::runtime_error("cannot mount " + device + " at " + dir + ": " + strerror(errno));
    }
}

HostMount::~HostMount() {
    // MNT_DETACH unmounts even while the mount is busy. The result is ignored, so the destructor
    // never throws.
    umount2(dir_.c_str(), MNT_DETACH);
}

}  // namespace sandbox
