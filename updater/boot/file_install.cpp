/*
 * Changes a set of files in one folder as a unit. New files are copied and synced under their
 * ".part" names, and removals are only recorded. Commit gives each existing target a hard-linked
 * ".prev" name, renames or removes the targets in order, syncs the folder and then drops the
 * ".prev" names. When a rename fails, Undo puts the earlier names back, and the destructor removes
 * any ".part" file that is left.
 */
#include "updater/boot/file_install.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "lib/files/durable.h"
#include "lib/log.h"
#include "lib/proc/proc.h"

namespace {

constexpr char kLogTag[] = "updater";

}  // namespace

// A missing file counts as removed; any other unlink failure is only logged, never returned.
void RemoveLeftover(const std::string& path) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        VLOG_ERR("failed to remove %s [%m]", path.c_str());
    }
}

std::string UPDTPartialName(const std::string& target) {
    return target + ".part";
}

std::string UPDTPreviousName(const std::string& target) {
    return target + ".prev";
}

FileSetChange::FileSetChange(std::string folder) : folder_(std::move(folder)) {}

FileSetChange::~FileSetChange() {
    // Also runs after a failed Commit, which resets committed_, so the ".part" files of steps
    // never renamed, or taken back by Undo, are removed.
    if (committed_) return;
    for (const Step& step : steps_) {
        if (!step.removal) RemoveLeftover(UPDTPartialName(PathOf(step.name)));
    }
}

std::string FileSetChange::PathOf(const std::string& name) const {
    return folder_ + "/" + name;
}

int FileSetChange::StageCopy(const std::string& source, const std::string& name,
                             const char* copy_flag) {
    const std::string partial = UPDTPartialName(PathOf(name));
    RemoveLeftover(partial);
    // The step is recorded before the copy so that the partial file of a failed copy is still
    // removed by the destructor.
    steps_.push_back({name, false});
    const int status = VLIBCProcExecl("/bin/cp", VLIBC_COPY_FLAGS, copy_flag, source.c_str(),
                                      partial.c_str(), nullptr);
    if (status != 0) return status;
    // A non-zero copy status is passed on as it is; only a failed sync gives -1.
    return SyncFile(partial.c_str()) ? 0 : -1;
}

void FileSetChange::StageRemoval(const std::string& name) {
    steps_.push_back({name, true});
}

bool FileSetChange::Commit() {
    committed_ = true;
    // The old files stay reachable until the burst is over (where the file
    // system has hard links: vfat has none, and its burst cannot be undone).
    for (Step& step : steps_) {
        const std::string previous = UPDTPreviousName(PathOf(step.name));
        RemoveLeftover(previous);
        step.kept = link(PathOf(step.name).c_str(), previous.c_str()) == 0;
        // absent means the target did not exist, so Undo takes the new file away instead; EPERM,
        // from a file system without hard links, is expected and not logged.
        step.absent = !step.kept && errno == ENOENT;
        if (!step.kept && !step.absent && errno != EPERM) {
            VLOG_ERR("failed to keep %s for the change [%m]", PathOf(step.name).c_str());
        }
    }
    for (size_t i = 0; i < steps_.size(); ++i) {
        const std::string path = PathOf(steps_[i].name);
        // Removing a file that is already gone counts as done.
        const bool done = steps_[i].removal
                              ? unlink(path.c_str()) == 0 || errno == ENOENT
                              : std::rename(UPDTPartialName(path).c_str(), path.c_str()) == 0;
        if (!done) {
            const int error = errno;
            VLOG_ERR("failed to put %s in place [%m]: the old files go back", path.c_str());
            Undo(i);
            committed_ = false;  // what was not renamed is still to be removed
            errno = error;
            return false;
        }
    }
    const bool synced = SyncFolder(folder_.c_str());
    // errno is saved so that the caller's [%m] shows the sync's error, not one from dropping the
    // ".prev" files.
    const int error = errno;
    DropKeptFiles();
    errno = error;
    return synced;
}

// Puts the old file back under each name the burst changed before the one
// that failed, newest first; a name that was new goes again. An old file that
// cannot be put back stays under its second name.
void FileSetChange::Undo(size_t done) {
    // Walks back from the failed step: a failure at step 2 undoes step 1, then step 0.
    for (size_t i = done; i-- > 0;) {
        Step& step = steps_[i];
        const std::string path = PathOf(step.name);
        if (step.kept) {
            if (std::rename(UPDTPreviousName(path).c_str(), path.c_str()) != 0) {
                VLOG_ERR("failed to put the old %s back [%m]", path.c_str());
            }
            step.kept = false;
        } else if (step.absent) {
            // The new file goes back to its ".part" name, where the destructor removes it.
            if (!step.removal && std::rename(path.c_str(), UPDTPartialName(path).c_str()) != 0) {
                VLOG_ERR("failed to take the new %s away again [%m]", path.c_str());
            }
        } else {
            VLOG_ERR("the old %s cannot be put back: it had no second name", path.c_str());
        }
    }
    if (!SyncFolder(folder_.c_str())) VLOG_ERR("failed to sync %s [%m]", folder_.c_str());
    DropKeptFiles();
}

void FileSetChange::DropKeptFiles() {
    for (Step& step : steps_) {
        if (step.kept) RemoveLeftover(UPDTPreviousName(PathOf(step.name)));
        step.kept = false;
    }
}
