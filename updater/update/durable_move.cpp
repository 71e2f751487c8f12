#include "updater/update/durable_move.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "lib/files/durable.h"
#include "lib/files/path_exists.h"
#include "lib/log.h"
#include "lib/proc/proc.h"
#include "lib/proc/shell_quote.h"
#include "lib/raii.h"
#include "updater/base/shell.h"

namespace {

constexpr char kLogTag[] = "updater";

bool OnOneFileSystem(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev;
}

bool SyncBoth(const std::string& to_folder, const std::string& from_folder) {
    if (SyncFolder(to_folder.c_str()) && SyncFolder(from_folder.c_str())) return true;
    VLOG_ERR("failed to sync %s and %s [%m]", to_folder.c_str(), from_folder.c_str());
    return false;
}

// Everything written to the file system of folder reaches its disk.
bool SyncFileSystemOf(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd && syncfs(fd.get()) == 0) return true;
    VLOG_ERR("failed to sync the file system of %s [%m]", folder.c_str());
    return false;
}

// A renamed item's data reaches the disk under its new name: the archive may
// have been unpacked a moment ago, its pages not yet written.
bool SyncMovedItem(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        VLOG_ERR("failed to stat %s [%m]", path.c_str());
        return false;
    }
    if (S_ISDIR(st.st_mode)) return SyncFileSystemOf(path);
    if (!S_ISREG(st.st_mode)) return true;  // a link or a device has no data of its own
    return SyncFile(path.c_str());
}

bool Rename(const std::string& from_folder, const char* from, const std::string& to_folder,
            const char* to) {
    std::string command = ShellCommandLine(kStagingCommandLineSize, "/bin/mv -f %s/%s %s/%s",
                                           {from_folder, from, to_folder, to});
    if (UPDTExecute(command.c_str()) != 0) {
        VLOG_ERR("UPDTExecute(%s) fail.", command.c_str());
        return false;
    }
    return SyncMovedItem(to_folder + "/" + to) && SyncBoth(to_folder, from_folder);
}

// Removes what stands at path, a file or a folder, if anything: true when
// nothing is left there.
bool RemoveLeftover(const std::string& path) {
    if (!PathExists(path)) return true;
    if (VLIBCExec("/bin/rm", "-rf", path.c_str()) == 0) return true;
    VLOG_ERR("remove %s fail", path.c_str());
    return false;
}

// The source goes once its copy is whole at the new name: first aside under a
// name of its own folder (one rename, on the disk before anything is deleted),
// so that a partial source never stands under the real name, where a rerun or
// the undo would take it for the archive's whole item; then that name goes.
void RemoveSource(const std::string& from_folder, const std::string& source,
                  const std::string& target) {
    const std::string going = UPDTGoingName(source);
    if (::rename(source.c_str(), going.c_str()) != 0) {
        VLOG_ERR("failed to put %s aside [%m]: it stays beside its copy %s", source.c_str(),
                 target.c_str());
        return;
    }
    if (!SyncFolder(from_folder.c_str())) {
        VLOG_ERR("failed to sync %s [%m]: %s stays until the next run", from_folder.c_str(),
                 going.c_str());
        return;
    }
    if (VLIBCExec("/bin/rm", "-rf", going.c_str()) != 0) {
        VLOG_ERR("remove %s fail: the next run removes the rest", going.c_str());
    } else if (!SyncFolder(from_folder.c_str())) {
        VLOG_ERR("failed to sync %s [%m]", from_folder.c_str());
    }
}

bool CopyBeside(const std::string& source, const std::string& copy) {
    if (VLIBCProcExecl("/bin/cp", VLIBC_COPY_FLAGS, "-a", source.c_str(), copy.c_str(), nullptr) ==
        0) {
        return true;
    }
    VLOG_ERR("failed to copy %s to %s", source.c_str(), copy.c_str());
    return false;
}

bool PutInPlace(const std::string& copy, const std::string& target) {
    if (RenameDurably(copy.c_str(), target.c_str())) return true;
    VLOG_ERR("failed to put %s in place [%m]", target.c_str());
    return false;
}

bool CopyThenRemove(const std::string& from_folder, const char* from, const std::string& to_folder,
                    const char* to) {
    const std::string source = from_folder + "/" + from;
    const std::string target = to_folder + "/" + to;
    const std::string copy = UPDTCopyName(target);
    if (!RemoveLeftover(copy) || !RemoveLeftover(UPDTGoingName(source))) return false;
    VLOG_ERR("%s and %s are on different file systems: copying, then removing %s",
             from_folder.c_str(), to_folder.c_str(), source.c_str());
    if (!CopyBeside(source, copy) || !SyncFileSystemOf(to_folder) || !PutInPlace(copy, target)) {
        // The source is whole where it was: a partial copy is only in the way.
        static_cast<void>(RemoveLeftover(copy));
        return false;
    }
    RemoveSource(from_folder, source, target);
    return true;
}

}  // namespace

bool UPDTMoveBack(const std::string& volume, const char* target, const std::string& work_dir,
                  const char* source) {
    if (!UPDTMoveDurably(volume, target, work_dir, source)) return false;
    VLOG_ERR("%s/%s moved back to %s/%s", volume.c_str(), target, work_dir.c_str(), source);
    return true;
}

std::string UPDTCopyName(const std::string& target) {
    return target + ".part";
}

std::string UPDTGoingName(const std::string& source) {
    return source + ".moved";
}

bool UPDTRemoveMoveLeftovers(const std::string& path) {
    const bool copy_gone = RemoveLeftover(UPDTCopyName(path));
    return RemoveLeftover(UPDTGoingName(path)) && copy_gone;
}

bool UPDTMoveDurably(const std::string& from_folder, const char* from, const std::string& to_folder,
                     const char* to) {
    if (OnOneFileSystem(from_folder, to_folder)) return Rename(from_folder, from, to_folder, to);
    return CopyThenRemove(from_folder, from, to_folder, to);
}
