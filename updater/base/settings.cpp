/*
 * Keeps settings and flags in file-level globals: readers get const views, and writes go through a
 * claimed writer.
 */
#include "updater/base/settings.h"

namespace {

UPDATER_SETTINGS g_settings{};
RunFlags g_flags{};
bool g_writer_claimed = false;

}  // namespace

const UPDATER_SETTINGS& UpdaterSettings() {
    return g_settings;
}
const RunFlags& UpdaterRunFlags() {
    return g_flags;
}

std::unique_ptr<SettingsWriter> ClaimSettingsWriter() {
    // A second claim gets null until the living writer's destructor clears the flag.
    if (g_writer_claimed) return nullptr;
    g_writer_claimed = true;
    return std::unique_ptr<SettingsWriter>(new SettingsWriter());
}

SettingsWriter::~SettingsWriter() {
    g_writer_claimed = false;
}

UPDATER_SETTINGS& SettingsWriter::settings() {
    return g_settings;
}

RunFlags& SettingsWriter::flags() {
    return g_flags;
}
