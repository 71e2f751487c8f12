#include "updater/boot/pending_rollback.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "lib/boot/boot_lock.h"
#include "lib/files/durable.h"
#include "lib/files/path_exists.h"
#include "lib/log.h"
#include "lib/raii.h"
#include "updater/boot/boot_patch.h"

namespace {

constexpr char kLogTag[] = "updater";

std::string NotePath() {
    return UPDTBackupFolder() + "/" + kPendingRollbackName;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads the note's text (a few names) into text: false when it cannot be
// read. The static release binary reads without streams, which would bring in
// locales.
bool ReadNote(const std::string& note, std::string& text) {
    UniqueFd fd(::open(note.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return false;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
        if (n == 0) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        text.append(buffer, static_cast<size_t>(n));
    }
}

// The note is replaced whole: written beside its name, synced, renamed.
bool WriteNote(const std::string& text) {
    const std::string note = NotePath();
    const std::string part = note + ".part";
    UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd || !WriteAll(fd.get(), text) || fsync(fd.get()) != 0) return false;
    fd.reset();
    return RenameDurably(part.c_str(), note.c_str());
}

}  // namespace

bool UPDTNotePendingRollback(const BOOT_PATCH_FILE* table, int count) {
    std::string names;
    for (int i = 0; i < count; ++i) {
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
    std::string names;
    if (!ReadNote(note, names) || names.empty()) {
        // Which files to put back cannot be told: nothing is changed.
        VLOG_ERR("failed to read %s [%m]", note.c_str());
        return PendingRollback::kFailed;
    }
    for (size_t at = 0; at < names.size();) {
        const size_t end = std::min(names.find('\n', at), names.size());
        const std::string name = names.substr(at, end - at);
        for (BOOT_PATCH_FILE& row : table) {
            if (name == row.name) row.present = 1;
        }
        at = end + 1;
    }
    MountedPartition boot(kBootPartitionDevice);
    if (!boot.ok()) {
        VLOG_ERR("fail to rollback flash (mount)");
        return PendingRollback::kFailed;
    }
    const BootRestore restore = UPDTBootRestore(table, kBootPatchFileCount);
    const bool released = boot.Unmount();
    if (!restore.old_set_back || !released) {
        VLOG_ERR("fail to rollback flash (restore)");
        return PendingRollback::kFailed;
    }
    if (unlink(note.c_str()) != 0 || !SyncFolderOf(note.c_str())) {
        VLOG_ERR("failed to remove %s [%m]", note.c_str());
        return PendingRollback::kFailed;
    }
    VLOG_ERR("rolled back: the old boot files are on the boot partition again");
    return PendingRollback::kDone;
}
