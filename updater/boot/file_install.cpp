#include "updater/boot/file_install.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "lib/files/durable.h"
#include "lib/proc/proc.h"

std::string UPDTPartialName(const std::string& target) {
    return target + ".part";
}

FileSetChange::FileSetChange(std::string folder) : folder_(std::move(folder)) {}

FileSetChange::~FileSetChange() {
    if (committed_) return;
    for (const Step& step : steps_) {
        if (!step.removal) unlink(UPDTPartialName(PathOf(step.name)).c_str());
    }
}

std::string FileSetChange::PathOf(const std::string& name) const {
    return folder_ + "/" + name;
}

int FileSetChange::StageCopy(const std::string& source, const std::string& name,
                             const char* copy_flag) {
    const std::string partial = UPDTPartialName(PathOf(name));
    unlink(partial.c_str());
    steps_.push_back({name, false});
    const int status = VLIBCProcExecl("/bin/cp", VLIBC_COPY_FLAGS, copy_flag, source.c_str(),
                                      partial.c_str(), nullptr);
    if (status != 0) return status;
    return SyncFile(partial.c_str()) ? 0 : -1;
}

void FileSetChange::StageRemoval(const std::string& name) {
    steps_.push_back({name, true});
}

bool FileSetChange::Commit() {
    committed_ = true;
    for (const Step& step : steps_) {
        const std::string path = PathOf(step.name);
        const bool done = step.removal
                              ? unlink(path.c_str()) == 0 || errno == ENOENT
                              : std::rename(UPDTPartialName(path).c_str(), path.c_str()) == 0;
        if (!done) {
            committed_ = false;  // what was not renamed is still to be removed
            return false;
        }
    }
    return SyncFolder(folder_.c_str());
}
