// What kind of volume a path lies on, and the volume's root folder.
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib/error_state.h"
#include "lib/log.h"
#include "lib/storage/fs_path.h"

namespace {

// Volume path prefixes, tested in this order; the first that matches decides.
// A numbered prefix must be followed by digits and then "/" or the end.
struct VolumePrefix {
    const char* prefix;
    int type;
    bool numbered;
};
constexpr VolumePrefix kVolumePrefixes[] = {
    {"/volumeX", VOLUME_TYPE_X, true},        {"/volumeUSB", VOLUME_TYPE_USB, false},
    {"/volumeSATA", VOLUME_TYPE_SATA, false}, {"/volumeGluster", VOLUME_TYPE_GLUSTER, false},
    {"/volume", VOLUME_TYPE_INTERNAL, true},
};

// The value of the leading digits of text (0 when there are none, INT_MAX
// when too large); *end is set past them.
int LeadingNumber(const char* text, const char** end) {
    long long value = 0;
    const char* p = text;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
        if (value <= INT_MAX) value = value * 10 + (*p - '0');
    }
    *end = p;
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

__attribute__((format(printf, 3, 4))) int RootFound(VOLUME_ROOT_INFO* result, int type,
                                                    const char* format, ...) {
    va_list args;
    va_start(args, format);
    (void)vsnprintf(result->root, sizeof(result->root), format, args);
    va_end(args);
    result->type = type;
    return 0;
}

bool StartsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

}  // namespace

int VolumePathParse(const char* path, VOLUME_PATH_INFO* result) {
    static constexpr char kLogTag[] = "volume_path_parse";
    if (!path || !result) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    for (const VolumePrefix& rule : kVolumePrefixes) {
        if (!StartsWith(path, rule.prefix)) continue;
        const char* rest_end = nullptr;
        int number = LeadingNumber(path + strlen(rule.prefix), &rest_end);
        if (rule.numbered && *rest_end != '/' && *rest_end != '\0') break;
        result->number = number;
        result->type = rule.type;
        return 1;
    }
    VLOG_DEBUG("NOT supported volume path: %s", path);
    return 0;
}

// The patterns are those of the volume manager's path names; each must give
// all its values. "%*s" needs something after the root folder but assigns
// nothing, so a bare mount point such as "/volume1" also matches.
int VolumePathRootParse(const char* path, VOLUME_ROOT_INFO* result) {
    static constexpr char kLogTag[] = "volume_path_root_parse";
    if (!path || !result) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    int n = 0, m = 0, a = 0, b = 0;
    char part[sizeof(result->root)] = {};
    if (sscanf(path, "/volume%d.snap_%d/%*s", &n, &m) == 2) {
        return RootFound(result, VOLUME_TYPE_INTERNAL, "/volume%d.snap_%d", n, m);
    }
    if (sscanf(path, "/volume%d/%*s", &n) == 1) {
        return RootFound(result, VOLUME_TYPE_INTERNAL, "/volume%d", n);
    }
    if (sscanf(path, "/volumeGluster%d/%*s", &n) == 1) {
        return RootFound(result, VOLUME_TYPE_GLUSTER, "/volumeGluster%d", n);
    }
    if (sscanf(path, "/volumeX%d/%*s", &n) == 1) {
        return RootFound(result, VOLUME_TYPE_X, "/volumeX%d", n);
    }
    if (sscanf(path, "/volumeUSB%d/usbshare%d-%d/%*s", &n, &a, &b) == 3) {
        return RootFound(result, VOLUME_TYPE_USB, "/volumeUSB%d/usbshare%d-%d", n, a, b);
    }
    if (sscanf(path, "/volumeUSB%d/%127[^/]*/%*s", &n, part) == 2 && StartsWith(part, "usbshare")) {
        return RootFound(result, VOLUME_TYPE_USB, "/volumeUSB%d/%s", n, part);
    }
    if (sscanf(path, "/volumeSATA%d/satashare%d-%d/%*s", &n, &a, &b) == 3) {
        return RootFound(result, VOLUME_TYPE_SATA, "/volumeSATA%d/satashare%d-%d", n, a, b);
    }
    if (sscanf(path, "/volumeSATA%d/%127[^/]*/%*s", &n, part) == 2 &&
        strcmp(part, "satashare") == 0) {
        return RootFound(result, VOLUME_TYPE_SATA, "/volumeSATA%d/satashare", n);
    }
    if (StartsWith(path, "/volumeSATA/satashare")) {
        if (sscanf(path, "/volumeSATA/satashare%d-%d/%*s", &a, &b) == 2) {
            return RootFound(result, VOLUME_TYPE_SATA, "/volumeSATA/satashare%d-%d", a, b);
        }
        return RootFound(result, VOLUME_TYPE_SATA, "/volumeSATA/satashare");
    }
    return -1;
}
