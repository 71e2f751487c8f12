#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "tests/sandbox/appliance.h"

namespace sandbox {

// The boot proof: the appliance's disk, as a run left it, is started in an
// emulator (qemu-system-x86_64, KVM where it works) with a real loader, kernel
// and ramdisk, and the machine says what it booted.
//
// The disk is an MBR disk with the factory partition (/dev/velkboot1) as
// partition 1 and the boot partition (/dev/velkboot2) as partition 2, GRUB 2
// for BIOS in the first sectors. GRUB 2 stands in for the appliance's GRUB
// legacy: the factory partition's boot/grub/grub.cfg hands over to the
// appliance's own boot/grub/grub.conf with legacy_configfile, so that file
// (its root (hd0,1), kernel and initrd lines) decides what boots; stage2 is
// never run. Only an appliance made with the boot kit's files boots (see
// boot_kit.h); any other says kNothing.

// What booted: the kernel says its set (by its setup header) and the ramdisk's
// init says its own.
enum class Booted { kOld, kNew, kMixed, kNothing };

struct BootOutcome {
    Booted booted = Booted::kNothing;
    std::string command_line;  // the kernel's, as init read it
    std::string serial;        // what the machine wrote to its serial console
    std::chrono::milliseconds took{0};
};

// For test messages: the outcome, the time and the serial output (escape
// sequences removed).
std::ostream& operator<<(std::ostream& out, Booted booted);
std::ostream& operator<<(std::ostream& out, const BootOutcome& outcome);

// The whole disk, made from two partition images (host files) at once: a
// temporary file, removed with its owner. Booting it later boots the disk as
// it stood when it was made.
class BootDisk {
  public:
    BootDisk(const std::string& factory_image, const std::string& boot_image);
    // The appliance's /dev/velkboot1 and /dev/velkboot2 as they stand now
    // (after a power cut: the repaired copies the appliance runs on).
    explicit BootDisk(const Appliance& box);
    BootDisk(const BootDisk&) = delete;
    BootDisk& operator=(const BootDisk&) = delete;
    ~BootDisk();

    // Starts the machine and waits until it powers off, GRUB gives up (an entry
    // failed, or it waits at its prompt), or the deadline passes.
    BootOutcome Boot() const;

  private:
    std::string path_;
};

// BootDisk(box).Boot(): boots the appliance's partitions as they stand now.
BootOutcome BootAppliance(const Appliance& box);

// What decides what the appliance's disk boots: every entry of the factory
// and the boot partition, by path, kind and bytes (a hash of them). Disks with
// the same fingerprint boot alike, so a table that leaves many disks boots
// each fingerprint once.
std::string BootDiskFingerprint(Appliance& box);

// Whether this run of a test program boots. A program that runs against two
// binaries boots in one run only: the variable UPDATER_BOOT_CHECKS=0 leaves
// the boots to the other (ctest gives it to the run without the label boot).
bool BootChecksEnabled();

}  // namespace sandbox
