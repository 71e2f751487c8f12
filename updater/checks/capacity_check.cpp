// Whether an archive fits: the system partition, the data volumes, and the
// version rules applied on the way.
#include "updater/checks/capacity_check.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/log.h"
#include "lib/platform/platform_flags.h"
#include "lib/proc/proc.h"
#include "lib/raii.h"
#include "lib/saturating.h"
#include "lib/text_field.h"
#include "updater/base/settings.h"
#include "updater/base/shell.h"
#include "updater/base/status.h"
#include "updater/checks/checks.h"
#include "updater/checks/version_gate.h"

namespace {

constexpr char kLogTag[] = "updater";

// A system partition of exactly one of these sizes counts as kEnlargedSizeKb KB when the data
// partition starts after kDataPartitionStartAfter.
constexpr uint64_t kEnlargeableSizes[] = {530082, 273042};  // sectors
constexpr uint64_t kDataPartitionStartAfter = 1333331;      // sector
constexpr uint64_t kEnlargedSizeKb = 361431;
// Only running systems at or below this build are held to the data-volume rule in
// CheckRunningSystem.
constexpr int kDataVolumeRuleLastBuild = 7277;
constexpr char kRaidSystemDevice[] = "/dev/md0";
constexpr char kSystemDisk[] = "/dev/sda";
// Partitions of the system disk on models without RAID.
constexpr int kSystemPartitionNumber = 1;  // /dev/sda1
constexpr int kDataPartitionNumber = 3;    // /dev/sda3
constexpr char kPartitionTool[] = "/sbin/sfdisk";
constexpr char kSystemVolumeMessage[] =
    "System volume is insufficient to extract upgrade patch, please backup all files and "
    "restore to factory default.";

// The size of the RAID system device in KB, or -1.
int64_t RaidSystemSizeKb() {
    UniqueFd device(::open(kRaidSystemDevice, O_RDONLY | O_CLOEXEC));
    if (!device) {
        VLOG_ERR("Failed to open [%s]", kRaidSystemDevice);
        return -1;
    }
    uint64_t bytes = 0;
    if (ioctl(device.get(), BLKGETSIZE64, &bytes) != 0) {
        VLOG_ERR("Failed to ioctl get size [BLKGETSIZE64]");
        return -1;
    }
    // Shifting right by 10 turns bytes into KB.
    return static_cast<int64_t>(bytes >> 10);
}

// The user's message when no internal volume has room for the packages.
void ReportNoDataVolumeRoom(uint64_t need_kb) {
    char message[256];
    FormatCut(message,
              "Insufficient capacity for update. Please make sure the volume has at least %.2f MB "
              "available.",
              static_cast<double>((need_kb >> 10) + 1));
    UPDTExtraMessageSet(message);
}

// The checks of the archive against the running system (steps before the
// network-install part).
int CheckRunningSystem(int network_install, PATCH_VERSION_INFO* patch) {
    int code = 0;
    // The patch record comes from the working folder's VERSION, and every later check reads its
    // sizes and identifiers from it.
    if (UPDTGetPatchVersionInfo(UpdaterSettings().work_dir, patch, &code) != 0) return code;
    if (!UPDTCheckSysPartitionSize(patch->extractsize)) {
        UPDTExtraMessageSet(kSystemVolumeMessage);
        return UPDT_ERR_NO_SPACE;
    }
    SYS_VERSION_INFO system{};
    if (UPDTGetSysVersionInfo("/", &system, &code) != 0) return code;
    // In the network-install environment the system below is not the one updated.
    if (UPDTCheckVersion(&system, patch, network_install, UPDT_NEWER_BUILD_ONLY, &code) != 0) {
        return code;
    }
    if (int mismatch = UPDTCheckPlatform(system.unique, patch->unique); mismatch != 0) {
        return mismatch;
    }
    // The checks run in order: partition room, then version, then platform, then the data volume.
    // The first refusal code is returned.
    if (system.buildnumber <= kDataVolumeRuleLastBuild &&
        !UPDTDataVolumeRule(patch->packageextractsize, "CheckPackageSize", kLogTag,
                            ReportNoDataVolumeRoom)) {
        return UPDT_ERR_NO_SPACE;
    }
    return 0;
}

}  // namespace

int64_t RCPartitionConfigs(int partition, const char* disk, uint64_t* start, uint64_t* type) {
    if (partition <= 0 || !disk) return -1;
    // Both "sda" and "/dev/sda" become "/dev/sda". For partition 3 the tool runs as sfdisk -l -uS
    // -N3 /dev/sda, and only its first output line is parsed.
    if (strncmp(disk, "/dev/", 5) == 0) disk += 5;
    char device[64], number[64];
    FormatCut(device, "/dev/%s", disk);
    FormatCut(number, "-N%d", partition);
    FILE* tool = VLIBCPopen(kPartitionTool, "r", "-l", "-uS", number, device, nullptr);
    if (!tool) return -1;
    char line[256] = {};
    bool read = VLIBCProcFgets(line, sizeof(line), tool) != nullptr;
    static_cast<void>(VLIBCPclose(tool));  // the line read is the answer, not the tool's status
    return read ? RCPartitionLineParse(line, start, type) : -1;
}

int64_t RCPartitionLineParse(const char* line, uint64_t* start, uint64_t* type) {
    // device, start, (skipped), size in sectors, type in hex, then a blank or tab
    unsigned long long first = 0, kind = 0;
    long long sectors = 0;
    char after = 0;
    // All four conversions must succeed, and the character after the hex type must be a blank or
    // tab. For "/dev/sda3 1333332 x 1000 83 Linux" this gives start 1333332, size 1000 and type
    // 0x83, while a line ending "83\n" is refused.
    if (!line || sscanf(line, "%*s %llu %*s %lld %llx%c", &first, &sectors, &kind, &after) != 4 ||
        (after != ' ' && after != '\t')) {
        return -1;
    }
    if (start) *start = first;
    if (type) *type = kind;
    return sectors;
}

int UPDTIsSysPartitionResizeable(int64_t sectors) {
    uint64_t start = 0, type = 0;
    if (RCPartitionConfigs(kDataPartitionNumber, kSystemDisk, &start, &type) < 0) {
        VLOG_ERR("RCPartitionConfigs(/dev/sda3) failed");
        return 0;
    }
    // A data partition starting at or before the threshold sector means the system partition
    // cannot be enlarged, whatever its size.
    if (start <= kDataPartitionStartAfter) {
        VLOG_ERR("System Partition is not resizeable. (%llu)",
                 static_cast<unsigned long long>(start));
        return 0;
    }
    for (uint64_t size : kEnlargeableSizes) {
        if (static_cast<uint64_t>(sectors) == size) return 1;
    }
    return 0;
}

int UPDTCheckSysPartitionSize(int64_t extract_kb) {
    // SaturatingAdd keeps a huge extractsize from wrapping round to a small requirement.
    const int64_t required = SaturatingAdd(extract_kb, kSpareRoomKb);
    uint64_t available;
    if (VLIBCIsRaidSupported()) {
        int64_t size = RaidSystemSizeKb();
        if (size < 0) return 0;
        available = static_cast<uint64_t>(size);
    } else {
        uint64_t start = 0, type = 0;
        int64_t sectors = RCPartitionConfigs(kSystemPartitionNumber, kSystemDisk, &start, &type);
        if (sectors < 0) {
            VLOG_ERR("RCPartitionConfigs(/dev/sda1) failed");
            return 0;
        }
        // Sectors of 512 bytes are halved into KB: for example, 200000 sectors give 100000 KB. A
        // partition that can be enlarged counts as kEnlargedSizeKb instead.
        available = UPDTIsSysPartitionResizeable(sectors) ? kEnlargedSizeKb
                                                          : static_cast<uint64_t>(sectors) / 2;
    }
    if (available < static_cast<uint64_t>(required)) {
        VLOG_ERR("System Partition is not sufficient. (%lu < %lld)",
                 static_cast<unsigned long>(available), static_cast<long long>(required));
        return 0;
    }
    return 1;
}

int CheckPackageSize(int network_install, PATCH_VERSION_INFO* patch) {
    *patch = PATCH_VERSION_INFO{};
    // In the network-install environment every way out clears /tmpRoot, mounted or not.
    MountedSystemPartition root(network_install ? MountedSystemPartition::Release::kOnEveryExit
                                                : MountedSystemPartition::Release::kAfterMount);
    int result = CheckRunningSystem(network_install, patch);
    if (result == 0 && network_install) {
        // The on-disk check takes the archive record CheckRunningSystem has already read into
        // patch, through this lambda, rather than reading VERSION again.
        result = UPDTCheckSystemOnDisk(root, [patch](PATCH_VERSION_INFO* archive, int*) {
            *archive = *patch;
            return 0;
        });
    }
    return result;
}
