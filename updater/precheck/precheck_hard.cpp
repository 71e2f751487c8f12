// The pre-check's hard checks: each one that fails blocks the update.
#include <iterator>
#include <string>
#include <string_view>

#include "lib/error_state.h"
#include "lib/files/file_enum.h"
#include "lib/files/kv_file.h"
#include "lib/files/trusted_file.h"
#include "lib/log.h"
#include "lib/platform/platform_flags.h"
#include "lib/proc/proc.h"
#include "lib/storage/fs_path.h"
#include "lib/storage/servicecfg.h"
#include "lib/storage/vol_info.h"
#include "lib/storage/volume_table.h"
#include "lib/sz_list.h"
#include "lib/text_field.h"
#include "updater/checks/checks.h"
#include "updater/precheck/precheck_steps.h"
#include "updater/precheck/precheck_text.h"

namespace {

constexpr char kLogTag[] = "updater_util";

constexpr char kSystemRoot[] = "/";

// iSCSI LUNs on a volume with this much free space or less block the update.
constexpr uint64_t kIscsiFreeLimit = 104857600;  // bytes
// Where a volume keeps its LUN configuration, in the order they are tested.
constexpr const char* kLunConfigurations[] = {"%s/@iSCSITrg/iscsi_lun.conf",
                                              "%s/@iSCSI/LUN/iscsi_lun.conf"};
constexpr size_t kIscsiShownPathLength = 31;  // bytes of the mount path the reason shows
constexpr char kIscsiReasonFormat[] = "%s<br>[%s]";

constexpr int kLdapLastBlockedBuild = 15016;
constexpr char kLdapService[] = "ldap-server";

constexpr char kPackageTool[] = "/usr/velk/bin/velkpkg";
// Add-on packages that cannot be updated while the cluster runs.
constexpr const char* kHaPackages[] = {"ContainerHub", "VirtualDock", "MailRelay", "PhotoShelf"};
constexpr char kHaPackageSeparator[] = ", ";

// The running system's name and the version to install first.
constexpr char kVersionTextFormat[] = "%s %s";
constexpr size_t kVersionTextSize = 128;

constexpr char kSkipDrCheckMarker[] = "/tmp/.skip_dr_upgrade_check";

// Blocks the update: can_continue "no" with the reason.
void Block(const char* reason) {
    PreCheckVerdictWrite(kCanContinueNo, reason);
}

// Blocks the update with a text of the strings file closed by a line break.
void BlockWithText(const std::string& strings, const char* key) {
    char reason[kPreCheckTextSize];
    PreCheckClosedText(reason, sizeof(reason), PreCheckTextRead(strings, key).value);
    Block(reason);
}

// The running system's record for a check; code starts at -1 so that a reader
// that fails before setting it shows it.
bool ReadRunningSystem(SYS_VERSION_INFO* system) {
    *system = SYS_VERSION_INFO{};
    int code = -1;
    if (UPDTGetSysVersionInfo(kSystemRoot, system, &code) == 0) return true;
    VLOG_ERR("Failed to get system info, errorNum = %d", code);
    return false;
}

// Outcome of testing one LUN configuration file.
enum class LunFile { kNone, kHasSections, kNoList };

LunFile TestLunFile(const char* path) {
    if (!VLIBCFileIsRegular(path)) return LunFile::kNone;
    SzList sections;
    if (!sections) return LunFile::kNoList;
    return VLIBCFileEnumSection(path, sections.address()) > 0 ? LunFile::kHasSections
                                                              : LunFile::kNone;
}

}  // namespace

bool PreCheckMinimumVersion(const std::string& strings) {
    SYS_VERSION_INFO system;
    if (!ReadRunningSystem(&system)) {
        VLOG_ERR("Failed to parse version to update");
        return false;
    }
    if (system.buildnumber > kMinimumBuildExclusive) return true;

    VLOG_ERR("orgKOSVersion=%d", system.versionnumber);
    PreCheckText text = PreCheckTextRead(strings, "not_enough_version");
    char version[kVersionTextSize];
    FormatTextCut(version, sizeof(version), kVersionTextFormat,
                  {OutsideText(system.os_name),
                   OwnText(UPDTIntermediateVersion(system.versionnumber, system.buildnumber))});
    char reason[kPreCheckReasonSize];
    UPDTSubstituteText(reason, sizeof(reason), text.value, version);
    Block(reason);
    // Without a text there is nothing to tell the user: the other checks decide.
    if (reason[0] == '\0') return true;
    VLOG_ERR("Version not enough");
    return false;
}

bool PreCheckIscsiLun(const std::string& strings) {
    VolInfoList volumes = VolumeMountVolAllEnum(0, VOL_LOCATION_INTERNAL | VOL_LOCATION_EUNIT, 0);
    for (const VOL_INFO* volume = volumes.get(); volume; volume = volume->next) {
        if (FSGetFSAvailSize(volume->mount_point) > kIscsiFreeLimit) continue;
        LunFile found = LunFile::kNone;
        for (const char* pattern : kLunConfigurations) {
            char path[1024];
            FormatCut(path, pattern, volume->mount_point);
            found = TestLunFile(path);
            if (found != LunFile::kNone) break;
        }
        if (found == LunFile::kNone) continue;
        if (found == LunFile::kNoList) {
            VLOG_ERR("Failed to allocate memory for list. " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        } else {
            VLOG_ERR("Out of free space for iSCSI LUN updater. root path: %s", volume->mount_point);
            const std::string_view mount = volume->mount_point;
            char reason[kPreCheckTextSize];
            FormatTextCut(
                reason, sizeof(reason), kIscsiReasonFormat,
                {OutsideText(PreCheckTextRead(strings, "full_volume_desc").value),
                 OutsideText(mount.substr(0, Utf8CutLength(mount, kIscsiShownPathLength)))});
            Block(reason);
        }
        VLOG_ERR("Failed to pass free volume space hard check for iSCSI LUN updater.");
        return false;
    }
    return true;
}

bool PreCheckLdapServer(const std::string& strings) {
    SYS_VERSION_INFO system;
    if (!ReadRunningSystem(&system)) {
        VLOG_ERR("Failed to check ldap server enable state.");
        return false;
    }
    if (system.buildnumber > kLdapLastBlockedBuild || !ServiceIsEnabled(kLdapService)) {
        return true;
    }
    BlockWithText(strings, "ldap_with_vha_desc");
    VLOG_ERR("Failed to check ldap server enable state.");
    return false;
}

bool PreCheckHaPackages(const std::string& strings) {
    std::string names;  // the first name alone, every later one behind the separator
    for (const char* package : kHaPackages) {
        if (VLIBCExec(kPackageTool, "version", package) == 0) {
            names.append(names.empty() ? "" : kHaPackageSeparator).append(package);
        }
    }
    if (names.empty()) return true;
    char installed[kPreCheckTextSize];
    JoinCut(installed, sizeof(installed), {OwnText(names)});
    char reason[kPreCheckTextSize];
    UPDTSubstituteText(reason, sizeof(reason),
                       PreCheckTextRead(strings, "not_supported_pkg_for_vha").value, installed);
    Block(reason);
    VLOG_ERR("Failed to check if any conflict pkg exists.");
    return false;
}

bool PreCheckDisasterRecovery(const std::string& strings) {
    if (!SystemDRIsRunning() || MarkerPresent(kSkipDrCheckMarker)) return true;
    BlockWithText(strings, "block_new_kos_dr_desc");
    VLOG_ERR("Failed to upgrade due to some reason in Q7DR.");
    return false;
}
