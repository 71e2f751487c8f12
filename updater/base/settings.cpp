#include "updater/base/settings.h"

namespace {

UPDATER_SETTINGS g_settings{};
RunFlags g_flags{};

}  // namespace

const UPDATER_SETTINGS& UpdaterSettings() {
    return g_settings;
}
const RunFlags& UpdaterRunFlags() {
    return g_flags;
}

UPDATER_SETTINGS& WritableUpdaterSettings(SettingsKey) {
    return g_settings;
}
RunFlags& WritableUpdaterRunFlags(SettingsKey) {
    return g_flags;
}
