// The pre-check of "updater -p": the hard checks in their order, then the
// soft check.
#include "updater/precheck/precheck.h"

#include <libgen.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "lib/error_state.h"
#include "lib/files/kv_file.h"
#include "lib/log.h"
#include "lib/platform/ha_state.h"
#include "lib/text_field.h"
#include "updater/base/exit_codes.h"
#include "updater/base/settings.h"
#include "updater/checks/checks.h"
#include "updater/precheck/precheck_steps.h"
#include "updater/precheck/precheck_text.h"

namespace {

constexpr char kLogTag[] = "updater_util";
constexpr char kStringsPattern[] = "%s/texts/%s/strings";

struct FreeDeleter {
    void operator()(char* p) const { free(p); }
};

// Where the archive keeps the texts in the user's language.
std::string StringsPath(const std::string& archive_dir) {
    char path[1024];
    FormatCut(path, kStringsPattern, archive_dir.c_str(), UpdaterSettings().language);
    return path;
}

// The hard checks in their order; false when one of them ends the run.
bool PassHardChecks(const std::string& strings) {
    if (!PreCheckMinimumVersion(strings) || !PreCheckIscsiLun(strings)) return false;
    if (HAIsRunning() && (!PreCheckLdapServer(strings) || !PreCheckHaPackages(strings))) {
        return false;
    }
    return PreCheckDisasterRecovery(strings);
}

}  // namespace

bool PreCheckArchiveDirectory(std::string* dir) {
    std::unique_ptr<char, FreeDeleter> copy(strdup(UpdaterSettings().program_path));
    if (!copy) {
        VLOG_ERR("Failed to strdup, err=%m");
        return false;
    }
    *dir = dirname(copy.get());
    return true;
}

int CheckPackageSizeFullVolume() {
    // A passive node leaves the decision to the active one.
    if (HAIsRunning() && !HAIsRoleActive()) return 0;

    std::string archive_dir;
    if (!PreCheckArchiveDirectory(&archive_dir)) return kPreCheckReport;
    const std::string strings = StringsPath(archive_dir);
    // A verdict left by an earlier run must not be read as this run's.
    if (unlink(kPreCheckResultFile) != 0 && errno != ENOENT) {
        VLOG_ERR("unlink %s fail [%m]", kPreCheckResultFile);
        return kPreCheckReport;
    }
    // The verdict comes from the archive's texts and records: only from an
    // archive that the installed keys, if any, vouch for.
    if (UPDTArchiveSignatureCheck(archive_dir.c_str()) == ArchiveSignature::kRefused) {
        return UPDT_ERR_SIGNATURE;
    }
    if (!VLIBCFileIsRegular(strings.c_str())) {
        VLOG_ERR("Failed to get strings! %s" VLIBC_ERR_FMT, strings.c_str(), VLIBC_ERR_ARGS);
        return kPreCheckReport;
    }
    if (!PassHardChecks(strings)) return kPreCheckReport;
    return PreCheckSoft(strings);
}

int RunPreCheckMode() {
    return CheckPackageSizeFullVolume();
}
