#pragma once

#include <optional>

#include "updater/base/settings.h"

// Start-up, before a run mode is chosen: reads the eMMC flag, logs the start
// (syslog and the update log), sets the defaults, parses the options into the
// settings and run flags, and tells the network-install environment from a
// normal system ("/initrd" missing), through the writer the program's start
// hands it; the update's archive-folder step writes with the same writer.
//
// nullopt when a run mode is to be chosen; else the exit status of a process
// that ends during parsing (-h, -f, -b, a refused option).
[[nodiscard]] std::optional<int> UPDTStartUp(int argc, char** argv, SettingsWriter& writer);
