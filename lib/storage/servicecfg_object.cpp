// Reading and writing the configuration objects of a service.
#include <fcntl.h>
#include <json-c/json_object_iterator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "lib/error_state.h"
#include "lib/files/kv_file.h"
#include "lib/log.h"
#include "lib/raii.h"
#include "lib/storage/mkdir_p.h"
#include "lib/storage/servicecfg.h"
#include "lib/storage/servicecfg_paths.h"
#include "lib/storage/storage_log.h"

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

// The object of one kind of file, or null.
JsonRef KindObject(const char* name, int kind) {
    static constexpr char kLogTag[] = "servicecfg_root_object_get";
    char path[kServiceCfgPathSize];
    if (ServiceCfgConfigPathGet(kind, name, path, sizeof(path)) != 0) {
        VLOG_ERR("Fail to get config for service [%s]", name);
        return {};
    }
    // Only the base file must exist; override and run-time files are optional.
    if (kind == SERVICE_CFG_BASE && !VLIBCFileIsRegular(path)) {
        VLOG_ERR("service config for service [%s] is not exist", name);
        return {};
    }
    // A missing or unparsable override or run-time file reads as an empty object.
    JsonRef root;
    // The same fallback also applies to a base file that does not parse: it becomes an empty
    // object here, and the validation below then rejects it.
    if (access(path, F_OK) == 0) root.reset(json_object_from_file(path));
    if (!root) {
        root.reset(json_object_new_object());
        if (!root) {
            VLOG_ERR("Failed to create json object for service [%s]", name);
            VLIBC_ERR_SET(VLIBC_ERR_OUT_OF_MEMORY);
            return {};
        }
    }
    bool is_object = json_object_is_type(root.get(), json_type_object);
    if (kind == SERVICE_CFG_BASE) {
        if (!is_object) {
            VLOG_ERR("Incorrect object format on service [%s]", name);
            VLIBC_ERR_SET(VLIBC_ERR_SERVICE_CFG);
            return {};
        }
        // The validation reads the file again from path; it does not check the object parsed
        // above.
        if (ServiceCfgValidate(path) != 0) {
            VLOG_ERR("Failed to validate service file [%s]", path);
            return {};
        }
        return root;
    }
    if (!is_object) {
        VLOG_ERR("Incorrect object format on service [%s] type [%d] config, remove file [%s]", name,
                 kind, path);
        VLIBC_ERR_SET(VLIBC_ERR_SERVICE_CFG);
        // The file is deleted, but the call still returns null, so the effective merge skips that
        // layer.
        if (unlink(path) != 0) VLOG_ERR("failed to remove %s [%m]", path);
        return {};
    }
    return root;
}

// Puts every top-level value of over in place of base's value of that key.
bool MergeTopLevel(json_object* base, json_object* over) {
    json_object_iterator it = json_object_iter_begin(over);
    json_object_iterator end = json_object_iter_end(over);
    for (; !json_object_iter_equal(&it, &end); json_object_iter_next(&it)) {
        // json_object_object_add takes over one reference, so an extra reference is taken here;
        // afterwards base and over share the value.
        json_object* value = json_object_get(json_object_iter_peek_value(&it));
        // Adding under an existing key drops base's old value, so the merge is shallow: base
        // {"a":1,"b":{"x":1}} with override {"b":{"y":2}} gives {"a":1,"b":{"y":2}}.
        if (json_object_object_add(base, json_object_iter_peek_name(&it), value) != 0) {
            // On failure, the extra reference taken above is returned.
            json_object_put(value);
            return false;
        }
    }
    return true;
}

// Replaces path by the object, pretty-printed: the temporary file beside it
// is complete, synced and readable before the rename, so a reader finds the
// old file or the whole new one.
int WriteObjectFile(const char* path, json_object* object) {
    static constexpr char kLogTag[] = "servicecfg_root_object_set";
    std::string folder(path);
    folder.erase(folder.rfind('/'));
    // Replace 1, owner 0 and group 0 remove any non-folder in the way, give each new folder to id
    // 0, and use 0755 exactly.
    if (VELKFSMkdirP(folder.c_str(), nullptr, 1, 0, 0, kFolderMode) != 0 && errno != EEXIST) {
        VLOG_ERR("VELKFSMkdirP(%s) failed. " VLIBC_ERR_FMT " (%m)", folder.c_str(), VLIBC_ERR_ARGS);
        return -1;
    }
    // mkostemp fills in the six X characters; the temporary file is in the same folder, so the
    // rename stays within one file system.
    std::string temp_name = std::string(path) + ".XXXXXX";
    UniqueFd out(mkostemp(temp_name.data(), O_CLOEXEC));
    if (!out) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    TempPath temp(temp_name);
    // The mode is part of what the sync makes durable: set before it.
    if (fchmod(out.get(), kFileMode) != 0) {
        VLOG_ERR("Fail to chmod [%s]. errno=%m", path);
        VLIBC_ERR_SET(VLIBC_ERR_WRITE);
        return -1;
    }
    if (json_object_to_fd(out.get(), object, JSON_C_TO_STRING_PRETTY) != 0 ||
        fsync(out.get()) != 0) {
        VLIBC_ERR_SET(VLIBC_ERR_WRITE);
        return -1;
    }
    // The descriptor is released before close so the UniqueFd does not close it again; close is
    // checked because a write error can first show up there.
    if (::close(out.release()) != 0) {
        VLIBC_ERR_SET(VLIBC_ERR_WRITE);
        return -1;
    }
    if (rename(temp_name.c_str(), path) != 0) {
        VLIBC_ERR_SET(VLIBC_ERR_RENAME);
        return -1;
    }
    return 0;
}

}  // namespace

JsonRef ServiceCfgRootObjectGet(const char* name, int kind) {
    static constexpr char kLogTag[] = "servicecfg_root_object_get";
    if (!name) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return {};
    }
    // A single kind gives that file's own object, without any merge.
    if (kind != SERVICE_CFG_EFFECTIVE) return KindObject(name, kind);

    JsonRef merged = KindObject(name, SERVICE_CFG_BASE);
    if (!merged) return {};
    // The run-time file is merged last, so its keys win over the override's, which win over the
    // base's.
    for (int layer : {SERVICE_CFG_OVERRIDE, SERVICE_CFG_RUNTIME}) {
        JsonRef over = KindObject(name, layer);
        // A null layer is skipped and the merge goes on; only a failed add ends it.
        if (over && !MergeTopLevel(merged.get(), over.get())) {
            VLIBC_ERR_SET(VLIBC_ERR_OUT_OF_MEMORY);
            return {};
        }
    }
    return merged;
}

int ServiceCfgRootObjectSet(const char* name, json_object* object, int kind) {
    static constexpr char kLogTag[] = "servicecfg_root_object_set";
    char path[kServiceCfgPathSize];
    // Any failure to build the path is reported as an invalid argument.
    if (ServiceCfgConfigPathGet(kind, name, path, sizeof(path)) != 0) {
        STORAGE_INVALID_ARGUMENT("((void *)0) != szPath");
        return -1;
    }
    if (!object) {
        STORAGE_INVALID_ARGUMENT("NULL != pObj");
        return -1;
    }
    return WriteObjectFile(path, object);
}
