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

bool Rename(const std::string& from_folder, const char* from, const std::string& to_folder,
            const char* to) {
    std::string command = ShellCommandLine(kStagingCommandLineSize, "/bin/mv -f %s/%s %s/%s",
                                           {from_folder, from, to_folder, to});
    if (UPDTExecute(command.c_str()) != 0) {
        VLOG_ERR("UPDTExecute(%s) fail.", command.c_str());
        return false;
    }
    return SyncBoth(to_folder, from_folder);
}

bool CopyThenRemove(const std::string& from_folder, const char* from, const std::string& to_folder,
                    const char* to) {
    const std::string source = from_folder + "/" + from;
    const std::string target = to_folder + "/" + to;
    const std::string copy = UPDTCopyName(target);
    if (PathExists(copy) && VLIBCExec("/bin/rm", "-rf", copy.c_str()) != 0) {
        VLOG_ERR("remove %s fail", copy.c_str());
        return false;
    }
    VLOG_ERR("%s and %s are on different file systems: copying, then removing %s",
             from_folder.c_str(), to_folder.c_str(), source.c_str());
    if (VLIBCProcExecl("/bin/cp", VLIBC_COPY_FLAGS, "-a", source.c_str(), copy.c_str(), nullptr) !=
        0) {
        VLOG_ERR("failed to copy %s to %s", source.c_str(), copy.c_str());
        return false;
    }
    if (!SyncFileSystemOf(to_folder)) return false;
    if (!RenameDurably(copy.c_str(), target.c_str())) {
        VLOG_ERR("failed to put %s in place [%m]", target.c_str());
        return false;
    }
    // The item is whole at its new name: the source may go now.
    if (VLIBCExec("/bin/rm", "-rf", source.c_str()) != 0) {
        VLOG_ERR("remove %s fail: it stays beside its copy %s", source.c_str(), target.c_str());
    } else if (!SyncFolder(from_folder.c_str())) {
        VLOG_ERR("failed to sync %s [%m]", from_folder.c_str());
    }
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

bool UPDTMoveDurably(const std::string& from_folder, const char* from, const std::string& to_folder,
                     const char* to) {
    if (OnOneFileSystem(from_folder, to_folder)) return Rename(from_folder, from, to_folder, to);
    return CopyThenRemove(from_folder, from, to_folder, to);
}
