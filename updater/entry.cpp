/*
 * Runs the updater. It reads the eMMC flag, sets the defaults and parses the options, then
 * dispatches by environment. Without the initrd path the run is a network install: NCQ is disabled
 * and only the on-disk check, the recover check or the update runs. A normal system refuses the
 * on-disk check and also offers the pre-check and the pre- and post-hooks.
 */
#include "updater/entry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "lib/log.h"
#include "lib/platform_flags.h"
#include "lib/shell_run.h"
#include "updater/modes.h"
#include "updater/options.h"
#include "updater/paths.h"
#include "updater/settings.h"
#include "updater/status.h"

namespace {

constexpr char kLogTag[] = "updater";

void DisableNcq() {
    // The NCQ script runs only when it exists; a failing script is not logged and does not stop
    // the run.
    if (access(kDisableNcqScript, F_OK) != 0) return;
    if (VLIBCShellRun(kDisableNcqScript) == 0) VLOG_ERR("Disable NCQ done");
}

int DispatchNetworkInstall(int argc, char** argv, const RunFlags& flags) {
    DisableNcq();
    // Flags are tested in a fixed order, so -d wins over -a. With neither flag set, the update
    // runs.
    if (flags.ondisk_check) return RunOnDiskCheckMode();
    if (flags.recover_check) return RunRecoverCheckMode(flags.recover_root);
    return RunUpdate(argc, argv);
}

int DispatchNormalSystem(int argc, char** argv, const RunFlags& flags) {
    if (flags.ondisk_check) {
        // On a normal system -d ends the run with -1, which shows as exit status 255.
        VLOG_ERR("Bad parameters: is network install: %d", 0);
        return -1;
    }
    if (flags.recover_check) return RunRecoverCheckMode(flags.recover_root);
    // The first set flag wins: "-p -k pre" runs only the pre-check.
    if (flags.precheck) return RunPreCheckMode();
    if (flags.pre_hook) return RunPreHookMode();
    if (flags.post_hook) return RunPostHookMode();
    return RunUpdate(argc, argv);
}

}  // namespace

int UpdaterMain(int argc, char** argv) {
    UPDATER_SETTINGS& settings = UpdaterSettings();
    RunFlags& flags = UpdaterRunFlags();

    settings.emmc_boot = VLIBCConfDefaultsYes("support_emmc_boot") == 1;
    VLOG_ERR("Start of the updater...");
    UPDTLog("Start of the update...");
    snprintf(settings.language, sizeof(settings.language), "%s", kDefaultLanguage);
    snprintf(settings.volume, sizeof(settings.volume), "%s", kDefaultVolume);
    flags = RunFlags{};

    // A status means parsing ended the process (-h, -f, -b or a refused option), and it is
    // returned as the exit status unchanged.
    if (auto status = ParseOptions(argc, argv, settings, flags)) return *status;

    if (access(kInitrdPath, F_OK) != 0) settings.network_install = true;
    return settings.network_install ? DispatchNetworkInstall(argc, argv, flags)
                                    : DispatchNormalSystem(argc, argv, flags);
}
