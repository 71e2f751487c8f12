/*
 * Returns the process's single zero-filled settings and run-flag records.
 */
#include "updater/settings.h"

UPDATER_SETTINGS& UpdaterSettings() {
    static UPDATER_SETTINGS settings{};
    return settings;
}

RunFlags& UpdaterRunFlags() {
    static RunFlags flags{};
    return flags;
}
