// Single values of a service's effective configuration.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "lib/error_state.h"
#include "lib/log.h"
#include "lib/storage/servicecfg.h"
#include "lib/storage/storage_log.h"

namespace {

// auto_start and pause are read into 6-byte buffers: an auto_start of six or
// more characters does not fit and is refused (its buffer has one byte more
// only to see that), and no run setting is that long.
constexpr int kRunValueSize = 6;
// An is_package value of more than 31 characters is cut to fit.
constexpr int kPackageValueSize = 32;

}  // namespace

// Returns 1 with the string copied, cut to size - 1 characters. Returns 0 when the effective
// configuration has no such key, leaving value untouched. Returns -1 for bad arguments, an
// unloadable configuration or a value that is not a string.
int ServiceCfgStringValueGet(const char* name, const char* key, char* value, int size) {
    static constexpr char kLogTag[] = "servicecfg_string_value_get";
    if (!name || !key || !value || size <= 0) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    JsonRef config = ServiceCfgRootObjectGet(name, SERVICE_CFG_EFFECTIVE);
    if (!config) return -1;
    json_object* found = nullptr;
    // On 0 the callers' zeroed buffers read as an empty string.
    if (!json_object_object_get_ex(config.get(), key, &found)) return 0;
    if (!json_object_is_type(found, json_type_string)) {
        VLIBC_ERR_SET(VLIBC_ERR_SERVICE_CFG);
        return -1;
    }
    (void)snprintf(value, static_cast<size_t>(size), "%s", json_object_get_string(found));
    return 1;
}

int ServiceCfgServiceRunkeyGet(const char* name, int* run_setting) {
    static constexpr char kLogTag[] = "servicecfg_service_runkey_get";
    if (!name || !run_setting) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char auto_start[kRunValueSize + 1] = {};
    char pause[kRunValueSize] = {};
    // Unlike pause, an absent auto_start is a failure here (0 also gives -1).
    if (ServiceCfgStringValueGet(name, "auto_start", auto_start, sizeof(auto_start)) <= 0) {
        return -1;
    }
    // For example, "paused" has six characters and is refused, while "pause" has five and is
    // accepted.
    if (strlen(auto_start) >= kRunValueSize) {
        VLIBC_ERR_SET(VLIBC_ERR_SERVICE_CFG);
        return -1;
    }
    // An absent pause is allowed and leaves the buffer empty, so an auto_start of "yes" then gives
    // SERVICE_RUN_START.
    if (ServiceCfgStringValueGet(name, "pause", pause, sizeof(pause)) < 0) return -1;
    // The comparisons ignore case: "YES" and "Yes" both mean yes.
    if (strcasecmp(auto_start, "yes") == 0) {
        *run_setting = strcasecmp(pause, "yes") == 0 ? SERVICE_RUN_PAUSED : SERVICE_RUN_START;
    } else if (strcasecmp(auto_start, "no") == 0) {
        *run_setting = SERVICE_RUN_NO_START;
    } else if (strcasecmp(auto_start, "pause") == 0) {
        *run_setting = SERVICE_RUN_PAUSED;
    } else {
        // Any other auto_start text, including an empty string, is a configuration error.
        VLIBC_ERR_SET(VLIBC_ERR_SERVICE_CFG);
        return -1;
    }
    return 0;
}

// Returns 1 for SERVICE_RUN_START or SERVICE_RUN_PAUSED. It returns 0 for no-start and also for
// every failure, so a disabled service and an unreadable one look the same.
int ServiceIsEnabled(const char* name) {
    static constexpr char kLogTag[] = "service_is_enabled";
    if (!name) {
        STORAGE_INVALID_ARGUMENT("((void *)0) != szService");
        return 0;
    }
    int run_setting = 0;
    if (ServiceCfgServiceRunkeyGet(name, &run_setting) != 0) return 0;
    return run_setting == SERVICE_RUN_START || run_setting == SERVICE_RUN_PAUSED ? 1 : 0;
}

int ServiceIsPackage(const char* name) {
    static constexpr char kLogTag[] = "service_is_package";
    if (!name) {
        STORAGE_INVALID_ARGUMENT("((void *)0) != szService");
        return 0;
    }
    char value[kPackageValueSize] = {};
    // A missing key, a failed read and a non-string value all read as "not a package".
    if (ServiceCfgStringValueGet(name, "is_package", value, sizeof(value)) != 1) return 0;
    // Unlike the run settings, this comparison is case-sensitive: "YES" gives 0.
    return strcmp(value, "yes") == 0 ? 1 : 0;
}
