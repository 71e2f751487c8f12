// Service configurations (json-c): validation of the base file, the merge of
// base, override and run-time files, the values and lists read from them, and
// the removal of the update reason after a failed update.
// Input: the base, override and run-time files of one service, separated by
// NUL bytes (an empty override or run-time piece: no such file). The files
// stand at their fixed paths under /usr/velk and /run, in a private mount
// namespace (/usr an overlay, /run a tmpfs).
// Properties: the merged configuration exists exactly when the base file is
// valid, and each of its top-level values is the run-time file's, else the
// override's, else the base's; lists hold each non-empty string once; after
// the reset, a package service's run-time reasons no longer hold the update
// reason.
#include <json-c/json.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/storage/servicecfg.h"
#include "lib/storage/servicecfg_paths.h"
#include "lib/sz_list.h"
#include "updater/update/service_reset.h"

namespace {

constexpr char kService[] = "fuzzed";
constexpr int kInfoTypes[] = {
    SERVICE_INFO_VOLUME,   SERVICE_INFO_SHARE,         SERVICE_INFO_UPSTART,
    SERVICE_INFO_SYSV,     SERVICE_INFO_REQUIRED,      SERVICE_INFO_CONFLICT,
    SERVICE_INFO_FIREWALL, SERVICE_INFO_CUSTOM_REASON, SERVICE_INFO_REQUEST};

std::string PathOf(int kind) {
    char path[kServiceCfgPathSize];
    fuzz::Check(ServiceCfgConfigPathGet(kind, kService, path, sizeof(path)) == 0, "a path");
    return path;
}

// The file as the merge reads it: an object, or null when it does not count.
JsonRef LayerObject(const std::string& text) {
    JsonRef value(json_tokener_parse(text.c_str()));
    if (value && !json_object_is_type(value.get(), json_type_object)) value.reset();
    return value;
}

void CheckMerge(json_object* merged, const std::vector<std::string>& files) {
    JsonRef base(json_tokener_parse(files[0].c_str()));
    JsonRef layers[] = {LayerObject(files[2]), LayerObject(files[1]), std::move(base)};
    json_object_object_foreach(merged, key, value) {
        json_object* expected = nullptr;
        for (const JsonRef& layer : layers) {
            if (layer && json_object_object_get_ex(layer.get(), key, &expected)) break;
            expected = nullptr;
        }
        fuzz::Check(json_object_equal(value, expected), "a merged value is the top layer's", key);
    }
}

// Each string once; the empty string aside: stored first in a list it shares
// the filler's byte, and the list never finds a filler.
void CheckListUnique(const SzList& list) {
    for (int i = 0; i < list.size(); ++i) {
        if (*list[i] == '\0') continue;
        fuzz::Check(VLIBCSzListFind(list.get(), list[i]) == i, "each string once", list[i]);
    }
}

bool RuntimeHoldsUpdateReason() {
    JsonRef runtime(json_object_from_file(PathOf(SERVICE_CFG_RUNTIME).c_str()));
    json_object* reasons = nullptr;
    if (!runtime || !json_object_object_get_ex(runtime.get(), "custom", &reasons) ||
        !json_object_is_type(reasons, json_type_array)) {
        return false;
    }
    for (size_t i = 0; i < json_object_array_length(reasons); ++i) {
        json_object* entry = json_object_array_get_idx(reasons, i);
        if (json_object_is_type(entry, json_type_string) &&
            strcmp(json_object_get_string(entry), kServiceUpdateReason) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::EnterPrivateMounts({"/run"});
    fuzz::MakeUsrWritable();
    for (int kind : {SERVICE_CFG_BASE, SERVICE_CFG_OVERRIDE, SERVICE_CFG_RUNTIME}) {
        std::string path = PathOf(kind);
        fuzz::MakeDirs(path.substr(0, path.rfind('/')));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> files = fuzz::SplitAtNul(data, size, 3);
    files[2] = files[2].c_str();  // JSON text ends at a NUL byte
    // What an earlier input left: an invalid base moved aside, a rewritten run-time file.
    unlink((std::string(kServiceErrorFolder) + "/" + kService + kServiceCfgSuffix).c_str());
    for (int kind : {SERVICE_CFG_BASE, SERVICE_CFG_OVERRIDE, SERVICE_CFG_RUNTIME}) {
        if (kind == SERVICE_CFG_BASE || !files[kind].empty()) {
            fuzz::WriteFile(PathOf(kind), files[kind]);
        } else {
            unlink(PathOf(kind).c_str());
        }
    }

    bool valid = ServiceCfgValidate(PathOf(SERVICE_CFG_BASE).c_str()) == 0;
    JsonRef merged = ServiceCfgRootObjectGet(kService, SERVICE_CFG_EFFECTIVE);
    fuzz::Check(static_cast<bool>(merged) == valid,
                "a merged configuration exists exactly for a valid base file");
    if (merged) CheckMerge(merged.get(), files);

    for (int type : kInfoTypes) {
        SzList list;
        int result = ServiceCfgConfigInfoGet(kService, type, list.address());
        fuzz::Check(result == 0 || result == -1, "0 or -1");
        CheckListUnique(list);
    }
    char value[32];
    // Exercised for its safety: no answer is known to compare.
    static_cast<void>(ServiceCfgStringValueGet(kService, "display_name", value, sizeof(value)));
    int run_setting = 0;
    static_cast<void>(ServiceCfgServiceRunkeyGet(kService, &run_setting));
    static_cast<void>(ServiceIsEnabled(kService));

    bool package = ServiceIsPackage(kService) == 1;
    UPDTResetPackageReasons();
    if (package) {
        fuzz::Check(!RuntimeHoldsUpdateReason(), "the reset leaves no update reason behind");
    }
    return 0;
}
