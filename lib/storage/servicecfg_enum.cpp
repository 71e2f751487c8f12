// Listing the services: the valid base files, and the names they give.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/error_state.h"
#include "lib/files/file_enum.h"
#include "lib/log.h"
#include "lib/storage/servicecfg.h"
#include "lib/storage/servicecfg_paths.h"
#include "lib/sz_list.h"

namespace {

constexpr size_t kListedPathSize = 255;  // a base file's path, terminating NUL included
constexpr size_t kNameLimit = 254;
constexpr mode_t kErrorFolderMode = 0755;

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// An invalid base file goes to the error folder, out of every later listing.
void MoveAside(const char* path, const char* name) {
    static constexpr char kLogTag[] = "servicecfg_enum";
    if (mkdir(kServiceErrorFolder, kErrorFolderMode) != 0) {
        VLOG_ERR("Failed to mkdir [%s] errno=%d/%m", kServiceErrorFolder, errno);
    }
    std::string target = std::string(kServiceErrorFolder) + "/" + name;
    if (rename(path, target.c_str()) != 0) {
        VLOG_ERR("Failed to move file [%s] to [%s] errno=%d/%m", path, target.c_str(), errno);
    }
}

}  // namespace

int ServiceCfgEnum(VLIBCSzList** plist) {
    static constexpr char kLogTag[] = "servicecfg_enum";
    if (!plist || !*plist) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    SzList names;
    if (!names ||
        VLIBCFileEnumDir(kServiceBaseFolder, nullptr, names.address(), VLIBC_ENUM_REG) < 0) {
        return -1;
    }
    for (int i = 0; i < names.size(); ++i) {
        const char* name = names[i];
        if (!EndsWith(name, kServiceCfgSuffix)) continue;
        char path[kListedPathSize];
        // A name too long for the path buffer cannot be a service; a cut path
        // could name another file, so it is left alone rather than moved.
        if (snprintf(path, sizeof(path), "%s/%s", kServiceBaseFolder, name) >=
            static_cast<int>(sizeof(path))) {
            continue;
        }
        if (ServiceCfgValidate(path) != 0) {
            MoveAside(path, name);
            continue;
        }
        if (VLIBCSzListAppend(plist, path) < 0) return -1;
    }
    return 0;
}

int ServiceEnum(VLIBCSzList** plist) {
    static constexpr char kLogTag[] = "service_enum";
    if (!plist || !*plist) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    SzList paths;
    if (!paths || ServiceCfgEnum(paths.address()) != 0) return -1;
    const size_t suffix = strlen(kServiceCfgSuffix);
    for (int i = 0; i < paths.size(); ++i) {
        std::string_view file = paths[i];
        file.remove_prefix(file.rfind('/') + 1);
        file.remove_suffix(std::min(suffix, file.size()));
        std::string name(file.substr(0, kNameLimit));
        if (VLIBCSzListAppend(plist, name.c_str()) < 0) return -1;
    }
    return 0;
}
