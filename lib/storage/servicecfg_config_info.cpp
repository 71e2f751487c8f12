// Config-info lists of a service: string arrays under fixed keys.
#include "lib/error_state.h"
#include "lib/log.h"
#include "lib/storage/servicecfg.h"
#include "lib/sz_list.h"

namespace {

// Where each config-info type is kept: the key, the object holding it (null:
// the top level) and the kind of file a change is written to.
struct InfoPlace {
    int type;
    int kind;
    const char* key;
    const char* inside;
};
constexpr InfoPlace kInfoPlaces[] = {
    {SERVICE_INFO_VOLUME, SERVICE_CFG_OVERRIDE, "volume", "required_resource"},
    {SERVICE_INFO_SHARE, SERVICE_CFG_OVERRIDE, "share", "required_resource"},
    {SERVICE_INFO_CUSTOM_REASON, SERVICE_CFG_RUNTIME, "custom", nullptr},
    {SERVICE_INFO_UPSTART, SERVICE_CFG_OVERRIDE, "upstart", "init_job_map"},
    {SERVICE_INFO_SYSV, SERVICE_CFG_OVERRIDE, "sysv", "init_job_map"},
    {SERVICE_INFO_REQUIRED, SERVICE_CFG_OVERRIDE, "required_velkservice", nullptr},
    {SERVICE_INFO_CONFLICT, SERVICE_CFG_OVERRIDE, "conflict_velkservice", nullptr},
    {SERVICE_INFO_FIREWALL, SERVICE_CFG_OVERRIDE, "firewall_section_map", nullptr},
    {SERVICE_INFO_REQUEST, SERVICE_CFG_OVERRIDE, "request_service", nullptr},
};

// The place of exactly one type (no combinations), or null.
const InfoPlace* PlaceOf(int type) {
    for (const InfoPlace& place : kInfoPlaces) {
        if (place.type == type) return &place;
    }
    return nullptr;
}

bool IsObject(json_object* value) {
    return json_object_is_type(value, json_type_object);
}

// Adds value under key, handing the reference over; false when out of memory.
bool Adopt(json_object* container, const char* key, JsonRef value) {
    if (!value || json_object_object_add(container, key, value.get()) != 0) return false;
    JsonHandOver(value);  // the container owns it now
    return true;
}

// A new array of the list's strings, in list order; null when out of memory.
JsonRef ArrayOf(const VLIBCSzList* list) {
    JsonRef array(json_object_new_array());
    if (!array) return {};
    for (int i = 0; i < list->count; ++i) {
        JsonRef text(json_object_new_string(list->entries[i]));
        if (!text || json_object_array_add(array.get(), text.get()) != 0) return {};
        JsonHandOver(text);  // the array owns it now
    }
    return array;
}

}  // namespace

int ServiceCfgListGetFromArray(json_object* object, const char* key, VLIBCSzList** plist) {
    static constexpr char kLogTag[] = "servicecfg_list_get_from_array";
    if (!object || !key || !plist || !*plist) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    json_object* array = nullptr;
    if (!json_object_object_get_ex(object, key, &array) ||
        !json_object_is_type(array, json_type_array)) {
        return 0;
    }
    size_t length = json_object_array_length(array);
    for (size_t i = 0; i < length; ++i) {
        json_object* element = json_object_array_get_idx(array, i);
        if (!json_object_is_type(element, json_type_string)) continue;
        const char* text = json_object_get_string(element);
        if (VLIBCSzListFind(*plist, text) >= 0) continue;
        if (VLIBCSzListAppend(plist, text) < 0) return -1;
    }
    return (*plist)->count;
}

int ServiceCfgConfigInfoGet(const char* name, int type, VLIBCSzList** plist) {
    static constexpr char kLogTag[] = "servicecfg_config_info_get";
    const InfoPlace* place = PlaceOf(type);
    if (!name || !plist || !*plist || !place) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    JsonRef config = ServiceCfgRootObjectGet(name, SERVICE_CFG_EFFECTIVE);
    if (!config) return -1;
    if (!IsObject(config.get())) {
        VLIBC_ERR_SET(VLIBC_ERR_SERVICE_CFG);
        return -1;
    }
    json_object* container = config.get();
    if (place->inside) {
        if (!json_object_object_get_ex(config.get(), place->inside, &container)) return 0;
        if (!IsObject(container)) {
            VLIBC_ERR_SET(VLIBC_ERR_SERVICE_CFG);
            return -1;
        }
    }
    return ServiceCfgListGetFromArray(container, place->key, plist) < 0 ? -1 : 0;
}

int ServiceCfgConfigInfoSet(const char* name, int type, const VLIBCSzList* list) {
    static constexpr char kLogTag[] = "servicecfg_config_info_set";
    const InfoPlace* place = PlaceOf(type);
    if (!name || !place) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Only the file the type is written to, not the merged configuration.
    JsonRef root = ServiceCfgRootObjectGet(name, place->kind);
    if (!root) {
        VLOG_ERR("Failed to get json object for set service config info");
        return -1;
    }
    if (!IsObject(root.get())) {
        VLIBC_ERR_SET(VLIBC_ERR_SERVICE_CFG);
        return -1;
    }
    json_object* container = root.get();
    if (place->inside) {
        if (!json_object_object_get_ex(root.get(), place->inside, &container) ||
            !IsObject(container)) {
            JsonRef fresh(json_object_new_object());
            container = fresh.get();
            if (!Adopt(root.get(), place->inside, std::move(fresh))) {
                VLIBC_ERR_SET(VLIBC_ERR_OUT_OF_MEMORY);
                return -1;
            }
        }
    }
    json_object_object_del(container, place->key);
    if (list && list->count > 0 && !Adopt(container, place->key, ArrayOf(list))) {
        VLIBC_ERR_SET(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    return ServiceCfgRootObjectSet(name, root.get(), place->kind) == 0 ? 0 : -1;
}
