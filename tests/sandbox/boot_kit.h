#pragma once

#include <string>

#include "tests/sandbox/appliance.h"

namespace sandbox {

// The boot kit of the tests that boot the appliance, made once per build tree by
// tests/sandbox/boot/make-boot-kit: a real kernel and ramdisk for an old and a
// new boot set, GRUB 2 for BIOS, and the loaders' configurations.

// The bytes of a kit file ("zImage.old", "grub-core.img", ...), read once.
const std::string& BootKitFile(const std::string& name);

// A set of boot files as the boot partition holds them.
struct BootSet {
    std::string kernel;   // zImage
    std::string ramdisk;  // rd.gz
};
const BootSet& OldBootSet();
const BootSet& NewBootSet();

// Partition sizes that hold the kit's kernel (about 14 MB): the boot partition
// holds a whole set beside the names of the other while a set is installed,
// and the factory partition may be given a kernel and ramdisk of its own.
inline constexpr int kBootablePartitionMib = 48;
inline constexpr int kBootableFactoryMib = 40;

// The appliance's GRUB configuration (GRUB legacy, boot/grub/grub.conf).
const std::string& ApplianceGrubConf();

// Writes the loader's files on a factory partition mounted at root: the
// appliance's boot/grub/grub.conf and GRUB 2's boot/grub/grub.cfg, which hands
// over to it.
void WriteBootableFactoryFiles(const std::string& root);

// Gives the appliance a factory partition (/dev/velkboot1) with the loader's
// files and a boot partition (/dev/velkboot2) with the old set: the least
// that boots.
void AddBootableBootMedia(Appliance& box);

}  // namespace sandbox
