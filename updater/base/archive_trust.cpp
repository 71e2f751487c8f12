#include "updater/base/archive_trust.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "lib/files/trusted_file.h"
#include "lib/log.h"
#include "updater/base/paths.h"

namespace {

constexpr char kLogTag[] = "updater";

// Whether the entry at path (not followed when a link) is root's and closed to
// writing by others; a missing program is no danger.
bool EntryTrusted(const std::string& path, bool must_exist) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT && !must_exist) return true;
        VLOG_ERR("the archive's %s cannot be examined [%m]", path.c_str());
        return false;
    }
    if (OnlyRootMayChange(st)) return true;
    VLOG_ERR(
        "refused to use the archive: %s belongs to user %u with mode %o, and only root may change "
        "it",
        path.c_str(), static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
    return false;
}

}  // namespace

bool UPDTArchiveFolderTrusted(const char* folder) {
    const std::string top(folder);
    bool trusted = EntryTrusted(top, true);
    for (const char* program : {kManufacturingHook, kBootLoaderScript, kSasTool}) {
        trusted = EntryTrusted(top + "/" + program, false) && trusted;
    }
    return trusted;
}
