// The upgrade-path rules: forward only, same platform, from a new-enough system.
#include "updater/checks/version_gate.h"

#include <strings.h>

#include <cstdio>
#include <iterator>

#include "lib/log.h"
#include "lib/text_field.h"
#include "updater/base/status.h"

namespace {

constexpr char kLogTag[] = "updater";

// Systems up to a versionnumber and a buildnumber, and the version they must
// reach first.
struct IntermediateStep {
    int max_versionnumber;
    int max_buildnumber;
    const char* version;
};

// kAny is the largest int value, so a limit set to it never excludes a number.
constexpr int kAny = 0x7fffffff;
// One step per row; the formatter would pack the rows side by side.
// clang-format off
constexpr IntermediateStep kIntermediateSteps[] = {
    {200, kAny, "2.1"},
    {402, kAny, "4.3"},
    {499, kAny, "5.0"},
    {kAny, 5564, "5.2-5565"},
    {kAny, kAny, "6.0-7321"},
};
// clang-format on

void LogUpgradeLine(const SYS_VERSION_INFO& system, const PATCH_VERSION_INFO& patch) {
    char line[1024];
    // A system without a productversion is named by its four numbers instead.
    if (system.productversion[0]) {
        FormatCut(line, "Upgrade from version %s.%d to version %s.%d", system.productversion,
                  system.buildnumber, patch.productversion, patch.buildnumber);
    } else {
        FormatCut(line, "Upgrade from version %d.%d.%d.%d to version %s.%d", system.majorversion,
                  system.minorversion, system.buildphase, system.buildnumber, patch.productversion,
                  patch.buildnumber);
    }
    UPDTLog(line);
}

}  // namespace

// The first row whose two limits both hold gives the version. With versionnumber 402 and build
// 3000, the second row matches and gives "4.3". With versionnumber 600 and build 5000, the first
// three rows fail and the fourth gives "5.2-5565".
const char* UPDTIntermediateVersion(int versionnumber, int buildnumber) {
    for (const IntermediateStep& step : kIntermediateSteps) {
        if (versionnumber <= step.max_versionnumber && buildnumber <= step.max_buildnumber) {
            return step.version;
        }
    }
    return kIntermediateSteps[std::size(kIntermediateSteps) - 1].version;
}

int UPDTCheckVersion(const SYS_VERSION_INFO* system, const PATCH_VERSION_INFO* patch, int allow_old,
                     int allow_same, int* code) {
    // Missing pointers return -1 with no code set, since there may be nowhere to set it.
    if (!system || !patch || !code) {
        VLOG_ERR("bad parameters");
        return -1;
    }
    // A major version of 1 or below, on either side, is refused before any build rule.
    if (system->majorversion <= 1 || patch->majorversion <= 1) {
        VLOG_ERR("orgMajorVersion=%d, patch version: %d", system->majorversion,
                 patch->majorversion);
        *code = UPDT_ERR_MAJOR_VERSION;
        return -1;
    }
    // Unless allow_old is set, a build at or below kMinimumBuildExclusive is refused, and the
    // extra message names the intermediate version that matches the system's numbers.
    if (!allow_old && system->buildnumber <= kMinimumBuildExclusive) {
        VLOG_ERR("orgKOSVersion=%d", system->versionnumber);
        char message[64];
        FormatCut(message, "Please upgrade to KOS %s first.",
                  UPDTIntermediateVersion(system->versionnumber, system->buildnumber));
        UPDTExtraMessageSet(message);
        *code = UPDT_ERR_TOO_OLD;
        return -1;
    }
    // allow_old implies the same build is accepted too. With system build 5000, an archive build
    // of 5000 passes when either flag is set and fails when both are 0.
    bool same_allowed = allow_old || allow_same;
    bool allowed = same_allowed ? patch->buildnumber >= system->buildnumber
                                : patch->buildnumber > system->buildnumber;
    VLOG_ERR("orgBuildNumber = %d, newBuildNumber=%d", system->buildnumber, patch->buildnumber);
    if (!allowed) {
        *code = UPDT_ERR_BUILD_NOT_NEWER;
        return -1;
    }
    LogUpgradeLine(*system, *patch);
    return 0;
}

int UPDTCheckPlatform(const char* system_unique, const char* patch_unique) {
    // Platform identifiers compare without case over at most 128 characters, which is the size of
    // the unique fields less the terminator.
    if (strncasecmp(system_unique, patch_unique, 128) == 0) return 0;
    VLOG_ERR("Org Unique = [%s], New Unique=[%s]", system_unique, patch_unique);
    return UPDT_ERR_PLATFORM;
}
