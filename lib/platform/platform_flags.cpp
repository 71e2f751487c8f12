#include "lib/platform/platform_flags.h"

#include <strings.h>
#include <sys/stat.h>

#include "lib/error_state.h"
#include "lib/files/kv_file.h"
#include "lib/files/trusted_file.h"
#include "lib/log.h"

namespace {

constexpr char kDualHeadMarker[] = "/tmp/.dualhead";
constexpr char kNotDualHeadMarker[] = "/tmp/.not.dualhead";

// A yes/no answer kept until the next boot in one of two marker files: the
// yes marker wins; without either, key of conf decides and the marker of the
// answer is written. A marker that cannot be written changes nothing but is
// logged under log_tag.
int MarkedFlag(const char* yes_marker, const char* no_marker, const char* conf, const char* key,
               const char* log_tag) {
    if (MarkerPresent(yes_marker)) return 1;
    if (MarkerPresent(no_marker)) return 0;
    int value = VLIBCFileCheckKeyValue(conf, key, "yes", 0);
    const char* marker = value ? yes_marker : no_marker;
    if (VLIBCFileTouch(marker) != 0) {
        VLogTagged(LOG_ERR, log_tag, __LINE__, "Failed to touch '%s'", marker);
    }
    return value;
}

// A flag read once per process.
int CachedFlag(int& cache, const char* key) {
    if (cache < 0) cache = VLIBCConfDefaultsYes(key);
    return cache;
}

}  // namespace

int VLIBCConfDefaultsYes(const char* key) {
    if (!key) return 0;
    char value[5] = {};
    if (VLIBCFileGetKeyValue(kFactoryConfPath, key, value, sizeof(value), 0) < 0) return 0;
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}

int VLIBCIsUsbStation() {
    static int cache = -1;
    return CachedFlag(cache, "usbstation");
}

int VLIBCIsRaidSupported() {
    static int cache = -1;
    return CachedFlag(cache, "supportraid");
}

int VLIBCConfSupportDualHead() {
    static int cache = -1;
    if (cache == -1) {
        cache = MarkedFlag(kDualHeadMarker, kNotDualHeadMarker, kFactoryConfPath,
                           "support_dual_head", "conf_support_dual_head");
    }
    return cache;
}

int SystemDRIsRunning() {
    return MarkedFlag(kSystemDrRunningMarker, kSystemDrNotRunningMarker, kRunTimeConfPath,
                      "runsystemdr", "conf_systemdr_running");
}

int VLIBCFileTouch(const char* path) {
    static constexpr char kLogTag[] = "file_touch";
    if (!path) {
        VLOG_ERR("Bad parameters");
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    struct stat st;
    if (lstat(path, &st) == 0 && IsTrustedFile(st)) return 0;
    // Markers live in /tmp: whatever else stands at the name (another user's
    // file or folder, a link, a FIFO) gives way to a marker of root.
    if (ReplaceWithNewFile(path, [](FILE*) { return true; }) != 0) {
        VLOG_ERR("file exist: %s, errno=%m", path);
        return -1;
    }
    return 0;
}
