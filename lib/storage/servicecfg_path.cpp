/*
 * Builds the file path of one kind of service configuration from the service name, using the
 * per-kind format table of servicecfg_paths.h. Bad arguments record the bad-parameter code and
 * give -1.
 */
#include <cstdio>

#include "lib/error_state.h"
#include "lib/storage/servicecfg.h"
#include "lib/storage/servicecfg_paths.h"
#include "lib/storage/storage_log.h"

int ServiceCfgConfigPathGet(int kind, const char* name, char* path, int size) {
    static constexpr char kLogTag[] = "servicecfg_config_path_get";
    if (!name) {
        STORAGE_INVALID_ARGUMENT("((void *)0) != szServ");
        return -1;
    }
    if (!path) {
        STORAGE_INVALID_ARGUMENT("((void *)0) != szPath");
        return -1;
    }
    if (size <= 0) {
        STORAGE_INVALID_ARGUMENT("0 < cbPath");
        return -1;
    }
    // kind indexes kServiceCfgPathFormats directly, so only the range from SERVICE_CFG_BASE to
    // SERVICE_CFG_RUNTIME is accepted.
    if (kind < SERVICE_CFG_BASE || kind > SERVICE_CFG_RUNTIME) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    (void)snprintf(path, static_cast<size_t>(size), kServiceCfgPathFormats[kind], name);
    // A path longer than size - 1 characters is cut by snprintf and still gives 0.
    return 0;
}
