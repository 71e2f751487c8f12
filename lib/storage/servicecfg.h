#pragma once

#include "lib/storage/json_ref.h"

struct VLIBCSzList;

// Service configurations: one JSON object per service and kind of file. The
// effective configuration is the base object with every top-level key of the
// override, then of the run-time object, put in place of the base's.

// Kinds of configuration file of a service.
enum : int {
    SERVICE_CFG_BASE = 0,        // /usr/velk/etc/velkservice.d/NAME.cfg: must exist and be valid
    SERVICE_CFG_OVERRIDE = 1,    // /usr/velk/etc/velkservice.override/NAME.cfg: optional
    SERVICE_CFG_RUNTIME = 2,     // /run/velkservice/service/NAME.cfg: optional
    SERVICE_CFG_EFFECTIVE = -1,  // for ServiceCfgRootObjectGet: the three merged
};

// Config-info types: lists of strings kept as JSON arrays.
enum : int {
    SERVICE_INFO_VOLUME = 0x1,          // required_resource.volume
    SERVICE_INFO_SHARE = 0x2,           // required_resource.share
    SERVICE_INFO_UPSTART = 0x4,         // init_job_map.upstart
    SERVICE_INFO_SYSV = 0x8,            // init_job_map.sysv
    SERVICE_INFO_REQUIRED = 0x10,       // required_velkservice
    SERVICE_INFO_CONFLICT = 0x20,       // conflict_velkservice
    SERVICE_INFO_FIREWALL = 0x40,       // firewall_section_map
    SERVICE_INFO_CUSTOM_REASON = 0x80,  // custom (top level, in the run-time file)
    SERVICE_INFO_REQUEST = 0x100,       // request_service
};

// Run settings of a service.
enum : int {
    SERVICE_RUN_START = 1,     // starts at boot
    SERVICE_RUN_NO_START = 2,  // does not start
    SERVICE_RUN_PAUSED = 3,
};

// The reason an update sets on the services it stops.
inline constexpr char kServiceUpdateReason[] = "kos-upgrade";

// The path of a service's file of that kind, cut to size. 0, or -1.
[[nodiscard]] int ServiceCfgConfigPathGet(int kind, const char* name, char* path, int size);

// 0 when the base file at path is JSON with the expected layout; -1 otherwise
// (logged, but for a missing or unreadable file).
[[nodiscard]] int ServiceCfgValidate(const char* path);

// Appends the paths of the valid base files; invalid ones are moved to the
// folder "error" beside them. 0 or -1.
[[nodiscard]] int ServiceCfgEnum(VLIBCSzList** plist);

// Appends the names of the services with a valid base file. 0 or -1.
[[nodiscard]] int ServiceEnum(VLIBCSzList** plist);

// The object of one kind of file (SERVICE_CFG_EFFECTIVE: the merged
// configuration), or null. A missing override or run-time file gives an
// empty object; one that holds JSON other than an object is deleted.
[[nodiscard]] JsonRef ServiceCfgRootObjectGet(const char* name, int kind);

// Replaces the service's file of that kind by the object, pretty-printed,
// through a complete temporary file beside it (mode 0644). 0 or -1.
[[nodiscard]] int ServiceCfgRootObjectSet(const char* name, json_object* object, int kind);

// A top-level string of the effective configuration, cut to size: 1 found,
// 0 absent, -1 failure (0x4000 for a value that is not a string).
[[nodiscard]] int ServiceCfgStringValueGet(const char* name, const char* key, char* value,
                                           int size);

// The run setting (SERVICE_RUN_*) from auto_start and pause. 0 or -1.
[[nodiscard]] int ServiceCfgServiceRunkeyGet(const char* name, int* run_setting);

// 1 when the service starts at boot or is paused; 0 when not or unknown.
[[nodiscard]] int ServiceIsEnabled(const char* name);

// 1 when the service belongs to an add-on package (is_package exactly "yes").
[[nodiscard]] int ServiceIsPackage(const char* name);

// Appends the strings of the array under key that are not in the list yet.
// The list's count; 0 (list untouched) when there is no such array; -1.
[[nodiscard]] int ServiceCfgListGetFromArray(json_object* object, const char* key,
                                             VLIBCSzList** plist);

// Appends the strings of a config-info type (exactly one SERVICE_INFO_*) of
// the effective configuration. 0 or -1.
[[nodiscard]] int ServiceCfgConfigInfoGet(const char* name, int type, VLIBCSzList** plist);

// Sets a config-info type in its file (the run-time file for custom reasons,
// the override otherwise) to the list's strings; an empty or missing list
// removes the key. 0 or -1.
[[nodiscard]] int ServiceCfgConfigInfoSet(const char* name, int type, const VLIBCSzList* list);
