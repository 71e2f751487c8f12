#include "fuzz/manifest_files.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "lib/boot/checksum_manifest.h"
#include "lib/error_state.h"

namespace fuzz {
namespace {

constexpr size_t kKernelSize = 5000;

std::string InFolder(const std::string& name) {
    return std::string(kManifestFolder) + "/" + name;
}

// Bytes that differ from position to position, so that every probe window
// has a sum of its own.
std::string KernelBytes() {
    std::string bytes(kKernelSize, '\0');
    // Byte 0 is 3, byte 1 is 10, byte 37 is 262 & 0xff = 6; since 7 is odd, the pattern repeats
    // only every 256 bytes.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xff);
    return bytes;
}

void MakeNode(const std::string& name, mode_t kind, dev_t device) {
    // The node type in kind is joined with mode 0644; a failure ends the process, as in the other
    // setup steps.
    if (mknod(InFolder(name).c_str(), kind | 0644, device) != 0) {
        perror(("fuzz setup: mknod " + name).c_str());
        exit(1);
    }
}

}  // namespace

void PrepareManifestFolder() {
    // Must come first: kManifestFolder lies under /tmp, which this replaces with a private tmpfs.
    EnterPrivateMounts({"/tmp"});
    // The appliance's checksum tool prints "<crc> <size> <name>" for "-o 3".
    BindFile(FUZZ_CKSUM_STANDIN, kChecksumTool);
    MakeDirs(kManifestFolder);
    WriteFile(InFolder("zImage"), KernelBytes());
    WriteFile(InFolder("rd.gz"), "AB");
    WriteFile(InFolder("empty"), "");
    WriteFile(InFolder(std::string(255, 'n')), "long name");
    MakeDirs(InFolder("folder"));
    MakeNode("fifo", S_IFIFO, 0);
    MakeNode("chr", S_IFCHR, makedev(1, 3));
    MakeNode("blk", S_IFBLK, makedev(7, 0));
    if (symlink("rd.gz", InFolder("link").c_str()) != 0) {
        perror("fuzz setup: symlink");
        exit(1);
    }
}

std::string ManifestPath() {
    return InFolder(kManifestName);
}

bool IsVerificationCode(int code) {
    switch (code) {
        case 0:
        case VLIBC_ERR_OPEN:
        case VLIBC_ERR_READ:
        case VLIBC_ERR_WRITE:
        case VLIBC_ERR_SEEK:
        case VLIBC_ERR_STAT:
        case VLIBC_ERR_CKSUM_PROBE_KEY:
        case VLIBC_ERR_CKSUM_MISMATCH:
        case VLIBC_ERR_PIPE:
            return true;
        default:
            return false;
    }
}

}  // namespace fuzz
