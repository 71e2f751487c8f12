/*
 * Builds a raw BIOS disk from the appliance's factory and boot partition images, boots it in QEMU,
 * and reads from the serial console which kernel and ramdisk came up. BootDisk lays out a DOS
 * partition table with sfdisk, writes GRUB's boot code and core image before partition 1, and
 * copies both images in, leaving zero blocks as holes. Boot runs the emulator under a deadline,
 * and ReadOutcome parses the two marker lines the booted system prints. BootDiskFingerprint lists
 * both devices' trees through read-only mounts, and BootChecksEnabled reads an environment switch.
 */
#include "tests/sandbox/boot_check.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tests/sandbox/boot_kit.h"
#include "tests/sandbox/host_files.h"
#include "tests/sandbox/host_process.h"
#include "tests/sandbox/state_fingerprint.h"

namespace sandbox {
namespace {

constexpr char kFactoryDevice[] = "/dev/velkboot1";
constexpr char kBootDevice[] = "/dev/velkboot2";
constexpr off_t kSector = 512;
// Partition 1 starts at 1 MiB, where partitioning tools put it; GRUB 2's core
// image lives in the sectors before it.
constexpr off_t kFirstPartition = 1 << 20;
constexpr size_t kMbrCode = 440;  // the MBR's code, before the disk signature and table
// A plain emulated boot takes about 10 s; the machine may be busy.
constexpr auto kBootDeadline = std::chrono::seconds(180);
// What GRUB shows when nothing will boot without a key pressed: the line after
// an entry failed (it then waits and tries again), and its prompts.
constexpr const char* kGrubGaveUp[] = {"Press any key to continue", "grub> ", "grub rescue> "};
constexpr char kKernelLine[] = "APPLIANCE-KERNEL ";
constexpr char kBootedLine[] = "APPLIANCE-BOOTED ";

off_t SizeOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    // sfdisk is given starts and sizes in sectors, so an image with a partial sector could not be
    // described.
    if (st.st_size % kSector != 0) throw std::runtime_error(path + " is not whole sectors");
    return st.st_size;
}

// Copies the image into the disk at offset, leaving blocks of zeros as holes.
void CopyInto(int disk, const std::string& image, off_t offset) {
    int in = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw std::runtime_error("cannot open " + image);
    // The disk was grown with ftruncate and is all zeros, so skipping a block of zeros leaves the
    // same bytes.
    std::vector<char> block(1 << 20);
    for (off_t done = 0;;) {
        ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(in);
            throw std::runtime_error("cannot read " + image);
        }
        if (n == 0) break;
        // Only the n bytes read are checked, so a short last block is judged correctly.
        const bool zeros = std::all_of(block.begin(), block.begin() + n, [](char c) { return !c; });
        if (!zeros && pwrite(disk, block.data(), static_cast<size_t>(n), offset + done) != n) {
            ::close(in);
            throw std::runtime_error("cannot write the boot disk");
        }
        done += n;
    }
    ::close(in);
}

void WriteAt(int disk, const std::string& bytes, size_t size, off_t offset) {
    // bytes must hold at least size bytes; only the first size are written, which for boot.img
    // keeps the table untouched.
    if (bytes.size() < size ||
        pwrite(disk, bytes.data(), size, offset) != static_cast<ssize_t>(size)) {
        throw std::runtime_error("cannot write the loader into the boot disk");
    }
}

// The image file behind a device of the appliance, once what the device's
// users wrote has reached it.
std::string FlushedImageOf(const Appliance& box, const char* device) {
    const std::string loop = box.LoopPathOf(device);
    // fsync on the loop device pushes its cached writes into the backing image before that file is
    // read directly.
    int fd = ::open(loop.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot flush " + loop);
    }
    ::close(fd);
    return box.ImagePathOf(device);
}

std::string StripEscapes(const std::string& text) {
    // Removes terminal escape sequences (CSI sequences, ESC c, ESC ( and ESC )) and carriage
    // returns, so marker lines match cleanly.
    static const std::regex kEscape("\x1b(\\[[0-9;?]*[A-Za-z]|[c()][0-9A-Za-z]?)|\r");
    return std::regex_replace(text, kEscape, "");
}

// The rest of the line after the last occurrence of marker, or nothing.
std::optional<std::string> LineAfter(const std::string& text, const std::string& marker) {
    size_t at = text.rfind(marker);
    if (at == std::string::npos) return std::nullopt;
    at += marker.size();
    // With no newline after the marker, the length is huge and substr clamps it to the end of the
    // text.
    return text.substr(at, text.find('\n', at) - at);
}

BootOutcome ReadOutcome(const std::string& serial) {
    BootOutcome outcome;
    outcome.serial = StripEscapes(serial);
    const auto kernel = LineAfter(outcome.serial, kKernelLine);
    const auto booted = LineAfter(outcome.serial, kBootedLine);
    // Without both markers the outcome keeps its default state, with only the cleaned serial
    // filled in.
    if (!kernel || !booted) return outcome;
    // Example: "new root=/dev/vda2 quiet" gives ramdisk "new" and command line "root=/dev/vda2
    // quiet". A kernel line "new" then gives kNew, "old" gives kMixed, and equal names other than
    // old or new leave booted as it was.
    const std::string ramdisk = booted->substr(0, booted->find(' '));
    outcome.command_line =
        booted->size() > ramdisk.size() ? booted->substr(ramdisk.size() + 1) : "";
    if (*kernel != ramdisk) {
        outcome.booted = Booted::kMixed;
    } else if (ramdisk == "old") {
        outcome.booted = Booted::kOld;
    } else if (ramdisk == "new") {
        outcome.booted = Booted::kNew;
    }
    return outcome;
}

bool GrubGaveUp(const std::string& serial) {
    return std::any_of(std::begin(kGrubGaveUp), std::end(kGrubGaveUp),
                       [&](const char* text) { return serial.find(text) != std::string::npos; });
}

std::string Accelerator() {
    const std::string chosen = BootKitFile("accel");
    // rfind at 0 is a prefix test: a boot kit accel value starting with "kvm" picks KVM, anything
    // else falls back to TCG software emulation.
    return chosen.rfind("kvm", 0) == 0 ? "kvm" : "tcg";
}

// Runs the emulator on the disk until it ends, GRUB gives up on its entry or
// the deadline passes; returns what it wrote.
std::string RunMachine(const std::string& disk) {
    const std::string out_path = disk + ".serial";
    // -no-reboot turns a reboot into the emulator ending; -nographic sends the serial console to
    // stdout.
    std::vector<std::string> argv = {"qemu-system-x86_64", "-nographic", "-no-reboot"};
    argv.insert(argv.end(), {"-nic", "none", "-m", "256", "-accel", Accelerator()});
    argv.insert(argv.end(), {"-drive", "file=" + disk + ",format=raw,if=virtio", "-boot", "c"});
    std::vector<char*> args;
    // The argument pointers are built before fork, so the child only opens, duplicates and execs.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The parent's pid is taken before fork so the child can tell whether the parent died before
    // prctl took effect.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot fork the emulator");
    if (pid == 0) {
        // The machine dies with the test.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent is already gone, the death signal would never come, so the child quits.
        if (getppid() != parent) _exit(127);
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        // Standard output and standard error both go to the serial file that the parent re-reads.
        dup2(out, 2);
        execvp(args[0], args.data());
        _exit(127);
    }

    const auto deadline = std::chrono::steady_clock::now() + kBootDeadline;
    // A pidfd becomes readable when the child ends. If it cannot be opened, each round checks with
    // a non-blocking waitpid instead.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        struct pollfd pfd = {pidfd, POLLIN, 0};
        ended = pidfd >= 0 ? poll(&pfd, 1, 200) > 0 : waitpid(pid, nullptr, WNOHANG) == pid;
        // The whole serial file is re-read each round; once GRUB shows a give-up text, the loop
        // stops early.
        if (!ended && GrubGaveUp(ReadHostFile(out_path))) break;
    }
    // Both on the deadline and when GRUB gave up, the emulator is killed; the waitpid below reaps
    // it either way, retrying on EINTR.
    if (!ended) kill(pid, SIGKILL);
    if (pidfd >= 0) ::close(pidfd);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    std::string serial = ReadHostFile(out_path);
    ::unlink(out_path.c_str());
    return serial;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, Booted booted) {
    switch (booted) {
        case Booted::kOld:
            return out << "old set";
        case Booted::kNew:
            return out << "new set";
        case Booted::kMixed:
            return out << "a kernel and a ramdisk of different sets";
        case Booted::kNothing:
            return out << "did not boot";
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const BootOutcome& outcome) {
    // Only the last 4000 characters of the console are shown, marked "(end)".
    constexpr size_t kTail = 4000;
    const std::string& serial = outcome.serial;
    // took is in milliseconds: 12345 becomes "12.3 s".
    out << "boot: " << outcome.booted << " after " << std::fixed << std::setprecision(1)
        << static_cast<double>(outcome.took.count()) / 1000 << " s; serial console"
        << (serial.size() > kTail ? " (end)" : "") << ":\n"
        << (serial.size() > kTail ? serial.substr(serial.size() - kTail) : serial) << "\n";
    return out;
}

BootDisk::BootDisk(const std::string& factory_image, const std::string& boot_image) {
    const char* tmp = getenv("TMPDIR");
    path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/appliance-disk.XXXXXX";
    int disk = mkstemp(path_.data());
    if (disk < 0) throw std::runtime_error("cannot create " + path_);
    const off_t factory_size = SizeOf(factory_image);
    const off_t boot_size = SizeOf(boot_image);
    // Example: a 64 MiB factory image puts partition 2 at 65 MiB, sector 133120, after partition 1
    // at sector 2048.
    const off_t second = kFirstPartition + factory_size;
    // ftruncate makes a sparse, all-zero file covering both partitions.
    if (ftruncate(disk, second + boot_size) != 0) {
        ::close(disk);
        throw std::runtime_error("cannot size " + path_);
    }
    ::close(disk);
    std::ostringstream table;
    table << "label: dos\n"
          << "start=" << kFirstPartition / kSector << ", size=" << factory_size / kSector
          << ", type=83\n"
          << "start=" << second / kSector << ", size=" << boot_size / kSector << ", type=83\n";
    // The table and the disk path go to the shell as $1 and $2, so neither needs quoting; printf
    // feeds the table to sfdisk's standard input.
    RunHostProgramOrThrow(
        {"sh", "-c", "printf '%s' \"$1\" | sfdisk -q \"$2\"", "sh", table.str(), path_});

    disk = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (disk < 0) throw std::runtime_error("cannot open " + path_);
    try {
        // GRUB 2 for BIOS: its MBR code (the partition table stays), and the
        // core image from the second sector on.
        WriteAt(disk, BootKitFile("grub-boot.img"), kMbrCode, 0);
        const std::string& core = BootKitFile("grub-core.img");
        // The core image starts at sector 1 and must end before 1 MiB: at most 1048064 bytes.
        if (static_cast<off_t>(core.size()) > kFirstPartition - kSector) {
            throw std::runtime_error("GRUB's core image does not fit before partition 1");
        }
        WriteAt(disk, core, core.size(), kSector);
        CopyInto(disk, factory_image, kFirstPartition);
        CopyInto(disk, boot_image, second);
    } catch (...) {
        ::close(disk);
        throw;
    }
    ::close(disk);
}

BootDisk::BootDisk(const Appliance& box)
    : BootDisk(FlushedImageOf(box, kFactoryDevice), FlushedImageOf(box, kBootDevice)) {}

BootDisk::~BootDisk() {
    ::unlink(path_.c_str());
}

BootOutcome BootDisk::Boot() const {
    const auto start = std::chrono::steady_clock::now();
    // took covers the whole emulator run plus parsing the output.
    BootOutcome outcome = ReadOutcome(RunMachine(path_));
    outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::cout << "[ boot ] " << outcome.booted << " after " << outcome.took.count() << " ms ("
              << Accelerator() << ")" << std::endl;
    return outcome;
}

BootOutcome BootAppliance(const Appliance& box) {
    // The temporary disk exists only for this one boot and is unlinked afterwards.
    return BootDisk(box).Boot();
}

std::string BootDiskFingerprint(Appliance& box) {
    std::string fingerprint;
    // Each device's name line is followed by its tree entries, without owners. The read-only
    // mounts keep the listing from changing the images.
    for (const char* device : {kFactoryDevice, kBootDevice}) {
        fingerprint += std::string(device) + "\n";
        box.WithDeviceFiles(
            device,
            [&](const std::string& root) {
                for (const std::string& entry : TreeEntries(root, /*with_owner=*/false))
                    fingerprint += entry + "\n";
            },
            /*read_only=*/true);
    }
    return fingerprint;
}

bool BootChecksEnabled() {
    const char* chosen = getenv("UPDATER_BOOT_CHECKS");
    // Boot checks run when the variable is unset or holds anything other than "0".
    return !chosen || std::string(chosen) != "0";
}

}  // namespace sandbox
