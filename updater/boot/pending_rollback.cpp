/*
 * Records the boot file names whose rollback is still owed, and performs that rollback at the next
 * run. UPDTNotePendingRollback writes the present rows' names through WriteNote, which replaces
 * the note whole. UPDTFinishPendingRollback reads the names back, marks the matching rows of a
 * fresh table and restores them on the mounted boot partition. It removes the note only after the
 * restore reports the old set back.
 */
#include "updater/boot/pending_rollback.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/boot/boot_lock.h"
#include "lib/files/durable.h"
#include "lib/files/line_reader.h"
#include "lib/files/path_exists.h"
#include "lib/log.h"
#include "lib/proc/proc.h"
#include "lib/raii.h"
#include "updater/boot/boot_patch.h"

namespace {

constexpr char kLogTag[] = "updater";

std::string NotePath() {
    return UPDTBackupFolder() + "/" + kPendingRollbackName;
}

// The names the note holds, one per line: false when it cannot be read.
bool ReadNote(const std::string& note, std::vector<std::string>& names) {
    // fd keeps the descriptor until fdopen succeeds, so a failed fdopen still closes it;
    // O_NOFOLLOW refuses a note that is a symbolic link.
    UniqueFd fd(::open(note.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    UniqueFile in(fd ? fdopen(fd.get(), "r") : nullptr);
    if (!in) return false;
    static_cast<void>(fd.release());  // the stream owns it now
    for (std::string line;;) {
        switch (ReadLine(in.get(), line)) {
            case LineRead::kLine:
                // Only the newline that ReadLine leaves is cut, so a last line without one is kept
                // whole.
                if (!line.empty() && line.back() == '\n') line.pop_back();
                names.push_back(line);
                continue;
            case LineRead::kEnd:
                return true;
            case LineRead::kError:
                return false;
        }
    }
}

// The note is replaced whole: written beside its name (a temporary that a
// failure removes), synced, renamed over it, the folder synced.
bool WriteNote(const std::string& text) {
    const std::string note = NotePath();
    std::string temp_name = note + ".XXXXXX";
    // mkostemp fills XXXXXX in temp_name in place; the temporary lies in the note's folder, so the
    // rename never crosses file systems.
    UniqueFd out(mkostemp(temp_name.data(), O_CLOEXEC));
    if (!out) return false;
    TempPath temp(temp_name);
    // Any failing step leaves temp armed to remove the temporary; close takes the descriptor from
    // out first, so it is not closed twice.
    if (VLIBCProcWrite(out.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        fsync(out.get()) != 0 || ::close(out.release()) != 0 ||
        !RenameDurably(temp_name.c_str(), note.c_str())) {
        return false;
    }
    temp.release();
    return true;
}

}  // namespace

bool UPDTNotePendingRollback(const BOOT_PATCH_FILE* table, int count) {
    std::string names;
    for (int i = 0; i < count; ++i) {
        // Only rows with present exactly 1 are noted; with none the note is empty, which
        // UPDTFinishPendingRollback treats as unreadable.
        if (table[i].present == 1) names.append(table[i].name).append("\n");
    }
    if (!WriteNote(names)) {
        VLOG_ERR("failed to note the pending rollback in %s [%m]", NotePath().c_str());
        return false;
    }
    VLOG_ERR("noted in %s: the next update puts the old boot set back first", NotePath().c_str());
    return true;
}

PendingRollback UPDTFinishPendingRollback() {
    const std::string note = NotePath();
    if (!PathExists(note)) return PendingRollback::kNone;
    VLOG_ERR("an earlier run left the new boot set unverified: putting the old set back first");
    // The rows the earlier run installed, as its table had them.
    BOOT_PATCH_FILE table[kBootPatchFileCount];
    BootPatchTableInit(table);
    std::vector<std::string> names;
    if (!ReadNote(note, names) || names.empty()) {
        // Which files to put back cannot be told: nothing is changed.
        VLOG_ERR("failed to read %s [%m]", note.c_str());
        return PendingRollback::kFailed;
    }
    for (const std::string& name : names) {
        for (BOOT_PATCH_FILE& row : table) {
            if (name == row.name) row.present = 1;
        }
    }
    MountedPartition boot(kBootPartitionDevice);
    if (!boot.ok()) {
        VLOG_ERR("fail to rollback flash (mount)");
        return PendingRollback::kFailed;
    }
    const BootRestore restore = UPDTBootRestore(table, kBootPatchFileCount);
    // The unmount comes before the result is judged, so a failed restore still releases the
    // partition.
    const bool released = boot.Unmount();
    if (!restore.old_set_back || !released) {
        VLOG_ERR("fail to rollback flash (restore)");
        return PendingRollback::kFailed;
    }
    // The note goes only after a good restore and release; the folder sync keeps a later run from
    // restoring again.
    if (unlink(note.c_str()) != 0 || !SyncFolderOf(note.c_str())) {
        VLOG_ERR("failed to remove %s [%m]", note.c_str());
        return PendingRollback::kFailed;
    }
    VLOG_ERR("rolled back: the old boot files are on the boot partition again");
    return PendingRollback::kDone;
}
