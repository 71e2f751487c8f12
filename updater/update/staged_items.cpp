#include "updater/update/staged_items.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "lib/boot/checksum_manifest.h"
#include "lib/error_state.h"
#include "lib/files/durable.h"
#include "lib/files/kv_file.h"
#include "lib/files/path_exists.h"
#include "lib/log.h"
#include "lib/proc/proc.h"
#include "updater/base/settings.h"
#include "updater/update/durable_move.h"
#include "updater/update/staging.h"

namespace {

constexpr char kLogTag[] = "updater";
constexpr char kPackagesSizeKey[] = "packageextractsize";

struct Folders {
    std::string work_dir = UpdaterSettings().work_dir;
    std::string volume = UpdaterSettings().volume;
};

// Whose the staged add-on folder is, by the archive's own record: the
// archive's when the record gives the folder a size.
StagedOwner PackagesOwner(const std::string& work_dir) {
    char size[32] = {};
    const std::string version = work_dir + "/VERSION";
    const int found =
        VLIBCFileGetKeyValue(version.c_str(), kPackagesSizeKey, size, sizeof(size), 0);
    if (found < 0) {
        VLOG_ERR("cannot read %s" VLIBC_ERR_FMT, version.c_str(), VLIBC_ERR_ARGS);
        return StagedOwner::kCannotTell;
    }
    return found > 0 && atoll(size) > 0 ? StagedOwner::kArchive : StagedOwner::kOther;
}

// Whether the staged file verifies as the archive's source. Only a mismatch
// (or a manifest without the name) says "another's"; a check that could not
// run (a read error, the checksum tool failing, its output not copied) cannot
// tell.
StagedOwner FileOwner(const std::string& work_dir, const char* source, const std::string& staged) {
    const int verified = VLIBCChecksumVerifyFile(work_dir.c_str(), source, staged.c_str());
    if (verified == 0) return StagedOwner::kArchive;
    if (ChecksumMismatch(verified)) return StagedOwner::kOther;
    VLOG_ERR("cannot tell whether %s is the archive's %s [0x%04X]", staged.c_str(), source,
             static_cast<unsigned>(verified));
    return StagedOwner::kCannotTell;
}

void Remove(const std::string& path, bool folder) {
    if (folder) {
        if (VLIBCExec("/bin/rm", "-rf", path.c_str()) != 0)
            VLOG_ERR("remove %s fail [%m]", path.c_str());
    } else if (unlink(path.c_str()) != 0) {
        VLOG_ERR("unlink %s fail [%m]", path.c_str());
    }
}

// What a failed update does with one staged item: the archive's own goes back
// to the archive; a copy of what the archive still holds, a leftover of some
// other archive and a partial copy go; what cannot be told stays.
void Unstage(const Folders& at, const char* source, const char* target, bool folder) {
    const std::string staged = at.volume + "/" + target;
    if (!PathExists(staged)) return;
    switch (StagedItemOwner(source, target, folder)) {
        case StagedOwner::kArchive:
            if (!UPDTMoveBack(at.volume, target, at.work_dir, source)) {
                VLOG_ERR("%s stays staged: it is the only copy of %s", staged.c_str(), source);
            }
            return;
        case StagedOwner::kCannotTell:
            VLOG_ERR("%s stays staged: it may be the only copy of %s", staged.c_str(), source);
            return;
        case StagedOwner::kOther:
            Remove(staged, folder);
            return;
    }
}

// Both sides of a staged item: its name in the archive and on the volume.
void RemoveMoveLeftoversOf(const Folders& at, const char* source, const char* target) {
    for (const std::string& path : {at.work_dir + "/" + source, at.volume + "/" + target}) {
        static_cast<void>(UPDTRemoveMoveLeftovers(path));
    }
}

}  // namespace

std::string UPDTStagedPlaceOf(const std::string& volume, const std::string& archive_path) {
    if (archive_path == kArchiveImage) return volume + "/" + kMovedImage;
    for (const StagedAddOn& item : kStagedAddOns) {
        const std::string source = item.source;
        if (archive_path == source) return volume + "/" + item.target;
        if (item.folder && archive_path.rfind(source + "/", 0) == 0) {
            return volume + "/" + item.target + archive_path.substr(source.size());
        }
    }
    return "";
}

StagedOwner StagedItemOwner(const char* source, const char* target, bool folder) {
    const Folders at;
    const std::string staged = at.volume + "/" + target;
    if (PathExists(at.work_dir + "/" + source) || !PathExists(staged)) return StagedOwner::kOther;
    if (folder) return PackagesOwner(at.work_dir);
    return FileOwner(at.work_dir, source, staged);
}

void UPDTRemoveMoveLeftovers() {
    const Folders at;
    RemoveMoveLeftoversOf(at, kArchiveImage, kMovedImage);
    for (const StagedAddOn& item : kStagedAddOns)
        RemoveMoveLeftoversOf(at, item.source, item.target);
}

void UPDTReturnMovedImage() {
    const Folders at;
    switch (StagedItemOwner(kArchiveImage, kMovedImage, false)) {
        case StagedOwner::kOther:
            return;
        case StagedOwner::kCannotTell:
            VLOG_ERR("%s/%s stays staged: it may be the image of this archive", at.volume.c_str(),
                     kMovedImage);
            return;
        case StagedOwner::kArchive:
            break;
    }
    VLOG_ERR("%s/%s is the image of this archive, staged by an interrupted run", at.volume.c_str(),
             kMovedImage);
    if (!UPDTMoveBack(at.volume, kMovedImage, at.work_dir, kArchiveImage)) {
        VLOG_ERR("%s/%s stays staged", at.volume.c_str(), kMovedImage);
    }
}

bool UPDTImageAvailable() {
    const Folders at;
    if (PathExists(at.work_dir + "/" + kArchiveImage)) return true;
    // An archive that never had an image lists none in its manifest.
    if (!ManifestLists(at.work_dir.c_str(), kArchiveImage)) return true;
    VLOG_ERR(
        "the system image %s of %s is neither in the archive nor staged whole on %s: "
        "the archive is not complete",
        kArchiveImage, at.work_dir.c_str(), at.volume.c_str());
    return false;
}

void UPDTStagedFilesRemove() {
    const Folders at;
    UPDTRemoveMoveLeftovers();
    // A decompressed image is of the archive's image, which decompression
    // leaves in the archive; without it there the staged form is kept.
    const bool image_in_archive = PathExists(at.work_dir + "/" + kArchiveImage);
    for (const char* name : {kPartialImage, kDecompressedImage}) {
        const std::string path = at.volume + "/" + name;
        if (!PathExists(path)) continue;
        if (name == kDecompressedImage && !image_in_archive) {
            VLOG_ERR("%s stays: the archive has no %s", path.c_str(), kArchiveImage);
            continue;
        }
        Remove(path, false);
    }
    Unstage(at, kArchiveImage, kMovedImage, false);
    for (const StagedAddOn& item : kStagedAddOns)
        Unstage(at, item.source, item.target, item.folder);
}
