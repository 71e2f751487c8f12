/*
 * Clears the update reason left on package services. UPDTResetUpdateReason acts only when the
 * system build number's text is exactly 7135. UPDTResetPackageReasons then enumerates the services
 * and, for each package service, reads its custom reasons, drops the update reason and writes the
 * list back. One reasons list is reused for every service and is cleared before each read.
 * Failures are logged and end only the step at hand.
 */
#include "updater/update/service_reset.h"

#include <cstring>

#include "lib/error_state.h"
#include "lib/files/kv_file.h"
#include "lib/log.h"
#include "lib/storage/servicecfg.h"
#include "lib/sz_list.h"
#include "updater/base/build_number.h"
#include "updater/base/paths.h"

namespace {

constexpr char kLogTag[] = "updater";
// Only this build leaves the update reason behind when an update fails.
constexpr char kBuildWithStaleReason[] = "7135";
constexpr int kBuildNumberSize = 16;
constexpr int kListCapacity = 1024;

// Removes the update reason from one package service's custom reasons,
// using reasons as the working list.
void ResetService(const char* name, SzList& reasons) {
    VLIBCSzListClear(reasons.get());
    if (ServiceCfgConfigInfoGet(name, SERVICE_INFO_CUSTOM_REASON, reasons.address()) != 0) {
        VLOG_ERR("Failed to get info of %s " VLIBC_ERR_FMT, name, VLIBC_ERR_ARGS);
        return;
    }
    int index = VLIBCSzListFind(reasons.get(), kServiceUpdateReason);
    // A service that does not list the update reason is left untouched and nothing is written for
    // it.
    if (index < 0) return;
    if (!VLIBCSzListRemove(reasons.get(), index) ||
        ServiceCfgConfigInfoSet(name, SERVICE_INFO_CUSTOM_REASON, reasons.get()) != 0) {
        VLOG_ERR("Failed to reset %s " VLIBC_ERR_FMT, name, VLIBC_ERR_ARGS);
    }
}

}  // namespace

void UPDTResetUpdateReason() {
    const SystemBuildNumber build = ReadSystemBuildNumber(kBuildNumberSize);
    if (build.result < 0) {
        VLOG_ERR("Failed to get build number " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        return;
    }
    // The comparison is on the full text, so "7136" or " 7135" is skipped.
    if (build.text != kBuildWithStaleReason) {
        VLOG_ERR("No need to reset reason for v.%s ", build.text.c_str());
        return;
    }
    VLOG_ERR("Start reset reason for v.%s ", build.text.c_str());
    UPDTResetPackageReasons();
}

void UPDTResetPackageReasons() {
    SzList services(kListCapacity);
    SzList reasons(kListCapacity);
    // If either list cannot be allocated, the reset ends before any service is read.
    if (!services || !reasons) {
        VLOG_ERR("Failed to alloc list " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        return;
    }
    if (ServiceEnum(services.address()) != 0) {
        VLOG_ERR("Failed to enum service " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        return;
    }
    for (int i = 0; i < services.size(); ++i) {
        if (ServiceIsPackage(services[i])) ResetService(services[i], reasons);
    }
}
