// The layout check of a service's base configuration.
#include <unistd.h>

#include <cerrno>

#include "lib/error_state.h"
#include "lib/log.h"
#include "lib/storage/servicecfg.h"

namespace {

constexpr char kLogTag[] = "servicecfg_validate";
// A file that exists but cannot be read is recorded as a failed validation (0x8100).
constexpr int kErrUnreadable = VLIBC_ERR_PIPE;

// One key of the layout; inside names the object that holds it (null: the
// top level). Checked in this order; an array that is present must not be empty.
struct LayoutRule {
    const char* key;
    const char* inside;
    json_type type;
    // A missing key, or a missing holder object, breaks only a required rule. An optional key may
    // be absent, but when it is present it must still have the type.
    bool required;
};
// Validation stops at the first broken rule, so only that rule is logged. For example, a file
// without init_job_map fails on that rule before the upstart rule is reached. When
// required_resource is absent, its three optional arrays pass.
constexpr LayoutRule kBaseLayout[] = {
    {"service_name", nullptr, json_type_string, false},
    {"user_controllable", nullptr, json_type_string, false},
    {"support_one_click_enable", nullptr, json_type_string, false},
    {"auto_start", nullptr, json_type_string, true},
    {"volume", "required_resource", json_type_array, false},
    {"share", "required_resource", json_type_array, false},
    {"custom", "required_resource", json_type_array, false},
    {"init_job_map", nullptr, json_type_object, true},
    {"upstart", "init_job_map", json_type_array, true},
    {"sysv", "init_job_map", json_type_array, false},
    {"required_velkservice", nullptr, json_type_array, false},
    {"conflict_velkservice", nullptr, json_type_array, false},
    {"firewall_section_map", nullptr, json_type_array, false},
    {"status_hook", nullptr, json_type_string, false},
    {"start_hook", nullptr, json_type_string, false},
    {"stop_hook", nullptr, json_type_string, false},
    {"restart_hook", nullptr, json_type_string, false},
    {"reload_hook", nullptr, json_type_string, false},
    {"display_name", nullptr, json_type_string, false},
    {"skip_bootup_check", nullptr, json_type_string, false},
    {"request_service", nullptr, json_type_array, false},
    {"set_start_on_bootup", nullptr, json_type_string, false},
    {"set_stop_on_bootup", nullptr, json_type_string, false},
};

// Whether the configuration keeps the rule; a broken rule is logged.
bool Keeps(json_object* root, const LayoutRule& rule) {
    // Top-level rules look the key up in root itself.
    json_object* container = root;
    if (rule.inside) {
        // An absent holder object passes an optional rule without any log line.
        if (!json_object_object_get_ex(root, rule.inside, &container)) {
            if (rule.required) VLOG_ERR("required object [%s] is not exist", rule.inside);
            return !rule.required;
        }
        // A holder that is present but is not an object fails even an optional rule. For example,
        // "required_resource": [] fails the volume rule.
        if (!json_object_is_type(container, json_type_object)) {
            VLOG_ERR("[%s] is not a json type object", rule.inside);
            return false;
        }
    }
    json_object* value = nullptr;
    // value is only set when the key is found.
    if (!json_object_object_get_ex(container, rule.key, &value)) {
        if (rule.required) VLOG_ERR("required key [%s] not exist", rule.key);
        return !rule.required;
    }
    // Every string rule wants a JSON string. For example, "auto_start": true fails even though it
    // reads as a yes.
    if (!json_object_is_type(value, rule.type)) {
        VLOG_ERR("[%s] json type is not correct", rule.key);
        return false;
    }
    // An empty array fails even when its key is optional, for example "sysv": [].
    if (rule.type == json_type_array && json_object_array_length(value) == 0) {
        VLOG_ERR("[%s] json array is empty", rule.key);
        return false;
    }
    return true;
}

}  // namespace

// Returns 0 when the file parses as JSON and keeps every rule of kBaseLayout. Otherwise it returns
// -1 and records an error code.
int ServiceCfgValidate(const char* path) {
    if (!path) {
        VLOG_ERR("Bad Parameters.");
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Checking readability before parsing separates a missing file (NOT_EXIST) from one that
    // cannot be read. Any errno other than ENOENT counts as unreadable.
    if (access(path, R_OK) != 0) {
        VLIBC_ERR_SET(errno == ENOENT ? VLIBC_ERR_NOT_EXIST : kErrUnreadable);
        return -1;
    }
    JsonRef root(json_object_from_file(path));
    // A null result means the file did not parse as JSON.
    if (!root) {
        VLOG_ERR("[%s] is not a json format file.", path);
        VLIBC_ERR_SET(VLIBC_ERR_SERVICE_CFG);
        return -1;
    }
    for (const LayoutRule& rule : kBaseLayout) {
        // One log line names the broken rule, and this one names the file.
        if (!Keeps(root.get(), rule)) {
            VLOG_ERR("[%s] CheckFromat failed", path);
            VLIBC_ERR_SET(VLIBC_ERR_SERVICE_CFG);
            return -1;
        }
    }
    return 0;
}
