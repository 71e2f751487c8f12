#include "updater/update/staging.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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
#include "lib/stop_request.h"
#include "updater/base/settings.h"
#include "updater/base/shell.h"
#include "updater/base/status.h"
#include "updater/checks/checks.h"
#include "updater/update/checksum_write.h"
#include "updater/update/durable_move.h"
#include "updater/update/staged_items.h"

namespace {

constexpr char kLogTag[] = "updater";

constexpr int kPollMillis = 1000;
// The image staged is C:70; the decompression takes the progress there from C:0.
constexpr int kImageStagedPercent = 70;
constexpr double kDecompressionShare = kImageStagedPercent / 100.0;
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
        if (StopRequested()) {
            // xz dies with the child that runs it; the partial image is removed
            // as after any failed decompression.
            VLOG_ERR("stopping the decompression: the run was told to stop (%s)", StopSignalName());
            static_cast<void>(kill(child, SIGKILL));
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return false;
        }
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

// Leftovers of both image names go before the choice, so that exactly one is
// staged and the free space is measured without them; their removal reaches
// the disk before anything is staged in their place. The archive holds its
// image here: a staged one is a copy of it, or of an older archive's.
bool RemoveImageLeftovers(const std::string& volume) {
    bool removed = false;
    for (const std::string& name : {std::string(kDecompressedImage), std::string(kMovedImage),
                                    std::string(kPartialImage), UPDTCopyName(kMovedImage)}) {
        std::string path = volume;
        path.append("/").append(name);
        if (!PathExists(path)) continue;
        if (unlink(path.c_str()) != 0) {
            VLOG_ERR("unlink %s fail [%m]", path.c_str());
            return false;
        }
        removed = true;
    }
    if (removed && !SyncFolder(volume.c_str())) {
        VLOG_ERR("failed to sync %s [%m]", volume.c_str());
        return false;
    }
    return true;
}

// How a move of an archive item to the volume ended.
enum class Moved { kStaged, kInArchive, kNeither };

// Moves an item of the archive to the volume. A move that happened but could
// not be synced is undone, so that the item stands in one known place.
Moved MoveToVolume(const std::string& work_dir, const char* source, const std::string& volume,
                   const char* target) {
    if (UPDTMoveDurably(work_dir, source, volume, target)) return Moved::kStaged;
    if (PathExists(work_dir + "/" + source)) return Moved::kInArchive;
    if (PathExists(volume + "/" + target) && UPDTMoveBack(volume, target, work_dir, source)) {
        return Moved::kInArchive;
    }
    VLOG_ERR("%s is neither in %s nor staged on %s for sure", source, work_dir.c_str(),
             volume.c_str());
    return Moved::kNeither;
}

bool StageSystemImage(const PATCH_VERSION_INFO& archive, bool force_decompress,
                      const std::string& work_dir, const std::string& volume) {
    if (!RemoveImageLeftovers(volume)) return false;
    const std::string source = work_dir + "/" + kArchiveImage;
    if (force_decompress || ShouldDecompress(archive, volume.c_str())) {
        return Decompress(source, volume, archive.extractsize);
    }
    // The manifest is made from the archive's image before the move: a move is
    // a rename or a whole copy, so the moved image matches it.
    if (!WriteImageManifest(source, kMovedImage, volume)) return false;
    VLOG_ERR("Move %s to %s", kArchiveImage, kMovedImage);
    return MoveToVolume(work_dir, kArchiveImage, volume, kMovedImage) == Moved::kStaged;
}

// The add-on material: an item that stays in the archive is logged and the
// step goes on; one that is in neither place for sure fails the step.
bool StageAddOns(const std::string& work_dir, const std::string& volume) {
    for (const StagedAddOn& item : kStagedAddOns) {
        const std::string source = work_dir + "/" + item.source;
        if (!PathExists(source)) continue;
        if (item.source == kSasTool && access(source.c_str(), X_OK) != 0) continue;
        // What stands at the name is a copy of an earlier run or archive, and
        // would take the item in: the archive holds the item itself.
        const std::string staged = volume + "/" + item.target;
        if (PathExists(staged) && VLIBCExec("/bin/rm", "-rf", staged.c_str()) != 0) {
            VLOG_ERR("remove %s fail [%m]", staged.c_str());
            continue;
        }
        switch (MoveToVolume(work_dir, item.source, volume, item.target)) {
            case Moved::kStaged:
                break;
            case Moved::kInArchive:
                VLOG_ERR("mv %s to %s/%s fail.", item.source, volume.c_str(), item.target);
                break;
            case Moved::kNeither:
                return false;
        }
    }
    return true;
}

}  // namespace

bool UPDTStageImage(const PATCH_VERSION_INFO& archive, bool force_decompress) {
    const std::string work_dir = UpdaterSettings().work_dir;
    const std::string volume = UpdaterSettings().volume;
    bool staged = !PathExists(work_dir + "/" + kArchiveImage) ||
                  StageSystemImage(archive, force_decompress, work_dir, volume);
    if (staged) {
        UPDTProgressSet('C', kImageStagedPercent);
        staged = StageAddOns(work_dir, volume);
    }
    if (staged) return true;
    UPDTStagedFilesRemove();
    VLOG_ERR("Fail to move/extract hda1 and packages!!");
    return false;
}
