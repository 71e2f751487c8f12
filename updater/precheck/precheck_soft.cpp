// The pre-check's soft check: notices the user may pass over.
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "lib/error_state.h"
#include "lib/files/kv_file.h"
#include "lib/files/path_exists.h"
#include "lib/log.h"
#include "lib/sz_list.h"
#include "lib/text_field.h"
#include "updater/checks/checks.h"
#include "updater/precheck/precheck_steps.h"
#include "updater/precheck/precheck_text.h"

namespace {

constexpr char kLogTag[] = "updater_util";
constexpr char kCaller[] = "CheckPackageSizeFullVolume";

// An add-on package and the name the user knows it by.
struct PackageRow {
    const char* name;
    const char* display;
};
// Packages that do not work with the new system.
constexpr PackageRow kIncompatiblePackages[] = {
    {"AudioNest", "AudioNest"},
    {"CamKeeper", "CamKeeper"},
    {"NoteBoard", "NoteBoard"},
};
// Packages the new system will never support.
constexpr PackageRow kNeverSupportedPackages[] = {
    {"Syncleaf", "Syncleaf"},        {"MediaVault", "Media Vault"},     {"Webtop", "Webtop"},
    {"DocumentHub", "Document Hub"}, {"BackupBridge", "Backup Bridge"},
};

constexpr char kPackageEnabledPattern[] = "/var/packages/%s/enabled";
constexpr char kListItemPattern[] = "<li style=\"list-style-position: inside;\">%s</li>";
constexpr size_t kListItemSize = 256;
constexpr int kJoinedListSize = 2048;

// The package notice: each heading and its items, closed by a line break.
constexpr char kBothListsFormat[] = "%s%s<br>%s%s<br>";
constexpr char kOneListFormat[] = "%s%s<br>";
// The soft check's reason: the package, full-volume and document-editor notices.
constexpr char kReasonFormat[] = "%s%s%s";

// The document editor: versions up to 2 are replaced by the new system's
// editor, and the file-sync add-on with them when it is installed.
constexpr char kDocumentEditorInfo[] = "/var/packages/Tabulix/INFO";
constexpr char kFileSyncInfo[] = "/var/packages/Nimbrel/INFO";
constexpr int kDocumentEditorVersionSize = 32;
constexpr long kDocumentEditorLastReplacedMajor = 2;

// Appends the list item of every enabled package of the table.
void ListEnabled(const PackageRow* rows, size_t count, SzList* list) {
    for (size_t i = 0; i < count; ++i) {
        char enabled[1024];
        FormatCut(enabled, kPackageEnabledPattern, rows[i].name);
        if (!VLIBCFileIsRegular(enabled)) continue;
        char item[kListItemSize];
        FormatTextCut(item, sizeof(item), kListItemPattern, {OutsideText(rows[i].display)});
        if (VLIBCSzListAppend(list->address(), item) < 0) {
            VLOG_ERR("Failed to append %s to list", item);
        }
    }
}

// The items of a list joined without a separator (what fitted, on failure).
void JoinItems(const SzList& list, char* out, const char* failure) {
    if (VLIBCSzListDump2Str(list.get(), "", out, kJoinedListSize) < 0) VLOG_ERR("%s", failure);
}

// The installed packages the new system does not take along, under their headings.
void PackageNotice(const std::string& strings, const SzList& incompatible,
                   const SzList& never_supported, char* notice, size_t size) {
    notice[0] = '\0';
    if (incompatible.size() == 0 && never_supported.size() == 0) return;
    PreCheckText incompatible_desc = PreCheckTextRead(strings, "incompatible_desc");
    PreCheckText never_support_desc = PreCheckTextRead(strings, "never_support_desc");
    char incompatible_items[kJoinedListSize];
    char never_supported_items[kJoinedListSize];
    JoinItems(incompatible, incompatible_items, "Failed to dump incompatible list to string");
    JoinItems(never_supported, never_supported_items,
              "Failed to dump never_support list to string");
    // The items are the pre-check's own HTML.
    if (incompatible.size() > 0 && never_supported.size() > 0) {
        FormatTextCut(notice, size, kBothListsFormat,
                      {OutsideText(incompatible_desc.value), OwnText(incompatible_items),
                       OutsideText(never_support_desc.value), OwnText(never_supported_items)});
    } else if (incompatible.size() > 0) {
        FormatTextCut(notice, size, kOneListFormat,
                      {OutsideText(incompatible_desc.value), OwnText(incompatible_items)});
    } else {
        FormatTextCut(notice, size, kOneListFormat,
                      {OutsideText(never_support_desc.value), OwnText(never_supported_items)});
    }
}

// No internal volume has room for the packages of the archive.
void FullVolumeNotice(const std::string& strings, const PATCH_VERSION_INFO& patch, char* notice,
                      size_t size) {
    notice[0] = '\0';
    if (UPDTDataVolumeRule(patch.packageextractsize, kCaller, kLogTag)) return;
    PreCheckClosedText(notice, size, PreCheckTextRead(strings, "full_volume_desc").value);
}

// The major version of the installed document editor; false (logged) when it
// cannot be read.
bool DocumentEditorMajor(long* major) {
    char version[kDocumentEditorVersionSize] = {};
    if (VLIBCFileGetKeyValue(kDocumentEditorInfo, "version", version, sizeof(version),
                             VLIBC_KV_NO_LINK) <= 0) {
        VLOG_ERR("Failed to get Docuvo version " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        return false;
    }
    SzList parts;
    if (!parts) {
        VLOG_ERR("Failed to allocate memory " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        return false;
    }
    if (VLIBCStrTok(version, ".", parts.address()) < 0) {
        VLOG_ERR("Failed to get Docuvo token from %s. " VLIBC_ERR_FMT, version, VLIBC_ERR_ARGS);
        return false;
    }
    if (parts.size() == 0) {
        VLOG_ERR("Failed to get Docuvo version from %s", version);
        return false;
    }
    *major = strtol(parts[0], nullptr, 10);
    return true;
}

// An old document editor is replaced by the new system's.
void DocumentEditorNotice(const std::string& strings, char* notice, size_t size) {
    notice[0] = '\0';
    long major = 0;
    if (!PathExists(kDocumentEditorInfo) || !DocumentEditorMajor(&major)) return;
    if (major == 0 || major > kDocumentEditorLastReplacedMajor) return;
    const char* key = VLIBCFileIsRegular(kFileSyncInfo) ? "update_to_docuvo3_and_replace_nimbrel"
                                                        : "update_to_docuvo3";
    PreCheckClosedText(notice, size, PreCheckTextRead(strings, key).value);
}

}  // namespace

int PreCheckSoft(const std::string& strings) {
    SzList incompatible, never_supported;
    if (!incompatible || !never_supported) {
        VLOG_ERR("Failed to allocate list");
        VLOG_ERR("soft check failed");
        return kPreCheckReport;
    }
    ListEnabled(kIncompatiblePackages, std::size(kIncompatiblePackages), &incompatible);
    ListEnabled(kNeverSupportedPackages, std::size(kNeverSupportedPackages), &never_supported);
    char packages[kPreCheckReasonSize];
    PackageNotice(strings, incompatible, never_supported, packages, sizeof(packages));

    std::string archive_dir;
    if (!PreCheckArchiveDirectory(&archive_dir)) {
        VLOG_ERR("soft check failed");
        return kPreCheckReport;
    }
    PATCH_VERSION_INFO patch{};
    int code = 0;
    if (UPDTGetPatchVersionInfo(archive_dir.c_str(), &patch, &code) != 0) {
        VLOG_ERR("Failed to get patch info, errorNum = %d", code);
        VLOG_ERR("soft check failed");
        return kPreCheckReport;
    }

    char full_volume[kPreCheckTextSize];
    FullVolumeNotice(strings, patch, full_volume, sizeof(full_volume));
    char document_editor[kPreCheckTextSize];
    DocumentEditorNotice(strings, document_editor, sizeof(document_editor));

    char reason[kPreCheckReasonSize] = {};
    if (packages[0] || full_volume[0] || document_editor[0]) {
        // Each notice is HTML the pre-check composed: its tags stay whole.
        FormatTextCut(reason, sizeof(reason), kReasonFormat,
                      {OwnText(packages), OwnText(full_volume), OwnText(document_editor)});
    }
    PreCheckVerdictWrite(kCanContinueYes, reason);
    if (reason[0] == '\0') return 0;
    VLOG_ERR("Inform user or block update flow");
    return kPreCheckReport;
}
