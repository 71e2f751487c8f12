/*
 * Reads the boot kit's files from the SANDBOX_BOOT_KIT folder on first use and keeps their bytes
 * for the rest of the process, so later callers get a reference to the same cached string. The old
 * and new boot sets and the GRUB configurations come from that cache. AddBootableBootMedia puts
 * them on two ext2 devices of the appliance: the loader's files on the factory partition and the
 * old set on the boot partition.
 */
#include "tests/sandbox/boot_kit.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "tests/sandbox/host_files.h"

namespace sandbox {

const std::string& BootKitFile(const std::string& name) {
    // The mutex guards the cache against two first reads at once. Returned references stay valid
    // because std::map never moves its entries when another is inserted.
    static std::mutex mutex;
    static std::map<std::string, std::string> files;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = files.find(name);
    if (it == files.end()) {
        const std::string path = std::string(SANDBOX_BOOT_KIT) + "/" + name;
        std::string bytes = ReadHostFile(path);
        // An empty read counts as a missing file, so a kit file can never be zero bytes.
        if (bytes.empty()) {
            throw std::runtime_error(path + " is missing: build the target boot_kit");
        }
        it = files.emplace(name, std::move(bytes)).first;
    }
    return it->second;
}

const BootSet& OldBootSet() {
    // Built once, holding copies of the cached bytes.
    static const BootSet set{BootKitFile("zImage.old"), BootKitFile("rd.old.gz")};
    return set;
}

const BootSet& NewBootSet() {
    static const BootSet set{BootKitFile("zImage.new"), BootKitFile("rd.new.gz")};
    return set;
}

const std::string& ApplianceGrubConf() {
    return BootKitFile("grub.conf");
}

void WriteBootableFactoryFiles(const std::string& root) {
    WriteHostFile(root + "/boot/grub/grub.conf", ApplianceGrubConf());
    WriteHostFile(root + "/boot/grub/grub.cfg", BootKitFile("grub.cfg"));
}

void AddBootableBootMedia(Appliance& box) {
    box.AddDevice("/dev/velkboot1", FsKind::kExt2, kBootableFactoryMib);
    box.WithDeviceFiles("/dev/velkboot1", WriteBootableFactoryFiles);
    box.AddDevice("/dev/velkboot2", FsKind::kExt2, kBootablePartitionMib);
    // The set goes under the names zImage and rd.gz, which are the names BootSet stands for.
    box.WithDeviceFiles("/dev/velkboot2", [](const std::string& root) {
        WriteHostFile(root + "/zImage", OldBootSet().kernel);
        WriteHostFile(root + "/rd.gz", OldBootSet().ramdisk);
    });
}

}  // namespace sandbox
