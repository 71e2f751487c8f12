#include "updater/boot/grub_update.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include "lib/boot/boot_lock.h"
#include "lib/boot/checksum_manifest.h"
#include "lib/error_state.h"
#include "lib/files/fresh_file.h"
#include "lib/files/kv_file.h"
#include "lib/files/path_exists.h"
#include "lib/log.h"
#include "lib/proc/proc.h"
#include "lib/raii.h"
#include "updater/base/build_number.h"
#include "updater/base/paths.h"
#include "updater/base/shell.h"
#include "updater/boot/file_install.h"

namespace {

constexpr char kLogTag[] = "updater";

constexpr char kHwVersionPath[] = "/proc/sys/kernel/velk_hw_version";
constexpr char kGrubVersionFile[] = "GRUB_VER";
constexpr char kGrubVersionKey[] = "GRUB_VERSION";
constexpr char kGrubFolder[] = "boot/grub/";
constexpr char kStage2[] = "stage2";
constexpr char kTempManifest[] = "/tmp/checksum.velk.boot1";
constexpr size_t kBuildNumberSize = 1024;

// Partition versions that cannot be read count as newest, archive versions as
// oldest: neither starts an installation by version.
constexpr int kUnreadableOldVersion = 9999;
constexpr int kUnreadableNewVersion = -1;
// A partition without a version file holds a loader of no known version: any
// archive version (1 to 99) is newer, so the archive's loader goes in, and its
// GRUB_VER only once that loader is verified.
constexpr int kNoOldVersion = 0;

constexpr int kOrdinaryBuildThreshold = 5634;
// Without stage2 in the archive the partition is not looked at: its version
// counts as the ordinary threshold, which no archive version (1 to 99) reaches.
constexpr int kVersionWithoutStage2 = kOrdinaryBuildThreshold;

struct GrubModel {
    const char* model;  // "" matches every other model
    const char* source;
    int build_threshold;
};

constexpr GrubModel kGrubModels[] = {
    {"KX-100", "grub.oldmodel", 7173},
    {"KX-900", "grub.oldmodel", 7173},
    {"", kStage2, kOrdinaryBuildThreshold},
};

const GrubModel& ModelSettings(const char* model) {
    for (const GrubModel& m : kGrubModels) {
        if (strcmp(m.model, model) == 0) return m;
    }
    return kGrubModels[std::size(kGrubModels) - 1];
}

bool IsLegacy(const GrubModel& settings) {
    return strcmp(settings.source, kStage2) != 0;
}

// GRUB_VERSION of a version file: 1 to 99, or fallback.
int ReadGrubVersion(const char* path, int fallback, const char* failure) {
    char value[32] = {};
    if (VLIBCFileGetKeyValue(path, kGrubVersionKey, value, sizeof(value), 0) <= 0) {
        VLOG_ERR("%s", failure);
        return fallback;
    }
    int version = atoi(value);
    return version >= 1 && version <= 99 ? version : fallback;
}

// The version on the factory partition (mounted for the look), or nothing
// when the partition cannot be mounted: the step cannot decide then, and is
// tried again, instead of counting the partition as current.
std::optional<int> OldGrubVersion() {
    MountedPartition factory(kFactoryPartitionDevice);
    if (!factory.ok()) {
        VLOG_ERR("Failed to mount factory partition");
        return std::nullopt;
    }
    std::string installed = std::string(kBootMountPoint) + "/" + kGrubVersionFile;
    if (!PathExists(installed.c_str())) {
        VLOG_ERR("GRUB version file %s does not exist", installed.c_str());
        if (!PathExists(kGrubVersionFile)) {
            VLOG_ERR("new GRUB version file does not exist");
            return kUnreadableOldVersion;
        }
        return kNoOldVersion;
    }
    return ReadGrubVersion(installed.c_str(), kUnreadableOldVersion,
                           "Failed to get old GRUB version");
}

int NewGrubVersion() {
    if (!PathExists(kGrubVersionFile)) {
        VLOG_ERR("GRUB version file does not exist");
        return kUnreadableNewVersion;
    }
    return ReadGrubVersion(kGrubVersionFile, kUnreadableNewVersion,
                           "Failed to get new GRUB version");
}

// The installation steps on the mounted factory partition, in order; the first
// failure is logged and ends them. The loader and its manifest are staged beside
// their names and put in place together. GRUB_VER is not part of it: it follows
// only once the loader is verified (UPDTGrubVersionCommit).
bool InstallGrub(const GrubModel& settings) {
    const std::string mnt = kBootMountPoint;
    int status =
        !CreateFreshFile(kTempManifest)
            ? -1
            : UPDTShellStatus(UPDTCommandLine("/bin/grep -i %s %s > %s",
                                              {settings.source, kManifestName, kTempManifest}));
    if (status != 0) {
        VLOG_ERR("Failed to get checksum, Error[%d]", status);
        return false;
    }
    if (IsLegacy(settings)) {
        // The file is installed as stage2, so the manifest must name it so.
        int replaced = VLIBCFileReplaceSubStr(kTempManifest, settings.source, kStage2);
        if (replaced < 0) {
            VLOG_ERR("Failed to get checksum at replace step, Error[%d]", replaced);
            return false;
        }
    }
    // A folder that cannot be made fails the copy into it, just below.
    static_cast<void>(UPDTShellStatus(UPDTCommandLine("/bin/mkdir -p %s/%s", {mnt, kGrubFolder})));
    FileSetChange grub(mnt + "/" + kGrubFolder);
    status = grub.StageCopy(settings.source, kStage2, "-af");
    if (status != 0) {
        VLOG_ERR("Failed to update GRUB, Error[%d]", status);
        if (status < 0) VLOG_ERR("failed to sync the new %s [%m]", kStage2);
        return false;
    }
    std::string conf = mnt + "/" + kGrubFolder + "grub.conf";
    int replaced = VLIBCFileReplaceSubStr(conf.c_str(), "unit=1", "unit=0");
    if (replaced < 0) {
        VLOG_ERR("Failed to update GRUB config, Error[%d]", replaced);
        VLOG_ERR("%s stays as it was [%m]" VLIBC_ERR_FMT, conf.c_str(), VLIBC_ERR_ARGS);
        return false;
    }
    status = grub.StageCopy(kTempManifest, kManifestName, "-af");
    if (status != 0) {
        VLOG_ERR("Failed to update checksum, Error[%d]", status);
        if (status < 0) VLOG_ERR("failed to sync the new %s [%m]", kManifestName);
        return false;
    }
    if (!grub.Commit()) {
        VLOG_ERR("failed to put the GRUB files in place [%m]");
        return false;
    }
    return true;
}

}  // namespace

bool UPDTGrubVersionCommit() {
    if (!PathExists(kGrubVersionFile)) return true;  // nothing to vouch with
    FileSetChange version(kBootMountPoint);
    const int status = version.StageCopy(kGrubVersionFile, kGrubVersionFile);
    if (status == 0 && version.Commit()) return true;
    // The partition keeps its old version: the next try installs again.
    VLOG_ERR("Failed to update %s, Error[%d] [%m]", kGrubVersionFile, status != 0 ? status : -1);
    return false;
}

int VELKHwVersionGet(char* buf, int size) {
    if (!buf || size <= 0) return -1;
    UniqueFile file(fopen(kHwVersionPath, "re"));
    if (!file) return -1;
    if (!VLIBCProcFgets(buf, size, file.get())) return -1;
    if (char* cut = strstr(buf, "-j")) *cut = '\0';
    return 0;
}

int UPDTGrubUpdate() {
    const bool has_stage2 = PathExists(kStage2);
    if (!has_stage2) VLOG_ERR("GRUB upgrade needed file %s does not exist", kStage2);

    char model[32] = {};
    if (VELKHwVersionGet(model, sizeof(model)) != 0) {
        VLOG_ERR("Failed to get HW version");
        return UPDT_GRUB_UNCHANGED;
    }
    const GrubModel& settings = ModelSettings(model);

    const SystemBuildNumber build = ReadSystemBuildNumber(kBuildNumberSize);
    if (build.result <= 0) {
        VLOG_ERR("Failed to get build number");
        return UPDT_GRUB_UNCHANGED;
    }
    // Without stage2 the partition is not looked at: only the build threshold
    // can start an installation.
    const std::optional<int> old_version =
        has_stage2 ? OldGrubVersion() : std::optional<int>(kVersionWithoutStage2);
    if (!old_version) return UPDT_GRUB_FAILED;
    const int new_version = NewGrubVersion();

    MountedPartition factory(kFactoryPartitionDevice);
    if (!factory.ok()) {
        VLOG_ERR("Failed to mount factory partition");
        return UPDT_GRUB_FAILED;
    }
    if (!(settings.build_threshold > static_cast<int64_t>(build.number) ||
          *old_version < new_version)) {
        return UPDT_GRUB_UNCHANGED;
    }
    return InstallGrub(settings) ? UPDT_GRUB_INSTALLED : UPDT_GRUB_FAILED;
}
