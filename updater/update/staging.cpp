#include "updater/update/staging.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "lib/boot/checksum_manifest.h"
#include "lib/error_state.h"
#include "lib/files/durable.h"
#include "lib/files/path_exists.h"
#include "lib/log.h"
#include "lib/proc/proc.h"
#include "lib/proc/shell_quote.h"
#include "lib/raii.h"
#include "lib/saturating.h"
#include "updater/base/settings.h"
#include "updater/base/shell.h"
#include "updater/base/status.h"
#include "updater/checks/checks.h"
#include "updater/update/checksum_write.h"

namespace {

constexpr char kLogTag[] = "updater";

constexpr int kPollMillis = 1000;
// The image staged is C:70; the decompression takes the progress there from C:0.
constexpr int kImageStagedPercent = 70;
constexpr double kDecompressionShare = kImageStagedPercent / 100.0;
constexpr char kArchiveImage[] = "hda1.tgz";
constexpr char kDecompressedImage[] = "VelkUpgrade.tar";
constexpr char kMovedImage[] = "VelkUpgrade.tar.gz";
constexpr char kPartialImage[] = "VelkUpgrade.tar.part";  // a decompression not yet complete
constexpr char kStagedPackages[] = "VelkUpgradePackages";
constexpr char kStagedIndexdb[] = "VelkUpgradeIndexdb.txz";
constexpr char kStagedHdpack[] = "VelkUpgradeVelkhdpackImg.txz";
constexpr char kSasTool[] = "sas_fw_upgrade_tool";  // staged under its own name

struct StagedItem {
    const char* name;  // on the volume
    bool folder;       // removed with rm -rf
};

constexpr StagedItem kStagedItems[] = {
    {kDecompressedImage, false},
    {kMovedImage, false},
    {kPartialImage, false},
    {kStagedPackages, true},
    {kStagedIndexdb, false},
    {kStagedHdpack, false},
    {kSasTool, true},
};

struct OptionalItem {
    const char* source;  // in the archive folder
    const char* target;  // on the volume
};

constexpr OptionalItem kOptionalItems[] = {
    {"packages", kStagedPackages},
    {"indexdb.txz", kStagedIndexdb},
    {"velkhdpack_img.txz", kStagedHdpack},
};

// The manifest of the image that source becomes on the volume under name: made
// before the image takes that name, so that the name never stands without it.
bool WriteImageManifest(const std::string& source, const char* name, const std::string& volume) {
    if (UPDTChecksumFileWriteAs(source.c_str(), name, volume.c_str())) return true;
    VLOG_ERR("Failed to write checksum of %s under %s", (volume + "/" + name).c_str(),
             volume.c_str());
    return false;
}

// Decompression needs the whole unpacked archive plus 10 MB free on the volume.
bool ShouldDecompress(const PATCH_VERSION_INFO& archive, const char* volume) {
    int64_t need = archive.extractsize;
    for (int64_t part : {archive.packageextractsize, archive.indexdbextractsize,
                         archive.velkhdpackimgextractsize}) {
        need = SaturatingAdd(need, part);
    }
    if (need <= 0) {
        VLOG_ERR("Bad parameters %lld", static_cast<long long>(need));
        return false;
    }
    struct statfs fs;
    if (statfs(volume, &fs) != 0) {
        VLOG_ERR("Failed to statfs %s [%m]", volume);
        return false;
    }
    uint64_t free_kb = (static_cast<uint64_t>(fs.f_bsize) * fs.f_bavail) >> 10;
    const uint64_t required = static_cast<uint64_t>(need) + kSpareRoomKb;  // need > 0: exact
    if (free_kb <= required - 1) {
        VLOG_ERR("Require %llu KB > free space %llu KB", static_cast<unsigned long long>(required),
                 static_cast<unsigned long long>(free_kb));
        return false;
    }
    return true;
}

// Progress C:0 to C:70 from the size the target has reached.
void ReportDecompression(const std::string& target, int64_t total_kb) {
    struct stat st {};
    if (stat(target.c_str(), &st) != 0 && errno != ENOENT) {
        VLOG_ERR("failed to stat %s, err=%m", target.c_str());
    }
    if (total_kb <= 0) return;  // no size to measure against
    int64_t percent = ((st.st_size / 1024) * 100) / total_kb;
    UPDTProgressSet('C', static_cast<int>(static_cast<double>(percent) * kDecompressionShare));
}

// xz runs in a child so that the parent can report progress once a second; the
// parent waits on the child's pidfd, so it notices the end at once. Each second
// it also starts the writeback of what has been decompressed so far, so the
// disk works while xz does and the image's closing sync waits only for its tail.
bool RunDecompression(const std::string& source, const std::string& target, int64_t total_kb) {
    std::string command =
        ShellCommandLine(kStagingCommandLineSize, "/usr/bin/xz -cd %s > %s", {source, target});
    pid_t child = VLIBCProcForkCloseIO();
    if (child < 0) {
        VLOG_ERR("VLIBCProcFork fail" VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        return false;
    }
    if (child == 0) {
        if (UPDTExecute(command.c_str()) == 0) _exit(0);
        VLOG_ERR("UPDTExecute(%s) fail.", command.c_str());
        _exit(1);
    }
    UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
    UniqueFd written;
    for (;;) {
        int status = 0;
        pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ended < 0 && errno != EINTR) return false;
        ReportDecompression(target, total_kb);
        if (!written) written.reset(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (written) StartWriteback(written.get());
        if (pidfd) {
            struct pollfd pfd = {pidfd.get(), POLLIN, 0};
            poll(&pfd, 1, kPollMillis);
        } else {
            sleep(1);
        }
    }
}

// The image takes its name only once it and its manifest are complete and on
// the disk, so that a kill or a power cut never leaves a partial image staged,
// nor an image without its manifest: the manifest is made from the partial
// file under the image's name, then the manifest and the image are renamed
// into place in that order.
bool Decompress(const std::string& source, const std::string& volume, int64_t total_kb) {
    VLOG_ERR("Decompress %s to %s", kArchiveImage, kDecompressedImage);
    const std::string partial = volume + "/" + kPartialImage;
    const std::string image = volume + "/" + kDecompressedImage;
    if (!RunDecompression(source, partial, total_kb)) return false;
    if (!SyncFile(partial.c_str())) {
        VLOG_ERR("failed to sync %s [%m]", image.c_str());
        return false;
    }
    if (!WriteImageManifest(partial, kDecompressedImage, volume)) return false;
    if (!RenameDurably(partial.c_str(), image.c_str())) {
        VLOG_ERR("failed to sync %s [%m]", image.c_str());
        return false;
    }
    return true;
}

// The command line of a move from the archive folder to the volume.
std::string MoveCommand(const std::string& from_folder, const char* from,
                        const std::string& to_folder, const char* to) {
    return ShellCommandLine(kStagingCommandLineSize, "/bin/mv -f %s/%s %s/%s",
                            {from_folder, from, to_folder, to});
}

bool Move(const std::string& work_dir, const std::string& volume) {
    VLOG_ERR("Move %s to %s", kArchiveImage, kMovedImage);
    std::string command = MoveCommand(work_dir, kArchiveImage, volume, kMovedImage);
    if (UPDTExecute(command.c_str()) != 0) {
        VLOG_ERR("UPDTExecute(%s) fail.", command.c_str());
        return false;
    }
    return true;
}

// Gives the archive its image back after a move: the volume may hold its only copy.
bool MoveBack(const std::string& work_dir, const std::string& volume) {
    std::string command = MoveCommand(volume, kMovedImage, work_dir, kArchiveImage);
    if (UPDTExecute(command.c_str()) != 0) {
        VLOG_ERR("UPDTExecute(%s) fail.", command.c_str());
        return false;
    }
    VLOG_ERR("%s/%s moved back to %s/%s", volume.c_str(), kMovedImage, work_dir.c_str(),
             kArchiveImage);
    return true;
}

// Whether the image moved to the volume is this archive's own: the archive's
// manifest still knows it under its old name.
bool IsMovedImageOfArchive(const std::string& work_dir, const std::string& volume) {
    const std::string moved = volume + "/" + kMovedImage;
    return !PathExists(work_dir + "/" + kArchiveImage) && PathExists(moved) &&
           VLIBCChecksumVerifyFile(work_dir.c_str(), kArchiveImage, moved.c_str()) == 0;
}

// Leftovers of both image names go before the choice, so that exactly one is
// staged and the free space is measured without them; their removal reaches
// the disk before anything is staged in their place.
void RemoveImageLeftovers(const std::string& volume) {
    bool removed = false;
    for (const char* name : {kDecompressedImage, kMovedImage, kPartialImage}) {
        const std::string path = volume + "/" + name;
        if (!PathExists(path)) continue;
        if (unlink(path.c_str()) != 0) {
            VLOG_ERR("unlink %s fail [%m]", path.c_str());
        } else {
            removed = true;
        }
    }
    if (removed && !SyncFolder(volume.c_str())) VLOG_ERR("failed to sync %s [%m]", volume.c_str());
}

bool StageSystemImage(const PATCH_VERSION_INFO& archive, bool force_decompress,
                      const std::string& work_dir, const std::string& volume) {
    RemoveImageLeftovers(volume);
    const std::string source = work_dir + "/" + kArchiveImage;
    if (force_decompress || ShouldDecompress(archive, volume.c_str())) {
        return Decompress(source, volume, archive.extractsize);
    }
    // The manifest is made from the archive's image before the move: a move is
    // a rename or a whole copy, so the moved image matches it.
    if (!WriteImageManifest(source, kMovedImage, volume)) return false;
    if (!Move(work_dir, volume)) return false;
    // A move across file systems is a copy: it must be on the disk too.
    const std::string image = volume + "/" + kMovedImage;
    bool staged =
        SyncFile(image.c_str()) && SyncFolder(volume.c_str()) && SyncFolder(work_dir.c_str());
    if (!staged) {
        VLOG_ERR("failed to sync %s [%m]", image.c_str());
        MoveBack(work_dir, volume);
    }
    return staged;
}

// The add-on material: a failure is logged and the step goes on.
void StageOptionalItems(const std::string& work_dir, const std::string& volume) {
    for (const OptionalItem& item : kOptionalItems) {
        if (!PathExists(work_dir + "/" + item.source)) continue;
        std::string command = MoveCommand(work_dir, item.source, volume, item.target);
        if (UPDTExecute(command.c_str()) != 0) {
            VLOG_ERR("mv %s to %s/%s fail.", item.source, volume.c_str(), item.target);
        }
    }
    const std::string tool = work_dir + "/" + kSasTool;
    if (access(tool.c_str(), X_OK) != 0) return;
    const std::string staged = volume + "/" + kSasTool;
    if (PathExists(staged) && VLIBCExec("/bin/rm", "-rf", staged.c_str()) != 0) {
        VLOG_ERR("remove %s fail [%m]", staged.c_str());
    }
    std::string command = MoveCommand(work_dir, kSasTool, volume, kSasTool);
    if (UPDTExecute(command.c_str()) != 0) VLOG_ERR("%s fail.", command.c_str());
}

// The moves of the add-on material are renames in the two folders, or copies
// when the archive lies on another file system: on the disk before the staging
// is reported done.
bool SyncStaging(const std::string& work_dir, const std::string& volume) {
    struct stat archive_fs {
    }, volume_fs{};
    bool synced;
    if (stat(work_dir.c_str(), &archive_fs) == 0 && stat(volume.c_str(), &volume_fs) == 0 &&
        archive_fs.st_dev == volume_fs.st_dev) {
        synced = SyncFolder(volume.c_str()) && SyncFolder(work_dir.c_str());
    } else {
        UniqueFd folder(::open(volume.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        synced = folder && syncfs(folder.get()) == 0 && SyncFolder(work_dir.c_str());
    }
    if (!synced) VLOG_ERR("failed to sync the staged files on %s [%m]", volume.c_str());
    return synced;
}

}  // namespace

void UPDTReturnMovedImage() {
    const std::string work_dir = UpdaterSettings().work_dir;
    const std::string volume = UpdaterSettings().volume;
    if (!IsMovedImageOfArchive(work_dir, volume)) return;
    VLOG_ERR("%s/%s is the image of this archive, staged by an interrupted run", volume.c_str(),
             kMovedImage);
    MoveBack(work_dir, volume);
}

bool UPDTStageImage(const PATCH_VERSION_INFO& archive, bool force_decompress) {
    const std::string work_dir = UpdaterSettings().work_dir;
    const std::string volume = UpdaterSettings().volume;
    if (PathExists(work_dir + "/" + kArchiveImage) &&
        !StageSystemImage(archive, force_decompress, work_dir, volume)) {
        UPDTStagedFilesRemove();
        VLOG_ERR("Fail to move/extract hda1 and packages!!");
        return false;
    }
    UPDTProgressSet('C', kImageStagedPercent);
    StageOptionalItems(work_dir, volume);
    if (!SyncStaging(work_dir, volume)) {
        UPDTStagedFilesRemove();
        VLOG_ERR("Fail to move/extract hda1 and packages!!");
        return false;
    }
    return true;
}

void UPDTStagedFilesRemove() {
    const std::string work_dir = UpdaterSettings().work_dir;
    const std::string volume = UpdaterSettings().volume;
    // Never the only copy of the archive's image: it goes back to the archive.
    if (IsMovedImageOfArchive(work_dir, volume)) MoveBack(work_dir, volume);
    for (const StagedItem& item : kStagedItems) {
        const std::string path = volume + "/" + item.name;
        if (!PathExists(path)) continue;
        if (item.folder) {
            if (VLIBCExec("/bin/rm", "-rf", path.c_str()) != 0) {
                VLOG_ERR("remove %s fail [%m]", path.c_str());
            }
        } else if (unlink(path.c_str()) != 0) {
            VLOG_ERR("unlink %s fail [%m]", path.c_str());
        }
    }
}
