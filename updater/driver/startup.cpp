/*
 * Prepares a run before a mode is chosen. It resets the writer's settings and run flags, fills in
 * the defaults and parses the options. It also marks a network install when the initrd path is
 * missing.
 */
#include "updater/driver/startup.h"

#include <unistd.h>

#include <cstdio>

#include "lib/log.h"
#include "lib/platform/platform_flags.h"
#include "lib/text_field.h"
#include "updater/base/paths.h"
#include "updater/base/settings.h"
#include "updater/base/status.h"
#include "updater/driver/options.h"

namespace {

constexpr char kLogTag[] = "updater";

}  // namespace

std::optional<int> UPDTStartUp(int argc, char** argv, SettingsWriter& writer) {
    UPDATER_SETTINGS& settings = writer.settings();
    RunFlags& flags = writer.flags();
    settings = UPDATER_SETTINGS{};
    flags = RunFlags{};

    // This is read before parsing because -g uses it to point the volume at /tmp.
    settings.emmc_boot = VLIBCConfDefaultsYes("support_emmc_boot") == 1;
    VLOG_ERR("Start of the updater...");
    UPDTLog("Start of the update...");
    CopyCut(settings.language, kDefaultLanguage);
    CopyCut(settings.volume, kDefaultVolume);

    if (auto status = ParseOptions(argc, argv, settings, flags)) return status;
    if (access(kInitrdPath, F_OK) != 0) settings.network_install = true;
    return std::nullopt;
}
